# Installs the build, checks what was installed, then builds and runs the
# consumer: against the installed CMake package and pkg-config file, with the
# README's pkg-config command line (and with it relocated, on a copy of the
# prefix moved elsewhere), against the build tree's CMake package, and with
# quvane's own sources added as a subdirectory.
include(${CMAKE_CURRENT_LIST_DIR}/install_checks.cmake)

file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
set(lib ${LIBDIR}/libquvane.so)
check_installed(${PREFIX} include/quvane/quvane.h include/quvane/timing_engine.h include/quvane/log_engine.h
  include/quvane/version.h ${lib}.${VERSION} bin/quvane-probe ${LIBDIR}/cmake/quvane/quvane-config.cmake
  ${LIBDIR}/cmake/quvane/quvane-config-version.cmake ${LIBDIR}/pkgconfig/quvane.pc)
check_version_header(${PREFIX}/include/quvane/version.h)

# libquvane.so -> libquvane.so.MAJOR (the SONAME) -> libquvane.so.MAJOR.MINOR.PATCH
foreach(link_and_target IN ITEMS "${lib}|libquvane.so.${major}" "${lib}.${major}|libquvane.so.${VERSION}")
  string(REPLACE "|" ";" link_and_target ${link_and_target})
  list(GET link_and_target 0 link)
  list(GET link_and_target 1 target)
  file(READ_SYMLINK ${PREFIX}/${link} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to '${points_to}', not ${target}")
  endif()
endforeach()

# quvane.pc names the prefix installed into, absolute, and the project's URL.
file(STRINGS ${PREFIX}/${LIBDIR}/pkgconfig/quvane.pc pc_lines)
if(NOT "prefix=${PREFIX}" IN_LIST pc_lines OR NOT pc_lines MATCHES ";URL: https?://[^;]+")
  message(FATAL_ERROR "quvane.pc does not give prefix=${PREFIX} and a URL:\n${pc_lines}")
endif()

# consumer_cpp prints "quvane VERSION: processors N, time T ns, waited W us";
# consumer_c what c_consumer_output says.
set(cpp_output "quvane ${VERSION}: processors [1-9][0-9]*, time [1-9][0-9]* ns, waited [0-9]+ us")
set(c_output "${c_consumer_output}")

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

# The README's command, on the prefix as installed and on a copy moved
# elsewhere, through pkg-config --define-prefix.
set(moved ${PREFIX}-moved)
file(REMOVE_RECURSE ${moved})
file(COPY ${PREFIX}/ DESTINATION ${moved})
foreach(tree_and_option IN ITEMS "${PREFIX}|" "${moved}|--define-prefix")
  string(REPLACE "|" ";" tree_and_option "${tree_and_option}")
  list(GET tree_and_option 0 tree)
  list(GET tree_and_option 1 option)
  set(ENV{PKG_CONFIG_PATH} ${tree}/${LIBDIR}/pkgconfig)
  set(pkg_config "pkg-config ${option}")
  run("pkg-config ${option} --cflags --libs" sh -c "${pkg_config} --cflags --libs quvane")
  if(NOT output MATCHES "^-I${tree}/include -L${tree}/${LIBDIR} -lquvane")
    message(FATAL_ERROR "pkg-config ${option} on ${tree} gives ${output}")
  endif()
  run("the README's pkg-config command ${option}" sh -c
      "${C_COMPILER} ${FLAGS} ${CONSUMER_SOURCE}/main.c $(${pkg_config} --cflags --libs quvane) -Wl,-rpath,$(${pkg_config} --variable=libdir quvane) -o ${CONSUMER_BUILD}/consumer_cc")
  run_consumer("the C consumer (pkg-config command ${option})" ${CONSUMER_BUILD}/consumer_cc "${c_output}")
endforeach()
file(REMOVE_RECURSE ${moved})
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)

# The build tree is a CMake package of its own.
build_consumer(${CONSUMER_BUILD}/build-tree -Dquvane_DIR=${BUILD_DIR} -DWITH_PKG_CONFIG=OFF)
run_consumer("the C++ consumer (the build tree's package)" ${CONSUMER_BUILD}/build-tree/consumer_cpp "${cpp_output}")

build_consumer(${CONSUMER_BUILD}/subdirectory -DQUVANE_SOURCE_DIR=${SOURCE_DIR})
if(EXISTS ${CONSUMER_BUILD}/subdirectory/quvane/tests OR EXISTS ${CONSUMER_BUILD}/subdirectory/quvane/tools)
  message(FATAL_ERROR "quvane as a subdirectory built its tests or tools")
endif()
run_consumer("the C++ consumer (add_subdirectory)" ${CONSUMER_BUILD}/subdirectory/consumer_cpp "${cpp_output}")
# ... whose installation installs nothing of quvane's.
run("installing the consumer" ${CMAKE_COMMAND} --install ${CONSUMER_BUILD}/subdirectory --prefix ${CONSUMER_BUILD}/nothing)
if(EXISTS ${CONSUMER_BUILD}/nothing)
  file(GLOB_RECURSE installed RELATIVE ${CONSUMER_BUILD}/nothing ${CONSUMER_BUILD}/nothing/*)
  message(FATAL_ERROR "quvane as a subdirectory installed ${installed}")
endif()

# The installed probe loads the installed library, not the build tree's.
run("the installed quvane-probe" ${PREFIX}/bin/quvane-probe info)
if(NOT output MATCHES "library: +${PREFIX}/")
  message(FATAL_ERROR "the installed probe did not load the installed library:\n${output}")
endif()
