#!/usr/bin/env bash
# Text becomes a path, and a path text, only through base/encoding (path_from_text, path_text,
# path_bytes). The library's own conversions take narrow text in the C library's encoding,
# which on Windows is a code page: a Cyrillic name is garbled, or throws. This fails, naming
# each line, where a source of the installer or the maker's tools converts otherwise.
#   tests/text_paths_rule.sh <source tree>   check src/ and tools/ of the tree
#   tests/text_paths_rule.sh --self-test     show that every rule catches what it is for
set -euo pipefail

# Each rule: an extended regular expression and what to write instead.
rules=(
  '\.(generic_)?(u8)?string\(\)|u8path\('
  'path_text() to show a path, path_bytes() to hand it to the platform layer'
  '(std::filesystem|stdfs|\bfs)::path\([^)]'
  'path_from_text(text) for a path made from text'
  '/ std::(string|string_view|to_string)\('
  'path_from_text() for text joined to a path'
)

check() {
  local tree="$1" status=0
  local files
  # The conversion itself; and the POSIX halves, never built for Windows, where names are bytes.
  files=$(cd "$tree" && find src tools -name '*.cpp' -o -name '*.hpp' | sort |
          grep -v -e '^src/base/encoding\.cpp$' -e '_posix\.cpp$')
  for ((i = 0; i < ${#rules[@]}; i += 2)); do
    local pattern="${rules[i]}" instead="${rules[i + 1]}" hits
    local targets="$files"
    # The Windows halves build paths from UTF-16 strings, which no code page touches.
    [ $i -eq 2 ] && targets=$(grep -v '_win32\.cpp$' <<<"$files")
    hits=$(cd "$tree" && grep -nE "$pattern" $targets /dev/null | grep -vE ':[0-9]+:\s*//' || true)
    if [ -n "$hits" ]; then
      printf '%s\n  -> use %s\n' "$hits" "$instead" >&2
      status=1
    fi
  done
  return $status
}

if [ "${1:-}" = "--self-test" ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/src/x" "$tree/tools"
  check "$tree" || { echo "an empty tree was refused" >&2; exit 1; }
  cases=('auto t = p.filename().string();' 'auto t = p.generic_string();'
         'return std::filesystem::path(text);' 'return root / std::string(rel);')
  for line in "${cases[@]}"; do
    printf '%s\n' "$line" >"$tree/src/x/case.cpp"
    if check "$tree" 2>/dev/null; then echo "not caught: $line" >&2; exit 1; fi
  done
  printf '%s\n' 'return std::filesystem::path(name);' >"$tree/src/x/files_posix.cpp"
  printf '%s\n' 'return std::filesystem::path(wide);' >"$tree/src/x/files_win32.cpp"
  printf '%s\n' '// path.string() is what not to write' >"$tree/src/x/case.cpp"
  check "$tree" || { echo "an allowed line was refused" >&2; exit 1; }
  exit 0
fi
check "${1:?usage: $0 <source tree> | --self-test}"
