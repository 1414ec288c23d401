#!/usr/bin/env bash
# The whole install command on a 30 MiB content release over loopback, as a caller of the
# command line meets it: process start, the shipped bundle's proof, download, verify, unpack
# into the cache, activate, and the preparation of the Codex target. Against curl + sha256sum +
# tar xzf of the same archive from the same server, alternating in the same run. The release
# install alone (download, verify, unpack, activate), as the window runs it, is measured by
# content_install_bench; this script shows what the command adds around it.
#
#   bench/content_install.sh [build folder] [runs]
#
# The build folder (default build-endpoint-rel, an optimised build without sanitizers) must
# hold the loopback installer, kovrix-bundle and kovrix-release. Each run uses a fresh home.
# Besides the full install it times the parts that are not the download: a check (process
# start, shipped bundle, status read, feed manifest) and a status read with the release active
# (the cached release verified again: archive digest and signature, every bundle file).
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$src/build-endpoint-rel}")"
runs="${2:-7}"
exe="$build/bin/kovrix-codex-plugin-installer-loopback"
keys="$src/tests/endpoint/keys"
port="$(sed -n 's/^KOVRIX_LOOPBACK_PORT:STRING=//p' "$build/CMakeCache.txt")"
origin="https://127.0.0.1:$port"
for tool in "$exe" "$build/bin/kovrix-bundle" "$build/bin/kovrix-release"; do
  [[ -x "$tool" ]] || { echo "missing $tool" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kovrix-content-bench-XXXXXX")"
server=""
cleanup() {
  if [[ -n "$server" ]]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The sample plugin at 2.4.0 with eight incompressible files of 3.75 MiB: a 30 MiB archive,
# within the limits of 4 MiB a file, 512 entries and 32 MiB an archive.
cp -r "$src/plugin" "$work/plugin"
sed -i 's/"plugin_version": *"[^"]*"/"plugin_version": "2.4.0"/' "$work/plugin/bundle-source.json"
assets="$work/plugin/plugins/kovrix/skills/kovrix-knowledge/assets"
mkdir -p "$assets"
for i in 1 2 3 4 5 6 7 8; do
  head -c $((3840 * 1024)) /dev/urandom >"$assets/blob-$i.bin"
done
"$build/bin/kovrix-bundle" build "$work/plugin" "$work/bundle" >/dev/null
"$build/bin/kovrix-release" content --bundle "$work/bundle" --key "$keys/content-signing.pem" \
  --out "$work/webroot/codex-plugin-content" --origin "$origin" >/dev/null
archive="$(ls "$work/webroot/codex-plugin-content/"*.tar.gz)"
url="$origin/codex-plugin-content/$(basename "$archive")"
archive_bytes="$(stat -c %s "$archive")"

# The port is fixed and other test runs may hold it for a while: wait for it (up to five
# minutes), and make sure the server answering is this one.
echo "$work" >"$work/webroot/bench-probe"
ours() { [[ "$(curl -sf --cacert "$keys/ca.pem" "$origin/bench-probe" || true)" == "$work" ]]; }
for _ in $(seq 300); do
  "$src/tests/endpoint/serve" "$work/webroot" "$port" "$work/server" >"$work/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    ours && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  ours && break
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  grep -q "Address already in use" "$work/serve.out" || { cat "$work/serve.out" >&2; exit 1; }
  sleep 1
done
[[ -n "$server" ]] || { echo "the port $port stayed taken" >&2; exit 1; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Runs the installer on a fresh (or the given) home with no URL handler and no session bus.
installer() {
  local home="$1"
  shift
  mkdir -p "$home/empty"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_DIRS="$home/empty" XDG_CONFIG_DIRS="$home/empty" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$exe" invoke "$@"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -a t_install t_plain t_check t_status
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  home="$work/home-$run"
  start=$(now_ms)
  installer "$home" check_plugin_content_update >/dev/null
  t_check+=($(($(now_ms) - start)))

  start=$(now_ms)
  installer "$home" install_plugin_content_update '{"allowModified":false}' >"$work/answer.json"
  t_install+=($(($(now_ms) - start)))
  grep -q '"pluginVersion":"2.4.0"' "$work/answer.json" || { cat "$work/answer.json"; exit 1; }

  start=$(now_ms)
  installer "$home" get_status >/dev/null
  t_status+=($(($(now_ms) - start)))

  plain="$work/plain-$run"
  mkdir -p "$plain/x"
  start=$(now_ms)
  curl -sSf --cacert "$keys/ca.pem" -o "$plain/a.tar.gz" "$url"
  sha256sum "$plain/a.tar.gz" >/dev/null
  tar xzf "$plain/a.tar.gz" -C "$plain/x"
  t_plain+=($(($(now_ms) - start)))
  rm -rf "$home" "$plain"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

install_ms=$(printf '%s\n' "${t_install[@]}" | median)
plain_ms=$(printf '%s\n' "${t_plain[@]}" | median)
check_ms=$(printf '%s\n' "${t_check[@]}" | median)
status_ms=$(printf '%s\n' "${t_status[@]}" | median)
echo "archive: $archive_bytes bytes; runs: $runs; cores: $(nproc)"
echo "load average before: $load_before; after: $load_after"
echo "install (all runs, ms):          ${t_install[*]}"
echo "curl+sha256sum+tar (all runs, ms): ${t_plain[*]}"
echo "median install:                  $install_ms ms"
echo "median curl+sha256sum+tar xzf:   $plain_ms ms"
echo "median check (no download):      $check_ms ms"
echo "median status, release active:   $status_ms ms"
awk -v a="$install_ms" -v b="$plain_ms" 'BEGIN { printf "ratio install / plain: %.2f\n", a / b }'
