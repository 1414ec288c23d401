# What makes the Windows executable a desktop program: the product icon (drawn from the same SVG
# as the Linux desktop icon), the version information, and the application manifest (per-monitor
# DPI awareness, common controls 6 for the task dialogs, Windows 10 and 11).
find_program(KOVRIX_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KOVRIX_ICOTOOL icotool REQUIRED)

set(KOVRIX_ICON_FILE ${PROJECT_BINARY_DIR}/generated/windows/app.ico)
set(KOVRIX_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/src/main/windows/app.manifest)
set(_svg ${PROJECT_SOURCE_DIR}/packaging/${KOVRIX_EXE}.svg)
set(_pngs "")
set(_commands "")
foreach(size 16 24 32 48 64 256)
  set(png ${PROJECT_BINARY_DIR}/generated/windows/icon-${size}.png)
  # The largest stays PNG inside the icon (Windows reads it so since Vista): a bitmap of it is
  # a quarter of a megabyte.
  if(size EQUAL 256)
    list(APPEND _pngs -r)
  endif()
  list(APPEND _pngs ${png})
  list(APPEND _commands COMMAND ${KOVRIX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${_svg})
endforeach()
add_custom_command(
  OUTPUT ${KOVRIX_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/windows
  ${_commands}
  COMMAND ${KOVRIX_ICOTOOL} -c -o ${KOVRIX_ICON_FILE} ${_pngs}
  DEPENDS ${_svg}
  VERBATIM)
add_custom_target(kovrix_windows_icon DEPENDS ${KOVRIX_ICON_FILE})
configure_file(${PROJECT_SOURCE_DIR}/src/main/windows/app.rc.in
               ${PROJECT_BINARY_DIR}/generated/windows/app.rc @ONLY)

# kovrix_windows_app(<executable> [CONSOLE]): the resources above in the executable, and the
# window subsystem, so that a start from Explorer or the Start menu opens no console; CONSOLE
# keeps the console subsystem instead.
function(kovrix_windows_app target)
  cmake_parse_arguments(A "CONSOLE" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated/windows/app.rc)
  # Source properties hold in the calling folder only.
  set_source_files_properties(${PROJECT_BINARY_DIR}/generated/windows/app.rc PROPERTIES
    OBJECT_DEPENDS "${KOVRIX_ICON_FILE};${KOVRIX_MANIFEST_FILE}")
  add_dependencies(${target} kovrix_windows_icon)
  if(NOT A_CONSOLE)
    target_link_options(${target} PRIVATE -mwindows)
  endif()
endfunction()
