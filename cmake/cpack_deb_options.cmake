# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). A
# Debian package's description opens with the project's summary unless the
# summary is CPack's default; each component's description has a synopsis of
# its own, so the Debian packages take that default.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
