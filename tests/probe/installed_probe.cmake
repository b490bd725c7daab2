# The installed probe finds the library installed with it, or the one
# --library names, and otherwise says it found none; the installed binary
# holds no path of the build tree; on Unix its manual page and bash
# completion are installed with it. BUILD is the build tree, PREFIX a scratch
# installation prefix, EMULATOR how to run the probe.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" --strip
  RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "cmake --install failed: ${code}")
endif()
file(GLOB probe "${PREFIX}/bin/quvane-probe*")
if(NOT probe)
  message(FATAL_ERROR "no quvane-probe installed in ${PREFIX}/bin")
endif()
file(STRINGS "${probe}" build_paths REGEX "${BUILD}")
if(build_paths)
  message(FATAL_ERROR "${probe} names the build tree: ${build_paths}")
endif()

# Beside a Unix probe, its manual page and bash completion.
if(NOT probe MATCHES "[.]exe$")
  foreach(file IN ITEMS share/man/man1/quvane-probe.1 share/bash-completion/completions/quvane-probe)
    if(NOT EXISTS "${PREFIX}/${file}")
      message(FATAL_ERROR "no ${file} installed in ${PREFIX}")
    endif()
  endforeach()
endif()

function(run_probe expected_code expected_output)
  execute_process(COMMAND ${EMULATOR} "${probe}" ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
  string(REPLACE "\r" "" all "${out}${err}")
  message("quvane-probe ${ARGN}:\n${all}")
  if(NOT code STREQUAL "${expected_code}" OR NOT all MATCHES "${expected_output}")
    message(FATAL_ERROR "quvane-probe ${ARGN}: exit code ${code}, expected ${expected_code} and '${expected_output}'")
  endif()
endfunction()

# The installed library, wherever the build tree's is.
run_probe(0 "library: [^\n]*installed[^\n]*quvane" info)
# ... found by its SONAME when a patch release has given the file a new name
# (Linux).
if(NOT EMULATOR)
  file(GLOB soname_link "${PREFIX}/lib/libquvane.so.[0-9]")
  file(READ_SYMLINK "${soname_link}" file_name)
  file(RENAME "${PREFIX}/lib/${file_name}" "${PREFIX}/lib/${file_name}99")
  file(CREATE_LINK "${file_name}99" "${soname_link}" SYMBOLIC)
  run_probe(0 "library: [^\n]*installed[^\n]*/libquvane\\.so\\.[0-9]\n" info)
endif()
file(GLOB libraries "${PREFIX}/lib/libquvane.so*" "${PREFIX}/bin/quvane.dll")
file(REMOVE ${libraries})
run_probe(1 "^quvane-probe: found no quvane library \\(looked for [^\n]+\\); name one with --library PATH\n$" info)
run_probe(0 "library: " --library "${LIBRARY}" info)
