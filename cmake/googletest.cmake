# GoogleTest for the tests, setting GTest_FOUND: natively the system's; for the
# Windows cross build, compiled from the sources of Debian's googletest package
# with the cross compiler.
if(CMAKE_CROSSCOMPILING)
  set(QUVANE_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(GTest_FOUND FALSE)
  if(EXISTS ${QUVANE_GTEST_SOURCE}/CMakeLists.txt)
    set(GTest_FOUND TRUE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QUVANE_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # GoogleTest 1.11+ defines the GTest:: aliases itself; older sources do not.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
else()
  find_package(GTest QUIET)
endif()
