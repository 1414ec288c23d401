# The layers of src/ (DESIGN.md, "Layout and layers") as libraries, and their test executables.

# A file ending in _posix.cpp or _win32.cpp is the one platform's half of its module.
if(WIN32)
  set(KOVRIX_OTHER_PLATFORM posix)
else()
  set(KOVRIX_OTHER_PLATFORM win32)
endif()

# One static library per layer, sources picked up from the layer's folder.
function(kovrix_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_${KOVRIX_OTHER_PLATFORM}\\.cpp$")
  if(srcs)
    add_library(kovrix_${name} STATIC ${srcs})
    target_include_directories(kovrix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(kovrix_${name} PUBLIC ${L_DEPS})
    if(KOVRIX_TEST_HOOKS)
      target_compile_definitions(kovrix_${name} PUBLIC KOVRIX_TEST_HOOKS=1)
    endif()
  else()
    add_library(kovrix_${name} INTERFACE)
    target_include_directories(kovrix_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(kovrix_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# One test executable per layer, from the calling folder's <layer>/*.cpp (tests/).
function(kovrix_layer_tests layer)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${layer} ${srcs})
  target_link_libraries(test_${layer} PRIVATE kovrix_${layer} kovrix_test_support GTest::gtest_main ${ARGN})
  gtest_discover_tests(test_${layer} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 1500)
endfunction()
