# A plain configuration of the sources on a machine without GoogleTest and
# Google Benchmark (their searches turned off) succeeds, says in one line
# each that it builds without them, and leaves out the tests; asked for
# explicitly, the tests make the missing package an error.
include(${CMAKE_CURRENT_LIST_DIR}/install_checks.cmake)

set(dir ${CONSUMER_BUILD}/without-test-packages)
file(REMOVE_RECURSE ${dir})
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
execute_process(COMMAND ${configure} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(part IN ITEMS "the test suite, since GoogleTest" "the benchmarks, since Google Benchmark")
  if(NOT code EQUAL 0 OR NOT err MATCHES "(^|\n)quvane: building without ${part}[^\n]* was not found;[^\n]*\n")
    message(FATAL_ERROR "the configuration without test packages (${code}) did not say it builds without ${part}:\n${out}${err}")
  endif()
endforeach()
if(EXISTS ${dir}/tests OR EXISTS ${dir}/bench OR NOT EXISTS ${dir}/src/cmake_install.cmake)
  message(FATAL_ERROR "the configuration without test packages did not leave out the tests and benchmarks")
endif()

file(REMOVE_RECURSE ${dir})
execute_process(COMMAND ${configure} -DQUVANE_BUILD_TESTS=ON RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE err)
if(code EQUAL 0 OR NOT err MATCHES "QUVANE_BUILD_TESTS=ON: the test suite needs GoogleTest")
  message(FATAL_ERROR "-DQUVANE_BUILD_TESTS=ON without GoogleTest did not fail (${code}):\n${err}")
endif()
file(REMOVE_RECURSE ${dir})
