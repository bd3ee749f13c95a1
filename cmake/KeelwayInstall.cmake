# Install rules, in the GNUInstallDirs places:
#   lib/     libkeelway.so.0.1.0 (SONAME libkeelway.so.0) and libkeelwaymq.so.0.1.0, with their links
#   include/ keelway/keelway.h for hosts; keelway/mq/*.h and keelway/mq/remote/IForwardHost.h, the
#            queue manager's interface
#   lib/cmake/Keelway/  find_package(Keelway): Keelway::keelway, Keelway::keelwaymq, a version file
#   lib/pkgconfig/      keelway.pc and keelwaymq.pc
#   bin/     keelway-mq, keelway-host; share/man/ their pages (section 1) and the store's (5)
#   lib/systemd/system/keelway-mq-forward@.service, lib/systemd/user/keelway-mq-forward.service:
#            keelway-mq forward as a service, not enabled
if(WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)

set(KEELWAY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Keelway)

# keelway_install_configured(template output destination): installs a file that names the
# install prefix (@KEELWAY_INSTALL_PREFIX@). It is written at install time, so that
# cmake --install --prefix P and the .deb (DESTDIR staging, prefix /usr) each name their own;
# the template's other @VARIABLES@ are filled when configuring.
function(keelway_install_configured template output destination)
  set(KEELWAY_INSTALL_PREFIX "@KEELWAY_INSTALL_PREFIX@")
  configure_file(${template} ${CMAKE_BINARY_DIR}/${output}.in @ONLY)
  install(CODE "get_filename_component(KEELWAY_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    configure_file(\"${CMAKE_BINARY_DIR}/${output}.in\" \"${CMAKE_BINARY_DIR}/${output}\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/${output} DESTINATION ${destination})
endfunction()

install(TARGETS keelway keelwaymq_shared EXPORT KeelwayTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(FILES ${CMAKE_SOURCE_DIR}/include/keelway/keelway.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keelway)
# The queue manager's installed headers include each other by relative paths, so that each compiles
# alone as <keelway/mq/...> (and as "mq/..." under include/keelway).
install(FILES ${CMAKE_SOURCE_DIR}/mq/MqTypes.h ${CMAKE_SOURCE_DIR}/mq/IQueueManager.h
              ${CMAKE_SOURCE_DIR}/mq/CMqQueueManager.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keelway/mq)
install(FILES ${CMAKE_SOURCE_DIR}/mq/remote/IForwardHost.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keelway/mq/remote)
install(TARGETS keelway-mq keelway-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# keelway-mq forward as a system service per user (keelway-mq-forward@USER) and as a user service.
keelway_install_configured(${CMAKE_SOURCE_DIR}/tools/keelway-mq/systemd/keelway-mq-forward@.service.in
  systemd/system/keelway-mq-forward@.service lib/systemd/system)
keelway_install_configured(${CMAKE_SOURCE_DIR}/tools/keelway-mq/systemd/keelway-mq-forward.service.in
  systemd/user/keelway-mq-forward.service lib/systemd/user)

install(EXPORT KeelwayTargets NAMESPACE Keelway:: DESTINATION ${KEELWAY_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KeelwayConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KeelwayConfig.cmake INSTALL_DESTINATION ${KEELWAY_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KeelwayConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KeelwayConfig.cmake ${CMAKE_BINARY_DIR}/KeelwayConfigVersion.cmake
        DESTINATION ${KEELWAY_CMAKE_DIR})

foreach(pc keelway keelwaymq)
  keelway_install_configured(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in pc/${pc}.pc ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
