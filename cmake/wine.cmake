# The cross build's test executables run under Wine through build/wine-run,
# in a Wine prefix of this build tree's own, never the user's ~/.wine.
set(QUVANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
