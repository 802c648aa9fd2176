# Warnings are errors on our own code; third-party headers come in as system headers.
function(lodestar_warnings target)
  # GCC 12 reports maybe-uninitialized falsely inside <regex> and <functional> at some optimisation
  # and sanitizer levels; it stays a warning there.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(LODESTAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# A static library of ours: warnings on, includes rooted at the source tree. tests/layers checks
# that it links exactly the libraries whose headers it includes (lodestar_write_library_graph).
function(lodestar_library target)
  add_library(${target} STATIC ${ARGN})
  lodestar_warnings(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY LODESTAR_LIBRARIES ${target})
endfunction()

# A test executable: GoogleTest main, registered with ctest test by test.
# lodestar_test(<target> <sources...> [PROPERTIES <ctest properties of every test>...])
function(lodestar_test target)
  cmake_parse_arguments(TEST "" "" "PROPERTIES" ${ARGN})
  add_executable(${target} ${TEST_UNPARSED_ARGUMENTS})
  lodestar_warnings(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main lodestar_testing)
  include(GoogleTest)
  if(TEST_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${TEST_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
