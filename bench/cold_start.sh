#!/usr/bin/env bash
# Cold start of the window: process start to the page's first answered command, against a bare
# WebKitGTK window loading one local page, measured alternately in the same run; with the peak
# memory of each program's own process and web process. Not a test: it reports, it asserts
# nothing. Usage: bench/cold_start.sh [RUNS]  (builds an optimised executable in build-bench/;
# KOVRIX_EXE=path uses that one instead; KOVRIX_JOBS=N builds with N jobs). Starts a private X
# server when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

exe="${KOVRIX_EXE:-}"
if [ -z "$exe" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKOVRIX_TESTS=OFF >/dev/null
  cmake --build build-bench -j"${KOVRIX_JOBS:-$(nproc)}" --target kovrix-codex-plugin-installer >/dev/null
  exe="$PWD/build-bench/bin/kovrix-codex-plugin-installer"
fi

# shellcheck disable=SC2046
cc -O2 -o "$work/bare_window" bench/cold_start/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
cp bench/cold_start/page.html bench/cold_start/page.js "$work/"

if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&3
  read -r display <&3
  export DISPLAY=":$display"
fi

python3 bench/cold_start/measure.py "$exe" "$work/bare_window" "$work/page.html" "$runs"
