# The Windows suites, cross-built and run by ctest under wine (the build's emulator), each suite
# as one test (or a few shards): a wine process costs about a second to start, a process per case
# would cost minutes. Cases that need what Windows or wine has not (links, FIFOs, mode bits, fork()) are
# left out inside their files; whole files that cannot run there are listed below with why.
set(support_srcs
  ${CMAKE_CURRENT_SOURCE_DIR}/support/paths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/paths_win32.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/scoped_env.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/private_desktop_win32.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/native_helper_win32.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/scripted_server_win32.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/minisign_tool.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/minisign_tool_win32.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/new_files.cpp)
add_library(kovrix_test_support STATIC ${support_srcs})
target_include_directories(kovrix_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# libcurl speaks to the native helper's control port.
target_link_libraries(kovrix_test_support PUBLIC kovrix_fs CURL::libcurl GTest::gtest Threads::Threads)

# The native helper (support/native): the TLS servers and the minisign program of the build
# machine, for the suites under wine. Built by the build machine's own compiler; ctest starts it
# before the suites that use it and stops it after them.
include(ExternalProject)
set(native_helper_dir ${CMAKE_CURRENT_BINARY_DIR}/native-helper)
set(native_helper ${native_helper_dir}/build/kovrix-test-native)
set(native_helper_port ${native_helper_dir}/port)
ExternalProject_Add(kovrix_test_native
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/support/native
  BINARY_DIR ${native_helper_dir}/build
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${native_helper})
add_test(NAME native_helper_start COMMAND ${native_helper} serve ${native_helper_port})
add_test(NAME native_helper_stop COMMAND ${native_helper} stop ${native_helper_port})
set_tests_properties(native_helper_start PROPERTIES FIXTURES_SETUP native_helper)
set_tests_properties(native_helper_stop PROPERTIES FIXTURES_CLEANUP native_helper)

target_compile_definitions(kovrix_test_support PRIVATE
  KOVRIX_TEST_NATIVE_PORT_FILE="${native_helper_port}"
  KOVRIX_TEST_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}"
  KOVRIX_TEST_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
  KOVRIX_TEST_SHARE_DIR="${KOVRIX_SHARE_DIR}"
  KOVRIX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  KOVRIX_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KOVRIX_TEST_LOOPBACK_PORT=0
  KOVRIX_TEST_LOOPBACK_EXE="${KOVRIX_EXE}-loopback"
  KOVRIX_TEST_ENDPOINT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/endpoint")

# Test files of a layer that need what the Windows build has not.
set(posix_only_install
    # Under wine each crash point's child costs about a second: far too slow for every run.
    crash_test.cpp)
set(posix_only_content
    # The Linux package of the updater: libarchive fixtures, shell-script programs, node, fork().
    installer_update_test.cpp
    # The maker's release tool, built for Linux only.
    release_tool_test.cpp)

function(kovrix_windows_tests layer)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
  foreach(name ${posix_only_${layer}})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/${name})
  endforeach()
  add_executable(test_${layer} ${srcs})
  target_link_libraries(test_${layer} PRIVATE kovrix_${layer} kovrix_test_support GTest::gtest_main ${ARGN})
  if(NOT shards_${layer})
    add_test(NAME test_${layer} COMMAND test_${layer})
    set(names test_${layer})
  else()
    # A suite that would end the run last runs in shards, each a process of its own.
    set(names)
    math(EXPR last "${shards_${layer}} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME test_${layer}_${shard} COMMAND test_${layer})
      set_tests_properties(test_${layer}_${shard} PROPERTIES ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${shards_${layer}};GTEST_SHARD_INDEX=${shard}")
      list(APPEND names test_${layer}_${shard})
    endforeach()
  endif()
  set_tests_properties(${names} PROPERTIES TIMEOUT 1500)
  set(tests_${layer} ${names} PARENT_SCOPE)
endfunction()
set(shards_content 2)

foreach(layer base platform fs)
  kovrix_windows_tests(${layer})
endforeach()
foreach(layer bundle install content app cli)
  kovrix_windows_tests(${layer} kovrix_bundle_builder)
endforeach()
add_dependencies(test_bundle kovrix_shipped_bundle)
# The minisign key pairs and the content client's servers (base, content) come from the native
# helper. The other suites wait for it too, so that they cannot take the slots the content
# shards, the longest suites, would find taken once the helper answers.
set(windows_suites ${tests_base} ${tests_platform} ${tests_fs} ${tests_bundle} ${tests_install}
                   ${tests_content} ${tests_app} ${tests_cli})
set_tests_properties(${windows_suites} PROPERTIES FIXTURES_REQUIRED native_helper)
# The longest suites first, so that none of them starts last (ctest learns the times after a
# run, but a fresh build folder has none).
set_tests_properties(${tests_content} PROPERTIES COST 10)
set_tests_properties(${tests_platform} ${tests_install} ${tests_bundle} PROPERTIES COST 8)
set_tests_properties(${tests_app} PROPERTIES COST 6)
foreach(layer install app cli)
  add_dependencies(test_${layer} ${KOVRIX_EXE})
endforeach()

# --- The Win32 shell's glue against the recording stand-in engine (tests/shell/win) ---
# Test-hooks builds of the window only: the stand-in is loaded through the shell's test seam.
if(KOVRIX_TEST_HOOKS AND TARGET kovrix_shell)
  include(${CMAKE_CURRENT_SOURCE_DIR}/shell/win/glue.cmake)
endif()
# --- end of the stand-in engine's block ---
