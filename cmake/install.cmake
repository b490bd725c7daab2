# Installation, in components: Runtime (the shared library, its licence and
# changelog), Development (headers, the library's link or import library,
# quvane.def, the CMake package, quvane.pc) and Probe (quvane-probe, installed
# by tools/). quvane_core is linked whole into the library and is no part of
# what a consumer links. Included only with QUVANE_INSTALL.
install(TARGETS quvane EXPORT quvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quvane ${PROJECT_BINARY_DIR}/include/quvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)

if(WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/src/installed/quvane.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Development)
  # The installed DLL and probe keep only what the loader needs: no symbol
  # table, no debug sections (the build tree's copies keep both).
  function(quvane_strip_installed target component)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
      COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
  endfunction()
  quvane_strip_installed(quvane Runtime)
  if(TARGET quvane-probe)
    quvane_strip_installed(quvane-probe Probe)
  endif()
endif()

# The CMake package, installed and in the build tree (-Dquvane_DIR=<build directory>).
include(CMakePackageConfigHelpers)
set(QUVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quvane)
install(EXPORT quvaneTargets NAMESPACE quvane:: DESTINATION ${QUVANE_PACKAGE_DIR} COMPONENT Development)
export(EXPORT quvaneTargets NAMESPACE quvane:: FILE ${PROJECT_BINARY_DIR}/quvaneTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quvane-config.cmake.in
  ${PROJECT_BINARY_DIR}/quvane-config.cmake INSTALL_DESTINATION ${QUVANE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quvane-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quvane-config.cmake ${PROJECT_BINARY_DIR}/quvane-config-version.cmake
  DESTINATION ${QUVANE_PACKAGE_DIR} COMPONENT Development)

# quvane.pc names the prefix installed into (cmake --install --prefix, DESTDIR
# left out), so it is written at install time: absolute paths, which
# pkg-config recognises as system directories and drops, and which
# `pkg-config --define-prefix` replaces for a tree moved after installation.
# An archive has no prefix: its .pc file takes the prefix from its own place.
file(RELATIVE_PATH QUVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUVANE_PC_TO_PREFIX "${QUVANE_PC_TO_PREFIX}")
set(QUVANE_PC_PREFIX "@QUVANE_PC_PREFIX@")  # filled in at install time
set(QUVANE_PC_TEMPLATE ${PROJECT_BINARY_DIR}/pkgconfig/quvane.pc.in)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quvane.pc.in ${QUVANE_PC_TEMPLATE} @ONLY)
install(CODE "
  set(QUVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  if(QUVANE_PC_PREFIX STREQUAL \"\")
    set(QUVANE_PC_PREFIX \"\\\${pcfiledir}/${QUVANE_PC_TO_PREFIX}\")
  endif()
  configure_file(\"${QUVANE_PC_TEMPLATE}\" \"${PROJECT_BINARY_DIR}/pkgconfig/quvane.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/pkgconfig/quvane.pc\")" COMPONENT Development)
