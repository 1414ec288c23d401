#!/usr/bin/env bash
# Prepare and status of a large bundle, whole process, each beside its yardstick in the same run:
#   - `invoke prepare_plugin` on a fresh home against `dpkg --instdir` installing a package of
#     the same files into a fresh folder (dpkg, with its safe I/O, flushes every file before it
#     renames it, as prepare does);
#   - `invoke get_status` of the prepared target against `cat` of every bundle file and every
#     installed file piped through `sha256sum` (the command proves the shipped bundle and hashes
#     every installed file).
# Rounds alternate the programs. Not a test: it reports, it asserts nothing.
#
#   bench/prepare_status.sh [RUNS] [FILES] [MIB] [FOLDERS]
#
# The bundle: the sample plugin with FILES (default 400) random files adding up to about MIB
# (default 23) MiB in one skill, spread over FOLDERS (default 1) nested folders the way a real
# skill tree nests them: each folder inside an earlier one, three to a parent, the files dealt
# out in turn. KOVRIX_BENCH_STRACE=1 adds one more round of each program under `strace -f -c`
# and prints the counts of the calls that touch the disk. Builds an optimised installer and
# the bundle tool in build-bench/ (KOVRIX_BUILD=folder uses an existing build with both; JOBS
# sets the build's parallelism, all cores by default).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-7}"
files="${2:-400}"
mib="${3:-23}"
folders="${4:-1}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kovrix-prepare-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

build="${KOVRIX_BUILD:-}"
if [ -z "$build" ]; then
  build="$src/build-bench"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVRIX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target kovrix-codex-plugin-installer kovrix-bundle >/dev/null
fi
exe_name=kovrix-codex-plugin-installer
share_name=kovrix-codex-plugin-installer

# An installed tree of its own whose shipped bundle is the large one: the executable finds its
# resources beside itself.
cp -r "$src/plugin" "$work/plugin"
assets="$work/plugin/plugins/kovrix/skills/kovrix-knowledge/assets"
folder=("$assets")
for ((k = 1; k < folders; k++)); do
  folder[k]="${folder[(k - 1) / 3]}/part-$k"
done
mkdir -p "${folder[@]}"
bytes_each=$((mib * 1024 * 1024 / files))
for i in $(seq -w 1 "$files"); do
  # Sizes from a quarter to seven quarters of the mean, as a real bundle's are uneven.
  head -c $((bytes_each / 4 + (10#$i * 7919) % (bytes_each * 3 / 2))) /dev/urandom \
    >"${folder[10#$i % folders]}/data-$i.bin"
done
mkdir -p "$work/tree/bin" "$work/tree/share"
cp "$build/bin/$exe_name" "$work/tree/bin/"
"$build/bin/kovrix-bundle" build "$work/plugin" "$work/tree/share/$share_name" >/dev/null
bundle="$work/tree/share/$share_name/plugin-bundle"

# The package: the bundle's files under the folder prepare writes them to.
mkdir -p "$work/deb/DEBIAN" "$work/deb/marketplace"
cp -r "$bundle/." "$work/deb/marketplace/"
cat >"$work/deb/DEBIAN/control" <<EOF
Package: kovrix-bench-bundle
Version: 1.0
Architecture: all
Maintainer: bench <bench@localhost>
Description: the benchmark's bundle files
EOF
dpkg-deb --build -Znone "$work/deb" "$work/bundle.deb" >/dev/null

cc -O2 -o "$work/spawn" "$src/bench/start_up/spawn.c"
python3 "$src/bench/prepare_status.py" "$work" "$work/tree/bin/$exe_name" "$bundle" "$runs"
