# The Windows suites, cross-built and run by ctest under wine (the build's emulator), each suite
# as one test: a wine process costs about a second to start, a process per case would cost
# minutes. Left out: what needs a real TLS server (cpp-httplib over POSIX sockets and nginx),
# libarchive fixtures, fork(), the minisign and openssl programs of the build machine, and the
# window.
set(support_srcs
  ${CMAKE_CURRENT_SOURCE_DIR}/support/paths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/paths_win32.cpp)
add_library(kovrix_test_support STATIC ${support_srcs})
target_include_directories(kovrix_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kovrix_test_support PUBLIC kovrix_platform GTest::gtest Threads::Threads)
target_compile_definitions(kovrix_test_support PRIVATE
  KOVRIX_TEST_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}"
  KOVRIX_TEST_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
  KOVRIX_TEST_SHARE_DIR="${KOVRIX_SHARE_DIR}"
  KOVRIX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  KOVRIX_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KOVRIX_TEST_LOOPBACK_PORT=0
  KOVRIX_TEST_LOOPBACK_EXE="${KOVRIX_EXE}-loopback"
  KOVRIX_TEST_ENDPOINT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/endpoint")

# Test files of a layer that need what the Windows build has not.
set(posix_only_base minisign_test.cpp)
# Links, FIFOs, mode bits and the exchange of two names, none of which Windows has here.
set(posix_only_fs root_test.cpp)
set(posix_only_install
    # Under wine each crash point's child costs about a second: far too slow for every run.
    crash_test.cpp)
set(posix_only_content archive_test.cpp cache_test.cpp download_test.cpp feed_test.cpp
    installer_update_test.cpp release_tool_test.cpp signature_test.cpp)
set(posix_only_cli self_update_test.cpp)

function(kovrix_windows_tests layer)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
  foreach(name ${posix_only_${layer}})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/${name})
  endforeach()
  add_executable(test_${layer} ${srcs})
  target_link_libraries(test_${layer} PRIVATE kovrix_${layer} kovrix_test_support GTest::gtest_main ${ARGN})
  add_test(NAME test_${layer} COMMAND test_${layer})
  set_tests_properties(test_${layer} PROPERTIES TIMEOUT 1500)
endfunction()

foreach(layer base fs)
  kovrix_windows_tests(${layer})
endforeach()
foreach(layer bundle install content cli)
  kovrix_windows_tests(${layer} kovrix_bundle_builder)
endforeach()
add_dependencies(test_bundle kovrix_shipped_bundle)
foreach(layer install cli)
  add_dependencies(test_${layer} ${KOVRIX_EXE})
endforeach()

# --- The Win32 shell's glue against the recording stand-in engine (tests/shell/win) ---
# Test-hooks builds of the window only: the stand-in is loaded through the shell's test seam.
if(KOVRIX_TEST_HOOKS AND TARGET kovrix_shell)
  include(${CMAKE_CURRENT_SOURCE_DIR}/shell/win/glue.cmake)
endif()
# --- end of the stand-in engine's block ---
