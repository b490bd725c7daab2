# Warnings are errors everywhere; sanitizers apply to every target of a build.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)

if(QUVANE_SANITIZE)
  add_compile_options(-fsanitize=${QUVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUVANE_SANITIZE})
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Every Windows executable and the DLL carry their runtime, so Wine needs no MinGW DLLs.
  add_link_options(-static)
endif()
