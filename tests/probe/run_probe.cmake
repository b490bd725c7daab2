# Runs one row of the probe's command-line table: quvane-probe (through
# EMULATOR and PREFIX when set) with ARGS ('|'-separated) in a fresh directory
# DIR, standard output into STDOUT when set, and checks
# - the exit code against EXPECT_EXIT;
# - the first line of the message (standard error for a failing run, standard
#   output for a succeeding one) against EXPECT_FIRST, and all output against
#   EXPECT_OUTPUT when set; a usage error (exit code 2) says two lines, the
#   second "try `quvane-probe --help`";
# - the files left in DIR against EXPECT_FILES ('|'-separated, sorted);
# - when CHECK is set, CHECKER with those arguments ('|'-separated; "-" stands
#   for the captured standard output) in DIR.
# CONFIG, when set, is the configuration file's text ('|' between lines) that
# ZX_RT_INI names, or "missing" for a file that does not exist (POSIX).
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" prefix "${PREFIX}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
set(captured "${DIR}.stdout")
if(CONFIG STREQUAL "missing")
  set(ENV{ZX_RT_INI} "${DIR}.missing.ini")
elseif(CONFIG)
  string(REPLACE "|" "\n" text "${CONFIG}")
  file(WRITE "${DIR}.ini" "${text}\n")
  set(ENV{ZX_RT_INI} "${DIR}.ini")
endif()
if(STDOUT)
  set(captured "${STDOUT}")
endif()
execute_process(COMMAND ${prefix} ${EMULATOR} ${PROBE} ${args} WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE code OUTPUT_FILE "${captured}" ERROR_VARIABLE err TIMEOUT 120)
set(out "")
if(NOT STDOUT)
  file(READ "${captured}" out)
endif()
string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")
message("standard output:\n${out}\nstandard error:\n${err}")
set(what "quvane-probe ${args}")
if(NOT "${code}" STREQUAL "${EXPECT_EXIT}")
  message(FATAL_ERROR "${what}: exit code ${code}, expected ${EXPECT_EXIT}")
endif()
if("${code}" STREQUAL "0")
  set(message "${out}")
else()
  set(message "${err}")
endif()
string(REGEX REPLACE "\n.*" "" first "${message}")
if(NOT first MATCHES "${EXPECT_FIRST}")
  message(FATAL_ERROR "${what}: first line '${first}' does not match '${EXPECT_FIRST}'")
endif()
if("${code}" STREQUAL "2" AND NOT err MATCHES "^[^\n]+\ntry `quvane-probe --help`\n$")
  message(FATAL_ERROR "${what}: a usage error is one line and the hint to try --help")
endif()
if(EXPECT_OUTPUT)
  string(REPLACE "\n" " " flat "${out}${err}")
  if(NOT flat MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "${what}: output does not match '${EXPECT_OUTPUT}'")
  endif()
endif()
file(GLOB left RELATIVE "${DIR}" "${DIR}/*")
list(SORT left)
string(REPLACE ";" "|" left "${left}")
if(NOT "${left}" STREQUAL "${EXPECT_FILES}")
  message(FATAL_ERROR "${what}: left '${left}' in its directory, expected '${EXPECT_FILES}'")
endif()
if(CHECK)
  string(REPLACE "|" ";" check "${CHECK}")
  list(TRANSFORM check REPLACE "^-$" "${captured}")
  execute_process(COMMAND ${EMULATOR} ${CHECKER} ${check} WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE checked)
  if(NOT "${checked}" STREQUAL "0")
    message(FATAL_ERROR "${what}: its output fails probe_output_check ${check}")
  endif()
endif()
