# Parts of the build that need a package of their own (the tests, the
# benchmarks). Each has a cache option ON, OFF or AUTO: ON builds it and fails
# when its package is missing, AUTO builds it when the package is found and
# otherwise says so in one line. After the two calls, the option's name as a
# plain variable says whether the part is built (the cache keeps the choice).

# quvane_optional_part(OPTION DEFAULT WHAT PACKAGE): declares OPTION; WHAT and
# PACKAGE name the part and its package in the messages.
function(quvane_optional_part option default what package)
  set(${option} ${default} CACHE STRING "Build ${what}: ON (needs ${package}), OFF, or AUTO (when found)")
  set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
  set_property(GLOBAL PROPERTY ${option}_WHAT "${what}")
  set_property(GLOBAL PROPERTY ${option}_PACKAGE "${package}")
  if("$CACHE{${option}}" STREQUAL "AUTO" OR "$CACHE{${option}}")
    set(${option} ON PARENT_SCOPE)
  else()
    set(${option} OFF PARENT_SCOPE)
  endif()
endfunction()

# quvane_optional_part_found(OPTION FOUND): after the search for the part's
# package, with FOUND the variable the search set.
function(quvane_optional_part_found option found)
  if(${found})
    return()
  endif()
  get_property(what GLOBAL PROPERTY ${option}_WHAT)
  get_property(package GLOBAL PROPERTY ${option}_PACKAGE)
  if(NOT "$CACHE{${option}}" STREQUAL "AUTO")
    message(FATAL_ERROR "${option}=$CACHE{${option}}: ${what} needs ${package}, which was not found; "
      "-D${option}=OFF builds without it.")
  endif()
  message(NOTICE "quvane: building without ${what}, since ${package} was not found; "
    "-D${option}=ON makes that an error")
  set(${option} OFF PARENT_SCOPE)
endfunction()
