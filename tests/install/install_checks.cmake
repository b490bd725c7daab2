# Shared by the install checks: running a step, the installed version header,
# and what the C consumer prints.
cmake_policy(VERSION 3.25)

# run(what command...): runs the command, fails with its output if it fails,
# and leaves its standard output in `output`.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# c_consumer_output: what the C consumer prints, its version as QUVANE_VERSION,
# the version as one number (MAJOR * 1000000 + MINOR * 1000 + PATCH).
string(REPLACE "." ";" numbers ${VERSION})
list(GET numbers 0 major)
list(GET numbers 1 minor)
list(GET numbers 2 patch)
math(EXPR version_number "${major} * 1000000 + ${minor} * 1000 + ${patch}")
set(c_consumer_output "^version ${version_number}, processors [1-9][0-9]*, waited [0-9]+ us")

# The installed quvane/version.h gives the project's version.
function(check_version_header header)
  file(STRINGS ${header} lines REGEX "^#define QUVANE_VERSION_[A-Z]+ ")
  set(expected "#define QUVANE_VERSION_MAJOR ${major}" "#define QUVANE_VERSION_MINOR ${minor}"
               "#define QUVANE_VERSION_PATCH ${patch}" "#define QUVANE_VERSION_STRING \"${VERSION}\"")
  if(NOT lines STREQUAL expected)
    message(FATAL_ERROR "${header} does not give version ${VERSION}:\n${lines}")
  endif()
endfunction()

function(check_installed prefix)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()
