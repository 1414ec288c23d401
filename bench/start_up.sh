#!/usr/bin/env bash
# Start-up of the command line: `--version` of the installer against `--version` of a bare C
# program, whole process, run alternately in the same run; with the peak memory of
# `invoke get_claude_status` (and, for a look at the repeated work of resolving the active
# bundle, the time of `invoke sync_bundle_after_update`). Not a test: it reports, it asserts
# nothing. Usage: bench/start_up.sh [RUNS]  (builds an optimised executable in build-bench/;
# KOVRIX_EXE=path uses that one instead).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

exe="${KOVRIX_EXE:-}"
if [ -z "$exe" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKOVRIX_TESTS=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target kovrix-codex-plugin-installer >/dev/null
  exe="$PWD/build-bench/bin/kovrix-codex-plugin-installer"
fi

cc -O2 -o "$work/bare_version" bench/start_up/bare_version.c
cc -O2 -o "$work/spawn" bench/start_up/spawn.c
python3 bench/start_up/measure.py "$work/spawn" "$exe" "$work/bare_version" "$runs"
