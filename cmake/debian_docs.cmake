# Run by cpack before it builds the packages (CPACK_PRE_BUILD_SCRIPTS): each
# staged Debian package gets the documents Debian asks of every package in
# /usr/share/doc/<package>/, the licence as copyright and a changelog.gz in
# Debian's format, in place of the share/doc/quvane of an ordinary
# installation, which two runtime packages of different major versions could
# not both hold; its manual pages are compressed, as Debian wants them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH when set
set(changelog "${CPACK_TEMPORARY_DIRECTORY}/changelog")
file(WRITE ${changelog} "quvane (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * quvane ${CPACK_PACKAGE_VERSION}; its CHANGELOG.md lists the changes.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_INSTALL_PREFIX})
  file(REMOVE_RECURSE ${root}/${CPACK_QUVANE_DOCDIR})
  set(doc ${root}/share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_RESOURCE_FILE_LICENSE} ${doc}/copyright)
  execute_process(COMMAND gzip -9 --no-name --stdout ${changelog} OUTPUT_FILE ${doc}/changelog.gz
    COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE pages ${root}/share/man/*.[0-9])
  if(pages)
    execute_process(COMMAND gzip -9 --no-name ${pages} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
