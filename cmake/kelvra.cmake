# Common settings of every Kelvra target.

set(KELVRA_COMMON_OPTIONS -Wall -Wextra -Wno-missing-field-initializers)
# The sanitizers are linked per target (kelvra_target_settings), so one executable can leave them
# out (kelvra_unsanitized_executable).
set(KELVRA_SANITIZER_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
if(KELVRA_SANITIZE)
  list(APPEND KELVRA_COMMON_OPTIONS ${KELVRA_SANITIZER_OPTIONS})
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
  if(KELVRA_SANITIZE)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC kelvra_deps)
  target_precompile_headers(${target} REUSE_FROM kelvra_pch)
endfunction()

# kelvra_unsanitized_executable(<name> <main source> LIBRARIES <library>...): an executable linking
# <library>...; in a sanitized build it compiles their sources once more without the sanitizers.
# For a program the tests start as a child process many times over, where the sanitizers' start-up
# cost (a fifth of a second) would dominate the run; the same code runs sanitized in process in the
# tests that link the libraries.
function(kelvra_unsanitized_executable name main_source)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  add_executable(${name} ${main_source})
  if(NOT KELVRA_SANITIZE)
    kelvra_target_settings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    return()
  endif()
  foreach(library IN LISTS ARG_LIBRARIES)
    get_target_property(sources ${library} SOURCES)
    get_target_property(source_dir ${library} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
      target_sources(${name} PRIVATE "${source}")
    endforeach()
    target_include_directories(${name} PRIVATE
      $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
  endforeach()
  set(options ${KELVRA_COMMON_OPTIONS})
  list(REMOVE_ITEM options ${KELVRA_SANITIZER_OPTIONS})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${options}>)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE kelvra_deps)
endfunction()

# kelvra_library(<name> <sources>...): one static library of one source folder.
function(kelvra_library name)
  add_library(${name} STATIC ${ARGN})
  kelvra_target_settings(${name})
endfunction()

# kelvra_delay_import(<target> <dll> <function>...): (Windows) an import library for the functions
# of a DLL that is not a KnownDLL, bound on first call instead of at start. The loader would look
# for such a DLL beside the executable first; loaded later, after `main` has restricted the search
# to the system folder, it comes from there.
function(kelvra_delay_import target dll)
  list(JOIN ARGN "\n" exports)
  set(definition "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  file(CONFIGURE OUTPUT "${definition}" CONTENT "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  set(library "${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a")
  add_custom_command(OUTPUT "${library}"
    COMMAND "${CMAKE_DLLTOOL}" --input-def "${definition}" --output-delaylib "${library}"
      --dllname ${dll}
    DEPENDS "${definition}"
    VERBATIM)
  add_custom_target(${target}_library DEPENDS "${library}")
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${library}")
  add_dependencies(${target} ${target}_library)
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
