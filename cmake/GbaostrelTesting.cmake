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

# Fuzz targets, one per reader of outside bytes:
#
#   gbaostrel_add_fuzz_target(<name> SOURCES <file>... LIBS <lib>...
#                             [SEEDS <file>...] [RUNS <n>])
#
# The sources define LLVMFuzzerTestOneInput and fuzz::seed_inputs()
# (tests/fuzz/support/fuzz_target.h). Every build makes fuzz_<name>_replay,
# registered with CTest as "fuzz.<name>" (labels "fuzz" and "unit", so the
# sanitizer build runs it too): it feeds the target the seeds it generates,
# the SEEDS files, then RUNS (default 10000) inputs mutated from them with a
# fixed random sequence, so every run sees the same bytes. With
# GBAOSTREL_FUZZ (a clang build, `make fuzz`) it also makes the libFuzzer
# program fuzz_<name>, built by the `fuzz_targets` target and listed in
# <build>/fuzz/targets.txt for scripts/run-fuzz.sh.
option(GBAOSTREL_FUZZ "Build the libFuzzer programs (needs clang)" OFF)
set(GBAOSTREL_FUZZ_SUPPORT_DIR "${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/support")
if(GBAOSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "GBAOSTREL_FUZZ needs clang (CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT TARGET fuzz_targets)
  add_custom_target(fuzz_targets)
  file(WRITE "${CMAKE_BINARY_DIR}/fuzz/targets.txt" "")
endif()

function(gbaostrel_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 10000)
  endif()
  set(seeds "")
  foreach(seed IN LISTS ARG_SEEDS)
    get_filename_component(seed "${seed}" ABSOLUTE)
    list(APPEND seeds "${seed}")
  endforeach()

  set(replay fuzz_${name}_replay)
  add_executable(${replay} ${ARG_SOURCES} "${GBAOSTREL_FUZZ_SUPPORT_DIR}/replay_main.cpp")
  target_include_directories(${replay} PRIVATE "${GBAOSTREL_FUZZ_SUPPORT_DIR}")
  target_link_libraries(${replay} PRIVATE ${ARG_LIBS} gbaostrel_warnings)
  set_target_properties(${replay} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  add_test(NAME fuzz.${name} COMMAND ${replay} --runs ${ARG_RUNS} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz;unit")
  add_dependencies(fuzz_targets ${replay})

  if(GBAOSTREL_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_include_directories(fuzz_${name} PRIVATE "${GBAOSTREL_FUZZ_SUPPORT_DIR}")
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} gbaostrel_warnings)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    add_dependencies(fuzz_targets fuzz_${name})
    string(REPLACE ";" "|" seed_text "${seeds}")
    file(APPEND "${CMAKE_BINARY_DIR}/fuzz/targets.txt" "${name} ${seed_text}\n")
  endif()
endfunction()
