"""Cold start of the installer's window against a bare WebKitGTK window, run alternately.

Each run starts the program on a fresh temporary home and times process start to the first
answer the native side gives the page; then it reads the peak resident memory (VmHWM) of the
program's own process and of its web content process, after the page has settled."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_SECONDS = 3.0
LIMIT_SECONDS = 120.0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, stack = [], [pid]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            match = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
        return int(match.group(1)) if match else 0
    except OSError:
        return 0


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def run_once(argv, marker):
    with tempfile.TemporaryDirectory(prefix="kovrix-cold-", ignore_cleanup_errors=True) as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data",
                   XDG_CONFIG_HOME=f"{home}/config", XDG_CACHE_HOME=f"{home}/cache",
                   G_MESSAGES_DEBUG="kovrix-bridge")
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        try:
            answered = None
            for line in proc.stdout:
                if marker.search(line):
                    answered = time.monotonic() - start
                    break
                if time.monotonic() - start > LIMIT_SECONDS:
                    break
            if answered is None:
                raise RuntimeError(f"{argv[0]} never answered its page")
            time.sleep(SETTLE_SECONDS)
            web = [p for p in descendants(proc.pid) if command_name(p).startswith("WebKitWebProces")]
            return answered, peak_kib(proc.pid), max((peak_kib(p) for p in web), default=0)
        finally:
            helpers = descendants(proc.pid)
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            # The helper processes end with their parent; let them go before the home is removed.
            end = time.monotonic() + 10
            while any(os.path.exists(f"/proc/{p}") for p in helpers) and time.monotonic() < end:
                time.sleep(0.05)


def main():
    installer, bare, page, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    programs = {
        "installer": ([installer], re.compile(r"kovrix-bridge-DEBUG.*(answered|refused)")),
        "bare WebKitGTK window": ([bare, f"file://{page}"], re.compile(r"^answered$")),
    }
    results = {name: [] for name in programs}
    loads = []
    for _ in range(runs):
        for name, (argv, marker) in programs.items():
            results[name].append(run_once(argv, marker))
        loads.append(os.getloadavg()[0])
    medians, web_peaks = {}, {}
    print(f"{runs} cold starts each, alternating; median (min-max)")
    for name, samples in results.items():
        times = [s[0] for s in samples]
        medians[name] = statistics.median(times)
        ui = statistics.median(s[1] for s in samples) / 1024
        web_peaks[name] = statistics.median(s[2] for s in samples) / 1024
        print(f"  {name:24} first answer {medians[name]:.3f} s ({min(times):.3f}-{max(times):.3f}); "
              f"peak RSS: own process {ui:.0f} MiB, web process {web_peaks[name]:.0f} MiB")
    bare = "bare WebKitGTK window"
    print(f"  first answer ratio {medians['installer'] / medians[bare]:.2f} (target at most 1.05); "
          f"web process peak ratio {web_peaks['installer'] / web_peaks[bare]:.2f} (target at most 1.10)")
    # The machine's load beside the figures: a busy machine stretches both programs unevenly.
    print(f"  load average during the runs (1 min): {min(loads):.1f}-{max(loads):.1f}")


if __name__ == "__main__":
    main()
