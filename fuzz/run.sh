#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds (default 60).
# libc++ because the C++23 library parts we use are not usable from clang with libstdc++ 12.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DKOVRIX_SANITIZE=ON -DKOVRIX_FUZZ=ON >/dev/null
targets=(release_manifest url base64 signature_file tar_reader semver rfc3339 installer_release
  state_readers)
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/fuzz/corpus/$t" build-fuzz/fuzz/findings
  # A finding stops the target with a failing status and leaves the input under findings/.
  "build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="build-fuzz/fuzz/findings/$t-" "build-fuzz/fuzz/corpus/$t" "fuzz/seeds/$t"
done
