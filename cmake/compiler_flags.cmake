# Warnings for every target of quvane's own tree (C++-only ones for C++ sources
# only); errors only when QUVANE_WARNINGS_AS_ERRORS asks, as the presets do.
# Sanitizers apply to every target of a build.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(QUVANE_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(QUVANE_SANITIZE)
  add_compile_options(-fsanitize=${QUVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUVANE_SANITIZE})
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Every Windows executable and the DLL carry their runtime, so Wine needs no MinGW DLLs.
  add_link_options(-static)
endif()
