# Compiles a folder of page files into a GResource source added to a target. Every file under
# `folder` is served at its relative path below `prefix`; adding or removing a file re-runs the
# configure step through the glob.
function(kovrix_add_resources target name folder prefix)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${prefix}\">\n")
  set(deps "")
  foreach(f IN LISTS files)
    string(APPEND xml "    <file>${f}</file>\n")
    list(APPEND deps ${folder}/${f})
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  set(out ${PROJECT_BINARY_DIR}/generated/${name})
  file(CONFIGURE OUTPUT ${out}.gresource.xml CONTENT "${xml}" @ONLY)
  add_custom_command(
    OUTPUT ${out}.c
    COMMAND glib-compile-resources --sourcedir=${folder} --generate-source --manual-register
            --c-name=${name} --target=${out}.c ${out}.gresource.xml
    DEPENDS ${out}.gresource.xml ${deps}
    VERBATIM)
  target_sources(${target} PRIVATE ${out}.c)
  # The generated C file is not ours to keep warning-free.
  set_source_files_properties(${out}.c PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
