# Makes the Windows build's ZIP package with cpack and checks that it holds
# what a user of the DLL needs (the DLL, its import library, quvane.def, the
# headers, the probe, the licence) and a quvane.pc that takes its prefix from
# its own place, since an archive has none. WORK is a scratch directory.
include(${CMAKE_CURRENT_LIST_DIR}/install_checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("cpack -G ZIP" cpack --config ${BUILD_DIR}/CPackConfig.cmake -G ZIP -B ${WORK})
set(zip ${WORK}/quvane-${VERSION}-win64.zip)
file(MAKE_DIRECTORY ${WORK}/unpacked)
run("unpacking ${zip}" ${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zip})
check_installed(${WORK}/unpacked/quvane-${VERSION}-win64 ${BINDIR}/quvane.dll ${BINDIR}/quvane-probe.exe
  ${LIBDIR}/libquvane.dll.a ${LIBDIR}/quvane.def include/quvane/quvane.h include/quvane/version.h
  share/doc/quvane/LICENSE ${LIBDIR}/pkgconfig/quvane.pc)
file(STRINGS ${WORK}/unpacked/quvane-${VERSION}-win64/${LIBDIR}/pkgconfig/quvane.pc prefix REGEX "^prefix=")
if(NOT prefix STREQUAL "prefix=\${pcfiledir}/../..")
  message(FATAL_ERROR "the ZIP's quvane.pc has ${prefix}")
endif()
