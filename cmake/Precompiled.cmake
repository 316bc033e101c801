# Compile-time levers. The build's CPU time is mostly the test executables
# re-reading GoogleTest, GoogleMock, nlohmann-json and the standard library in
# every file, so those headers are precompiled once a target, and each test
# executable is compiled in batches of files (a unity build). Both can be
# turned off to compile every file alone, as an editor or a check of a
# file's own includes would.
option(HOLLVANE_PRECOMPILED_HEADERS "Precompile the heavy shared headers" ON)
option(HOLLVANE_UNITY_TESTS "Compile each test executable in batches of files" ON)
option(HOLLVANE_UNITY_LAYERS "Compile each layer's library in batches of files" ON)
set(HOLLVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Files compiled together in one batch")

set(HOLLVANE_PCH_STD
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>)

# hollvane_precompile(TARGET [TESTS]): the standard headers and nlohmann-json
# for a layer; GoogleTest and GoogleMock as well for test code.
function(hollvane_precompile target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  if(NOT HOLLVANE_PRECOMPILED_HEADERS)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set(headers ${HOLLVANE_PCH_STD} <nlohmann/json.hpp>)
  if(P_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# hollvane_unity(TARGET): the target's files compiled in batches. Files that
# pull in X11's headers are kept out of the batches: Xlib's macros (None,
# Status, Bool...) would leak into the files batched after them.
function(hollvane_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HOLLVANE_UNITY_BATCH_SIZE})
  get_target_property(srcs ${target} SOURCES)
  foreach(f IN LISTS srcs)
    if(f MATCHES "_xvfb_test\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Test code: lighter optimisation (the tests' own code is not what is
# measured) and, unless turned off, a unity build.
function(hollvane_test_target target)
  hollvane_precompile(${target} TESTS)
  target_compile_options(${target} PRIVATE -O1)
  if(HOLLVANE_UNITY_TESTS)
    hollvane_unity(${target})
  endif()
endfunction()
