# cpack -G DEB: keelway_<version>_<arch>.deb with what cmake --install puts in place. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr for Debian's directories (scripts/package does).
if(WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME keelway)
set(CPACK_PACKAGE_VENDOR "Keelway")
set(CPACK_PACKAGE_CONTACT "Keelway Developers <dev@keelway.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hands host messages off to durable local queues")
set(CPACK_PACKAGE_DESCRIPTION "Keelway is a library that an order-management host loads to hand off \
messages for recovery. This package holds libkeelway.so, the queue manager libkeelwaymq.so, their \
headers, the CMake package and pkg-config files, the keelway-mq and keelway-host programs, their \
manual pages, and systemd units for keelway-mq forward (not enabled).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps names the libraries the binaries need (SQLite, zlib, the broker client
# librabbitmq, the C++ runtime); scripts/package checks that they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The units of keelway-mq forward are installed, never enabled or started by the package.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rabbitmq-server")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
