# Shared by the install checks: running a step, and the installed version header.

# run(what command...): runs the command, fails with its output if it fails,
# and leaves its standard output in `output`.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The installed quvane/version.h gives the project's version.
function(check_version_header header version)
  file(STRINGS ${header} lines REGEX "^#define QUVANE_VERSION_[A-Z]+ ")
  string(REPLACE "." ";" numbers ${version})
  list(GET numbers 0 major)
  list(GET numbers 1 minor)
  list(GET numbers 2 patch)
  set(expected "#define QUVANE_VERSION_MAJOR ${major}" "#define QUVANE_VERSION_MINOR ${minor}"
               "#define QUVANE_VERSION_PATCH ${patch}" "#define QUVANE_VERSION_STRING \"${version}\"")
  if(NOT lines STREQUAL expected)
    message(FATAL_ERROR "${header} does not give version ${version}:\n${lines}")
  endif()
endfunction()

function(check_installed prefix)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()
