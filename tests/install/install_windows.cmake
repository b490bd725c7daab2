# Installs the Windows build and checks it as a user of the DLL would: the DLL
# and the probe stripped (no symbol table, no debug sections), a version resource giving the project's version, quvane.def listing
# exactly the DLL's exports, and an import library made from quvane.def (as
# `lib /def:quvane.def` does for MSVC) that a C consumer links and runs.
include(${CMAKE_CURRENT_LIST_DIR}/install_checks.cmake)

file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
set(dll ${PREFIX}/${BINDIR}/quvane.dll)
check_installed(${PREFIX} ${BINDIR}/quvane.dll ${LIBDIR}/libquvane.dll.a ${LIBDIR}/quvane.def
  include/quvane/quvane.h include/quvane/version.h)
check_version_header(${PREFIX}/include/quvane/version.h)

check_installed(${PREFIX} ${BINDIR}/quvane-probe.exe)
foreach(file IN ITEMS ${dll} ${PREFIX}/${BINDIR}/quvane-probe.exe)
  run("objdump -h -t" ${OBJDUMP} -h -t ${file})
  if(output MATCHES "\\.debug_" OR NOT output MATCHES "SYMBOL TABLE:\n(no symbols)?\n*$")
    message(FATAL_ERROR "the installed ${file} keeps its symbol table or debug sections:\n${output}")
  endif()
endforeach()

run("reading the version resource" ${WINDRES} -i ${dll} -O rc)
string(REPLACE "." ", " comma_version ${VERSION})
if(NOT output MATCHES "FILEVERSION ${comma_version}, 0" OR NOT output MATCHES "\"FileVersion\", \"${VERSION}\""
   OR NOT output MATCHES "\"ProductVersion\", \"${VERSION}\"")
  message(FATAL_ERROR "the DLL's version resource does not give ${VERSION}:\n${output}")
endif()

# The export table's names follow "[Ordinal/Name Pointer] Table", as "[n] name".
run("objdump -p" ${OBJDUMP} -p ${dll})
string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" table "${output}")
string(REGEX REPLACE "\n\n.*" "" table "${table}")
string(REGEX REPLACE "[ \t]*\\[ *[0-9]+\\] ([^\n]+)" "\\1" table "${table}")
string(REPLACE "\n" ";" exported "${table}")
file(STRINGS ${PREFIX}/${LIBDIR}/quvane.def def_lines)
list(FILTER def_lines EXCLUDE REGEX "^(LIBRARY|EXPORTS)")
list(TRANSFORM def_lines STRIP)
list(SORT exported)
list(SORT def_lines)
if(NOT exported STREQUAL def_lines OR exported STREQUAL "")
  message(FATAL_ERROR "quvane.def lists\n${def_lines}\nthe DLL exports\n${exported}")
endif()

file(MAKE_DIRECTORY ${CONSUMER_BUILD})
run("dlltool -d quvane.def" ${DLLTOOL} -d ${PREFIX}/${LIBDIR}/quvane.def -l ${CONSUMER_BUILD}/quvane.lib)
run("linking the C consumer against the import library from quvane.def" ${C_COMPILER}
    -I${PREFIX}/include ${CONSUMER_SOURCE}/main.c ${CONSUMER_BUILD}/quvane.lib -o ${CONSUMER_BUILD}/consumer_c.exe)
file(COPY ${dll} DESTINATION ${CONSUMER_BUILD})
run("the C consumer under Wine" ${EMULATOR} ${CONSUMER_BUILD}/consumer_c.exe)
message("${output}")
if(NOT output MATCHES "${c_consumer_output}")
  message(FATAL_ERROR "unexpected output of the C consumer")
endif()
