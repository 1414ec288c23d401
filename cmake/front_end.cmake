# The installer's executables and the window module they load.
#
# The window (the shell layer, GTK and WebKit) is a shared module that an executable loads only
# when the window opens, so the command line never maps a GUI library. The module holds the
# shell's objects alone: every other layer it calls is the executable's own code, which the
# executable exports under the program's namespace for the module to bind to when it loads. The
# endpoint values therefore live in the executable, and one module serves every executable of
# the build, whatever endpoint each was linked with.
#
# Neither side exports anything else. An inline libstdc++ function compiled into one of them
# (with the sanitizers' checks in a test build) would otherwise also serve the system libraries
# that define the same function, whose objects those checks misread.

set(KOVRIX_WINDOW_MODULE window${CMAKE_SHARED_MODULE_SUFFIX})

# The window module, built into lib/<share name>/ of the build tree as it is installed.
function(kovrix_window_module target)
  set_target_properties(kovrix_shell PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${target} MODULE $<TARGET_OBJECTS:kovrix_shell>)
  target_link_libraries(${target} PRIVATE PkgConfig::WEBKIT Threads::Threads)
  target_link_options(${target} PRIVATE
                      LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/window_module.map)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME window
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${KOVRIX_MODULE_REL}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/window_module.map)
endfunction()

# kovrix_front_end(<executable>): src/main as one of the installer's executables. Every layer is
# linked whole (the module uses parts the command line does not); the layers' own dependencies,
# the endpoint values among them, are linked as usual, so an executable that links other
# endpoint values first keeps those.
function(kovrix_front_end target)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main/main.cpp)
  target_link_libraries(${target} PRIVATE kovrix_cli)
  # Every build's resource folder carries a shipped bundle that verifies.
  add_dependencies(${target} kovrix_shipped_bundle)
  if(WIN32)
    # Windows links the window in, and the executable is a window program (main.cpp).
    target_link_libraries(${target} PRIVATE kovrix_shell)
    kovrix_windows_app(${target})
    return()
  endif()
  if(NOT KOVRIX_WINDOW)
    return()
  endif()
  set(archives "")
  foreach(layer base platform fs bundle install content app cli)
    list(APPEND archives $<TARGET_FILE:kovrix_${layer}>)
  endforeach()
  target_link_options(${target} PRIVATE
    LINKER:--whole-archive ${archives} LINKER:--no-whole-archive
    LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/front_end.map
    LINKER:--dynamic-list=${PROJECT_SOURCE_DIR}/cmake/front_end.dynamic)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS
    "${PROJECT_SOURCE_DIR}/cmake/front_end.map;${PROJECT_SOURCE_DIR}/cmake/front_end.dynamic")
  add_dependencies(${target} kovrix_window)
endfunction()
