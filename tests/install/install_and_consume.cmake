# Installs the build, checks what was installed, then builds and runs the
# consumer three ways: against the installed CMake package and pkg-config
# file, with the README's pkg-config command line, and with quvane's own
# sources added as a subdirectory.
include(${CMAKE_CURRENT_LIST_DIR}/install_checks.cmake)

file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
set(lib ${LIBDIR}/libquvane.so)
check_installed(${PREFIX} include/quvane/quvane.h include/quvane/timing_engine.h include/quvane/log_engine.h
  include/quvane/version.h ${lib}.${VERSION} bin/quvane-probe ${LIBDIR}/cmake/quvane/quvane-config.cmake
  ${LIBDIR}/cmake/quvane/quvane-config-version.cmake ${LIBDIR}/pkgconfig/quvane.pc)
check_version_header(${PREFIX}/include/quvane/version.h ${VERSION})

# libquvane.so -> libquvane.so.MAJOR (the SONAME) -> libquvane.so.MAJOR.MINOR.PATCH
string(REGEX MATCH "^[0-9]+" major ${VERSION})
foreach(link_and_target IN ITEMS "${lib}|libquvane.so.${major}" "${lib}.${major}|libquvane.so.${VERSION}")
  string(REPLACE "|" ";" link_and_target ${link_and_target})
  list(GET link_and_target 0 link)
  list(GET link_and_target 1 target)
  file(READ_SYMLINK ${PREFIX}/${link} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to '${points_to}', not ${target}")
  endif()
endforeach()

# consumer_cpp prints "quvane VERSION: processors N, time T ns, waited W us";
# consumer_c the same from "processors".
set(cpp_output "quvane ${VERSION}: processors [1-9][0-9]*, time [1-9][0-9]* ns, waited [0-9]+ us")
set(c_output "processors [1-9][0-9]*, waited [0-9]+ us")

function(run_consumer what program expected)
  run("${what}" ${program})
  message("${what}: ${output}")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "unexpected output of ${what}")
  endif()
endfunction()

function(build_consumer build_dir)
  run("configuring the consumer in ${build_dir}" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build_dir}
      -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}" ${ARGN})
  run("building the consumer in ${build_dir}" ${CMAKE_COMMAND} --build ${build_dir} --parallel 4)
endfunction()

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
build_consumer(${CONSUMER_BUILD}/package -DCMAKE_PREFIX_PATH=${PREFIX})
run_consumer("the C++ consumer (find_package)" ${CONSUMER_BUILD}/package/consumer_cpp "${cpp_output}")
run_consumer("the C consumer (pkg_check_modules)" ${CONSUMER_BUILD}/package/consumer_c "${c_output}")

run("the README's pkg-config command" sh -c
    "${C_COMPILER} ${FLAGS} ${CONSUMER_SOURCE}/main.c $(pkg-config --cflags --libs quvane) -Wl,-rpath,$(pkg-config --variable=libdir quvane) -o ${CONSUMER_BUILD}/consumer_cc")
run_consumer("the C consumer (pkg-config command)" ${CONSUMER_BUILD}/consumer_cc "${c_output}")

build_consumer(${CONSUMER_BUILD}/subdirectory -DQUVANE_SOURCE_DIR=${SOURCE_DIR})
if(EXISTS ${CONSUMER_BUILD}/subdirectory/quvane/tests OR EXISTS ${CONSUMER_BUILD}/subdirectory/quvane/tools)
  message(FATAL_ERROR "quvane as a subdirectory built its tests or tools")
endif()
run_consumer("the C++ consumer (add_subdirectory)" ${CONSUMER_BUILD}/subdirectory/consumer_cpp "${cpp_output}")

# The installed probe loads the installed library, not the build tree's.
run("the installed quvane-probe" ${PREFIX}/bin/quvane-probe info)
if(NOT output MATCHES "library: +${PREFIX}/")
  message(FATAL_ERROR "the installed probe did not load the installed library:\n${output}")
endif()
