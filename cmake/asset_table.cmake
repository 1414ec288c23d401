# The page's files compiled into a Windows executable without GLib's resource compiler: one
# generated source that pulls each file in with the assembler's .incbin and a table from its
# path below the page's root ("/index.html") to its bytes (shell/app_assets.hpp).
function(kovrix_asset_table target folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
  list(SORT files)
  set(blobs "")
  set(decls "")
  set(rows "")
  set(index 0)
  foreach(f IN LISTS files)
    string(APPEND blobs
      "    \".balign 16\\n\"\n"
      "    \"kovrix_asset_${index}: .incbin \\\"${folder}/${f}\\\"\\n\"\n"
      "    \"kovrix_asset_${index}_end:\\n\"\n")
    string(APPEND rows "    {\"/${f}\", kovrix_asset_${index}, kovrix_asset_${index}_end},\n")
    string(APPEND decls "extern const char kovrix_asset_${index}[];\nextern const char kovrix_asset_${index}_end[];\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(out ${PROJECT_BINARY_DIR}/generated/${target}_assets.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from ${folder} by cmake/asset_table.cmake. Do not edit.
#include <string_view>
#include <optional>

#include \"shell/app_assets.hpp\"

asm(\".section .rdata,\\\"dr\\\"\\n\"
${blobs}    \".text\\n\");

extern \"C\" {
${decls}}

namespace kovrix::shell {
namespace {

struct Row {
  std::string_view path;
  const char* begin;
  const char* end;
};

const Row kRows[] = {
${rows}};

}  // namespace

std::optional<std::string_view> find_compiled_asset(std::string_view path) {
  for (const Row& row : kRows) {
    if (row.path == path) return std::string_view(row.begin, static_cast<std::size_t>(row.end - row.begin));
  }
  return std::nullopt;
}

}  // namespace kovrix::shell
" @ONLY)
  set(deps "")
  foreach(f IN LISTS files)
    list(APPEND deps ${folder}/${f})
  endforeach()
  target_sources(${target} PRIVATE ${out})
  # The compiler's dependency list does not see what .incbin reads.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}")
endfunction()
