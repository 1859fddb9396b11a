# Unit-test helper: one GoogleTest executable, its cases registered with CTest
# under "<prefix>.<Suite>.<Test>" and labelled "unit".
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test runs with the run-time recompiler's per-user cache in CTest's
# temporary directory: a program a test starts never writes into the user's
# cache. add_test is wrapped so that tests of every folder get it; each
# argument is handed on as a bracket argument, so arguments holding ";" or
# generator expressions reach the real command unchanged.
set(GBAOSTREL_TEST_ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/Testing/Temporary/xdg-cache")
function(add_test)
  set(call "_add_test(")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    string(APPEND call " [==[${ARGV${i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
  if(ARGV0 STREQUAL "NAME")
    set_property(TEST "${ARGV1}" APPEND PROPERTY ENVIRONMENT "${GBAOSTREL_TEST_ENVIRONMENT}")
  endif()
endfunction()

function(gbaostrel_add_unit_test prefix)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "." "_" target "${prefix}")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main gbaostrel_warnings)
  target_compile_definitions(${target} PRIVATE
    GBAOSTREL_TESTROMS_DIR="${GBAOSTREL_TESTROMS_DIR}"
    GBAOSTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS unit ENVIRONMENT "${GBAOSTREL_TEST_ENVIRONMENT}")
endfunction()

# Benchmark helper: an executable placed in <build>/benchmarks and built by the
# `benchmarks` target; each prints lines "bench: <name>: <value> <unit>".
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()

function(gbaostrel_add_benchmark name)
  if(NOT GBAOSTREL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gbaostrel_warnings)
  target_compile_definitions(${name} PRIVATE
    GBAOSTREL_TESTROMS_DIR="${GBAOSTREL_TESTROMS_DIR}"
    GBAOSTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/benchmarks")
  add_dependencies(benchmarks ${name})
endfunction()
