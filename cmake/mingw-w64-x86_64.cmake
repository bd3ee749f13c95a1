# Cross-compiling Keelway64.dll for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# Used by scripts/windows: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEELWAY_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEELWAY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEELWAY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KEELWAY_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 tree only, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KEELWAY_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib is linked in statically, so the DLL needs no zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)

# ctest runs the Windows programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
