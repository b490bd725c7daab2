# Packages made by cpack from an installation of the build (see the README):
# on Linux one Debian package per component, libquvane0 (Runtime),
# libquvane-dev (Development) and quvane-probe (Probe); on Windows one ZIP of
# the whole installation. Both install through DESTDIR, so the prefix the
# install step sees, and quvane.pc names, is the package's: /usr in a Debian
# package, none in a ZIP.
set(CPACK_PACKAGE_NAME quvane)
set(CPACK_PACKAGE_VENDOR "the quvane developers")
set(CPACK_PACKAGE_CONTACT "the quvane developers <maintainers@users.noreply.c-seed-a401d17a.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development Probe)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INSTALL_PREFIX /)
  set(CPACK_PACKAGE_FILE_NAME quvane-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies on the system's libraries from dpkg-shlibdeps, on libquvane0
  # from the components' own (CPACK_COMPONENT_*_DEPENDS), at this version.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquvane${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The loader's cache is rebuilt through dpkg's ldconfig trigger.
  file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquvane-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PROBE_PACKAGE_NAME quvane-probe)
  set(CPACK_DEBIAN_PROBE_PACKAGE_SECTION devel)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake)
  set(CPACK_QUVANE_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_deb_options.cmake)
endif()

set(QUVANE_PACKAGE_ABOUT "quvane is a nanosecond timing engine for real-time runtimes: a monotonic clock
counted in nanoseconds, conversions between microseconds and clocks, timed
waits, a timer event queue and an in-memory trace log read in time order.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "nanosecond timing engine: clock, timed waits and event log
${QUVANE_PACKAGE_ABOUT}
This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "nanosecond timing engine: development files
${QUVANE_PACKAGE_ABOUT}
This package holds the headers, the CMake package and the pkg-config file.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_PROBE_DESCRIPTION "nanosecond timing engine: latency and trace probe
${QUVANE_PACKAGE_ABOUT}
This package holds quvane-probe, which loads the library as a runtime module
does and shows its clock, measures its waits' wake-up latency against the
system's own sleep, and records a trace.")
set(CPACK_COMPONENT_PROBE_DEPENDS Runtime)
include(CPack)
