# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Tests of hostile input, memory, signals, unwritable outputs and the bounded
# clock waits; included from tests/CMakeLists.txt.
find_package(Threads REQUIRED)

# The three clock waits at their bound, on the recording machine.
add_executable(bounded_wait_tests unit/bounded_wait_test.cpp)
target_link_libraries(bounded_wait_tests PRIVATE recording_platform GTest::gtest_main)
gtest_discover_tests(bounded_wait_tests)

# Every fuzzed reader's kept findings and seeds, replayed through the checks
# of its fuzz targets: the checks' files and the code they fuzz, as
# fuzz/targets.cmake lists them.
set(onebit_root ${PROJECT_SOURCE_DIR})
function(onebit_fuzz_target name reader)
  set_property(GLOBAL APPEND PROPERTY fuzzed_sources ${ARGN})
  set_property(GLOBAL APPEND PROPERTY fuzzed_readers ${reader})
endfunction()
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
get_property(fuzzed_sources GLOBAL PROPERTY fuzzed_sources)
get_property(fuzzed_readers GLOBAL PROPERTY fuzzed_readers)
list(REMOVE_DUPLICATES fuzzed_sources)
list(REMOVE_DUPLICATES fuzzed_readers)
string(REPLACE ";" " " fuzzed_readers "${fuzzed_readers}")
add_executable(fuzz_regression_tests unit/fuzz_regression_test.cpp
                                     ${PROJECT_SOURCE_DIR}/fuzz/readers.cpp ${fuzzed_sources})
target_include_directories(fuzz_regression_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
  ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fuzz_regression_tests PRIVATE test_support GTest::gtest_main)
target_compile_definitions(fuzz_regression_tests PRIVATE
  ONEBIT_BINARY="$<TARGET_FILE:onebit>"
  ONEBIT_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions"
  ONEBIT_FUZZ_READERS="${fuzzed_readers}")
gtest_discover_tests(fuzz_regression_tests)

# The player run as a child process on hostile input and under signals,
# memory limits and unwritable output paths or outputs that fail while
# written; onebit-calibrate under the memory limit.
add_executable(hardening_tests
  end_to_end/hostile_input_test.cpp
  end_to_end/memory_test.cpp
  end_to_end/signal_test.cpp
  end_to_end/output_paths_test.cpp
  end_to_end/speaker_bounds_test.cpp
)
target_link_libraries(hardening_tests PRIVATE test_support GTest::gtest_main Threads::Threads)
target_compile_definitions(hardening_tests PRIVATE
  ONEBIT_BINARY="$<TARGET_FILE:onebit>"
  ONEBIT_CALIBRATE="$<TARGET_FILE:onebit-calibrate>"
  ONEBIT_SPEAKER_PROBE="$<TARGET_FILE:speaker_probe>")
add_dependencies(hardening_tests onebit onebit-calibrate speaker_probe)

# The emulated speaker alone, its whole sound written at power-off, for the
# tests of a recording that fails at its close and of changes lost.
add_executable(speaker_probe programs/speaker_probe.cpp)
target_link_libraries(speaker_probe PRIVATE emulated_pc)
gtest_discover_tests(hardening_tests DISCOVERY_TIMEOUT 60)

# The long tests (label "long"): a recording that passes 4 GiB and becomes
# RF64, and one killed below it, some 30 s and 4.7 GB of disk.
add_executable(speaker_long_tests end_to_end/speaker_long_test.cpp)
target_link_libraries(speaker_long_tests PRIVATE test_support PkgConfig::SNDFILE GTest::gtest_main)
target_compile_definitions(speaker_long_tests PRIVATE ONEBIT_BINARY="$<TARGET_FILE:onebit>")
add_dependencies(speaker_long_tests onebit)
gtest_discover_tests(speaker_long_tests PROPERTIES LABELS long TIMEOUT 900)
