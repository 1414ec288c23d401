# The Win32 shell's glue around its web engine, proven under wine against a recording stand-in
# engine (standin/): a DLL implementing the SDK's own interfaces, which the test-hooks build of
# the shell loads instead of the runtime's loader. The suite runs the real windowed executable
# with a script of the page's actions and checks what the stand-in recorded. Each run gets a
# private X server and a wine prefix of its own (run-glue), as the window needs a display and
# the other suites' wine processes must not share its desktop.
# The SDK is the shell's (KOVRIX_WEBVIEW2_SDK, with its EventToken.h bridge).
set(webview2_include ${KOVRIX_WEBVIEW2_SDK}/build/native/include)
set(standin_dir ${CMAKE_CURRENT_SOURCE_DIR}/shell/win/standin)
set(standin_gen ${PROJECT_BINARY_DIR}/generated/standin)
# The newest version of every interface the stand-in's objects are: QueryInterface answers each
# older one in its chain with the same object.
set(standin_interfaces
    ICoreWebView2Environment14 ICoreWebView2ControllerOptions2 ICoreWebView2Controller4
    ICoreWebView2_27 ICoreWebView2Settings9 ICoreWebView2WebResourceRequestedEventArgs2
    ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
    ICoreWebView2WebMessageReceivedEventArgs2 ICoreWebView2NavigationStartingEventArgs3
    ICoreWebView2NewWindowRequestedEventArgs3 ICoreWebView2ScriptDialogOpeningEventArgs
    ICoreWebView2Deferral)
add_custom_command(
  OUTPUT ${standin_gen}/not_implemented.hpp
  COMMAND ${CMAKE_COMMAND} -DHEADER=${webview2_include}/WebView2.h
          -DOUTPUT=${standin_gen}/not_implemented.hpp "-DINTERFACES=${standin_interfaces}"
          -P ${standin_dir}/not_implemented.cmake
  DEPENDS ${standin_dir}/not_implemented.cmake ${webview2_include}/WebView2.h
  VERBATIM)
file(GLOB standin_srcs CONFIGURE_DEPENDS ${standin_dir}/*.cpp)
add_library(kovrix-webview2-standin SHARED ${standin_srcs} ${standin_dir}/standin.def
            ${standin_gen}/not_implemented.hpp)
set_target_properties(kovrix-webview2-standin PROPERTIES PREFIX "")
target_include_directories(kovrix-webview2-standin PRIVATE ${standin_dir} ${standin_gen})
target_include_directories(kovrix-webview2-standin SYSTEM PRIVATE ${webview2_include}
                           ${KOVRIX_WEBVIEW2_BRIDGE})
target_link_libraries(kovrix-webview2-standin PRIVATE kovrix_base kovrix_platform ole32)

add_executable(test_shell_glue ${CMAKE_CURRENT_SOURCE_DIR}/shell/win/glue_test.cpp)
target_link_libraries(test_shell_glue PRIVATE kovrix_base kovrix_endpoints kovrix_test_support GTest::gtest_main)
add_dependencies(test_shell_glue kovrix-webview2-standin ${KOVRIX_EXE})
add_test(NAME test_shell_glue
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/win/run-glue ${PROJECT_BINARY_DIR}/wine-prefix-glue
                 $<TARGET_FILE:test_shell_glue>)
set_tests_properties(test_shell_glue PROPERTIES TIMEOUT 600)
