function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
foreach(file include/quvane/quvane.h include/quvane/timing_engine.h include/quvane/log_engine.h
             ${LIBDIR}/libquvane.so bin/quvane-probe ${LIBDIR}/cmake/quvane/quvane-config.cmake
             ${LIBDIR}/cmake/quvane/quvane-config-version.cmake ${LIBDIR}/pkgconfig/quvane.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}")
run("building the consumer" ${CMAKE_COMMAND} --build ${CONSUMER_BUILD})

run("the C++ consumer" ${CONSUMER_BUILD}/consumer_cpp)
message("${output}")
if(NOT output MATCHES "processors [1-9][0-9]*, time [1-9][0-9]* ns, waited [0-9]+ us")
  message(FATAL_ERROR "unexpected output of the C++ consumer")
endif()
if(EXISTS ${CONSUMER_BUILD}/consumer_c)
  run("the C consumer" ${CONSUMER_BUILD}/consumer_c)
  message("${output}")
  if(NOT output MATCHES "processors [1-9][0-9]*, waited [0-9]+ us")
    message(FATAL_ERROR "unexpected output of the C consumer")
  endif()
endif()

# The installed probe loads the installed library, not the build tree's.
run("the installed quvane-probe" ${PREFIX}/bin/quvane-probe info)
if(NOT output MATCHES "library: +${PREFIX}/")
  message(FATAL_ERROR "the installed probe did not load the installed library:\n${output}")
endif()
