# Settings of the Windows build (mingw-w64, see cmake/mingw-w64-x86_64.cmake), included by the
# top CMakeLists.txt. The same sources build Keelway64.dll with platform/win32 and the
# platform's queue manager runtime.
# The C99 printf of mingw-w64, so "%zu" and "%llu" format as on Linux.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
# libgcc, libstdc++ and winpthread linked in: the programs and the DLL need only system DLLs.
add_link_options(-static)

# The Wine tests load their stand-in runtime by a path that only a test build reads; a release
# build (scripts/windows package) has no such route.
option(KEELWAY_WINDOWS_TEST_ROUTE "Let the Wine tests name their stand-in mqrt.dll (never in a release)" OFF)
if(KEELWAY_BUILD_TESTS AND NOT KEELWAY_WINDOWS_TEST_ROUTE)
  message(FATAL_ERROR "the Windows tests need -DKEELWAY_WINDOWS_TEST_ROUTE=ON; a release build sets -DKEELWAY_BUILD_TESTS=OFF")
endif()

# The Linux-only parts: the SQLite store and its tool, benchmarks, fuzzing.
set(KEELWAY_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(KEELWAY_FUZZ OFF CACHE BOOL "" FORCE)

# CLI11 and nlohmann-json are header-only: take Debian's headers, and only those, so no Linux
# system header reaches the Windows compiler.
set(keelway_header_only ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${keelway_header_only})
foreach(dir CLI nlohmann)
  if(NOT EXISTS ${keelway_header_only}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${keelway_header_only}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${keelway_header_only})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${keelway_header_only})
