"""Start-up of the installer's command line against a bare C program, run alternately.

Each round starts every program once, in turn, through a small C spawner (spawn.c) that times
the whole process (spawn to reaped exit) and reads its peak resident memory from the kernel's
accounting. The installer's commands run on a temporary home where both targets have been
prepared first, so that their statuses have files to read."""
import os
import statistics
import subprocess
import sys
import tempfile


def run(spawn, argv, env):
    """Wall time in ms and peak RSS in KiB of one whole process, as the spawner measures them."""
    done = subprocess.run([spawn] + argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed with status {done.returncode}: {done.stderr}")
    nanoseconds, peak = done.stdout.split()
    return int(nanoseconds) / 1e6, int(peak)


def shared_libraries(argv, env):
    listing = subprocess.run(argv[:1], env=dict(env, LD_TRACE_LOADED_OBJECTS="1"),
                             capture_output=True, text=True, check=True).stdout
    return sum(1 for line in listing.splitlines() if ".so" in line)


def main():
    spawn, exe, bare, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with tempfile.TemporaryDirectory(prefix="kovrix-start-up-") as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data")
        consent = '{"allowModified": false, "allowDowngrade": false}'
        for command in ("prepare_plugin", "prepare_claude_folder"):
            subprocess.run([exe, "invoke", command, consent], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        programs = [
            ("bare C --version", [bare, "--version"]),
            ("installer --version", [exe, "--version"]),
            ("installer invoke get_claude_status", [exe, "invoke", "get_claude_status"]),
            ("installer invoke sync_bundle_after_update",
             [exe, "invoke", "sync_bundle_after_update"]),
        ]
        for _, argv in programs:  # warm the page cache
            run(spawn, argv, env)
        times = {name: [] for name, _ in programs}
        peaks = {name: [] for name, _ in programs}
        for _ in range(runs):
            for name, argv in programs:
                elapsed, peak = run(spawn, argv, env)
                times[name].append(elapsed)
                peaks[name].append(peak)

        yardstick = statistics.median(times[programs[0][0]])
        print(f"{runs} alternating rounds; whole process, spawn to exit\n")
        print(f"{'program':44} {'median ms':>10} {'min ms':>8} {'x bare':>7} {'peak MiB':>9}"
              f" {'libs':>5}")
        for name, argv in programs:
            median = statistics.median(times[name])
            print(f"{name:44} {median:10.2f} {min(times[name]):8.2f} {median / yardstick:7.1f}"
                  f" {max(peaks[name]) / 1024:9.1f} {shared_libraries(argv, env):5d}")


main()
