# hollvane_layer(NAME DIR [FLAT] DEPS ...)
# Builds DIR's sources (recursively, or only DIR itself with FLAT) into the
# static library NAME, and its *_test.cpp files into NAME_test for CTest.
# An empty folder still yields an (interface) target, so layers can be
# filled in any order.
set(HOLLVANE_LAYERS "")

function(hollvane_layer name dir)
  cmake_parse_arguments(L "FLAT" "" "DEPS" ${ARGN})
  if(L_FLAT)
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  else()
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  endif()
  set(srcs "")
  set(tests "")
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$" OR f MATCHES "/testdata/")
      # Fuzz targets and test programs are built on their own.
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${HOLLVANE_GENERATED_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    hollvane_precompile(${name})
    if(HOLLVANE_UNITY_LAYERS)
      hollvane_unity(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${HOLLVANE_GENERATED_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
  if(HOLLVANE_BUILD_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} hollvane_testing GTest::gmock GTest::gtest_main)
    hollvane_test_target(${name}_test)
    set_property(GLOBAL APPEND PROPERTY HOLLVANE_TEST_TARGETS ${name}_test)
  endif()
endfunction()

# Test executables link the whole program's layers (a lower layer's tests may
# use a fake built from a higher one only through the testing folder), and are
# discovered once everything exists.
function(hollvane_finish_layers)
  get_property(targets GLOBAL PROPERTY HOLLVANE_TEST_TARGETS)
  foreach(t IN LISTS targets)
    add_dependencies(${t} hollvane)
    target_compile_definitions(${t} PRIVATE HOLLVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                            HOLLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
