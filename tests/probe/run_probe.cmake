# Runs quvane-probe (through EMULATOR when set) with ARGS ('|'-separated) and
# checks its exit code against EXPECT_EXIT and its output against EXPECT_OUTPUT.
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROBE} ${args}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
set(all "${out}${err}")
string(REPLACE "\r" "" all "${all}")
message("${all}")
if(NOT "${code}" STREQUAL "${EXPECT_EXIT}")
  message(FATAL_ERROR "quvane-probe ${args}: exit code ${code}, expected ${EXPECT_EXIT}")
endif()
if(EXPECT_OUTPUT)
  string(REPLACE "\n" " " flat "${all}")
  if(NOT flat MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "quvane-probe ${args}: output does not match '${EXPECT_OUTPUT}'")
  endif()
endif()
