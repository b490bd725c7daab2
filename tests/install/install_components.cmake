# Installs each component into a prefix of its own and checks what it holds:
# Runtime the library (under its file name and SONAME, or the DLL), its
# licence and changelog; Development the headers, the development link or
# import library and quvane.def, the CMake package and quvane.pc; Probe
# quvane-probe and its documents. Together they hold the whole installation.
include(${CMAKE_CURRENT_LIST_DIR}/install_checks.cmake)

# installed_files(var [component]): the files (and links) the installation of
# the component, or of everything, puts into a fresh prefix.
function(installed_files var)
  set(prefix ${PREFIX}-components/all)
  set(component)
  if(ARGN)
    set(prefix ${PREFIX}-components/${ARGN})
    set(component --component ${ARGN})
  endif()
  file(REMOVE_RECURSE ${prefix})
  run("cmake --install ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${component})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(SORT files)
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

# fail(what): fails with what, and what each component holds.
function(fail what)
  message(FATAL_ERROR "${what}\nRuntime: ${runtime}\nDevelopment: ${development}\nProbe: ${probe}\nall: ${all}")
endfunction()

installed_files(runtime Runtime)
installed_files(development Development)
installed_files(probe Probe)
installed_files(all)

set(docs share/doc/quvane/CHANGELOG.md share/doc/quvane/LICENSE)
if(DLL)
  set(expected ${BINDIR}/quvane.dll ${docs})
  set(links ${LIBDIR}/libquvane.dll.a ${LIBDIR}/quvane.def)
else()
  set(expected ${LIBDIR}/libquvane.so.${major} ${LIBDIR}/libquvane.so.${VERSION} ${docs})
  set(links ${LIBDIR}/libquvane.so)
endif()
list(SORT expected)
if(NOT runtime STREQUAL expected)
  fail("Runtime is not ${expected}")
endif()
foreach(file IN ITEMS include/quvane/quvane.h include/quvane/version.h ${links}
    ${LIBDIR}/cmake/quvane/quvane-config.cmake ${LIBDIR}/pkgconfig/quvane.pc)
  if(NOT file IN_LIST development)
    fail("Development lacks ${file}")
  endif()
endforeach()
if(development MATCHES "(^|;)(${BINDIR}|share)/")
  fail("Development holds a file of ${BINDIR}/ or share/")
endif()
if(NOT probe MATCHES "(^|;)${BINDIR}/quvane-probe(\\.exe)?(;|$)" OR probe MATCHES "(^|;)(include|${LIBDIR})/")
  fail("Probe lacks quvane-probe, or holds a file of include/ or ${LIBDIR}/")
endif()

set(union ${runtime} ${development} ${probe})
list(SORT union)
if(NOT union STREQUAL all)
  fail("the components together are not the whole installation")
endif()
