# Common settings of every Kelvra target.

set(KELVRA_COMMON_OPTIONS -Wall -Wextra -Wno-missing-field-initializers)
if(KELVRA_SANITIZE)
  list(APPEND KELVRA_COMMON_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KELVRA_FUZZ)
  # Coverage for libFuzzer in every library; only the fuzz targets link the fuzzer itself
  # (fuzz/CMakeLists.txt). Optimised a little: a fuzz run is many short calls.
  list(APPEND KELVRA_COMMON_OPTIONS -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  # Line tables are enough for sanitizer reports and keep the debug build small.
  list(APPEND KELVRA_COMMON_OPTIONS -g1)
endif()

# One precompiled header shared by every target: the JSON and formatting headers dominate
# compile times.
add_library(kelvra_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/pch.cpp")
target_compile_options(kelvra_pch PRIVATE ${KELVRA_COMMON_OPTIONS})
target_link_libraries(kelvra_pch PUBLIC kelvra_deps)
target_precompile_headers(kelvra_pch PRIVATE
  <nlohmann/json.hpp> <fmt/format.h> <string> <vector> <map> <optional> <functional>
  <filesystem> <memory> <mutex>)

function(kelvra_target_settings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KELVRA_COMMON_OPTIONS}>)
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC kelvra_deps)
  target_precompile_headers(${target} REUSE_FROM kelvra_pch)
endfunction()

# kelvra_library(<name> <sources>...): one static library of one source folder.
function(kelvra_library name)
  add_library(${name} STATIC ${ARGN})
  kelvra_target_settings(${name})
endfunction()

# kelvra_test_suite(<suite> SOURCES ... LIBS ...): one GoogleTest executable, its tests labelled
# with the suite name so scripts/test can count suites.
function(kelvra_test_suite suite)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target tests_${suite})
  add_executable(${target} ${ARG_SOURCES})
  kelvra_target_settings(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    KELVRA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(NOT CMAKE_CROSSCOMPILING)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${suite})
  endif()
endfunction()
