"""Prepare against dpkg, status against cat | sha256sum, alternating, whole process each.

Each round prepares a fresh home and installs the package into a fresh folder (both on the
same file system, in the work folder), then reads the status of the prepared target and hashes
the same bytes the command reads. Timed by the spawner of the start-up benchmark."""
import os
import shutil
import statistics
import subprocess
import sys


def timed(spawn, argv, env=None):
    done = subprocess.run([spawn] + argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed with status {done.returncode}: {done.stderr}")
    return int(done.stdout.split()[0]) / 1e6


# The calls that touch the disk, as `strace -c` names them.
TRACED = ("fsync", "fdatasync", "sync_file_range", "mkdir", "mkdirat", "rename", "renameat",
          "renameat2", "openat", "openat2", "read", "pread64", "write", "unlinkat", "total")


def syscall_counts(argv, env, out):
    """Runs argv once under `strace -f -c` and answers the number of calls by name."""
    subprocess.run(["strace", "-f", "-c", "-o", out, "--"] + argv, env=env, check=True,
                   capture_output=True)
    counts = {}
    with open(out) as table:
        for line in table:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] name
            if len(fields) >= 5 and fields[-1] in TRACED:
                counts[fields[-1]] = int(fields[3])
    return counts


def fresh_admin(root):
    admin = os.path.join(root, "admin")
    for sub in ("updates", "info", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    open(os.path.join(admin, "status"), "w").close()
    return admin


def dpkg_install(instdir, deb):
    """dpkg installing the package into the fresh folder instdir, with its own database there."""
    admin = fresh_admin(instdir)
    # --refuse-unsafe-io: a system's dpkg.cfg may say force-unsafe-io (container images do),
    # and then dpkg flushes nothing.
    return ["/usr/bin/dpkg", "--refuse-unsafe-io", f"--instdir={instdir}", f"--admindir={admin}",
            "--force-not-root", "--force-script-chrootless", "--no-triggers", "--install", deb]


def main():
    work, exe, bundle, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    spawn = os.path.join(work, "spawn")
    deb = os.path.join(work, "bundle.deb")
    consent = '{"allowModified": false, "allowDowngrade": false}'
    times = {name: [] for name in ("prepare", "dpkg", "status", "hash")}

    for run in range(runs + 1):  # the first round warms the page cache and is not counted
        home = os.path.join(work, f"home-{run}")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        prepare = timed(spawn, [exe, "invoke", "prepare_plugin", consent], env)

        instdir = os.path.join(work, f"dpkg-{run}")
        os.makedirs(instdir)
        dpkg = timed(spawn, dpkg_install(instdir, deb))

        status = timed(spawn, [exe, "invoke", "get_status"], env)
        marketplace = subprocess.run([exe, "invoke", "get_status"], env=env, check=True,
                                     capture_output=True, text=True).stdout
        target = marketplace.split('"marketplacePath":"', 1)[1].split('"', 1)[0]
        target = os.path.dirname(os.path.dirname(os.path.dirname(target)))
        listed = sorted(
            os.path.relpath(os.path.join(folder, name), bundle)
            for folder, _, names in os.walk(bundle) for name in names)
        paths = [os.path.join(bundle, rel) for rel in listed]
        paths += [os.path.join(target, rel) for rel in listed]
        with open(os.path.join(work, "paths"), "w") as out:
            out.write("\0".join(paths))
        hashed = timed(spawn, ["/bin/sh", "-c",
                               f"xargs -0 cat < '{work}/paths' | sha256sum >/dev/null"])
        if run > 0:
            for name, value in zip(times, (prepare, dpkg, status, hashed)):
                times[name].append(value)
        shutil.rmtree(home)
        shutil.rmtree(instdir)

    if os.environ.get("KOVRIX_BENCH_STRACE"):
        home = os.path.join(work, "home-strace")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        traced = syscall_counts([exe, "invoke", "prepare_plugin", consent], env,
                                os.path.join(work, "strace-prepare"))
        instdir = os.path.join(work, "dpkg-strace")
        os.makedirs(instdir)
        yardstick = syscall_counts(dpkg_install(instdir, deb), None,
                                   os.path.join(work, "strace-dpkg"))
        print(f"{'system call (one run, strace -f -c)':36} {'prepare':>8} {'dpkg':>8}")
        for name in TRACED:
            if name in traced or name in yardstick:
                print(f"{name:36} {traced.get(name, 0):8} {yardstick.get(name, 0):8}")
        print()

    def median(name):
        return statistics.median(times[name])

    print(f"{runs} alternating rounds; whole process, spawn to exit; {len(listed)} files")
    print(f"{'measure':34} {'median ms':>10} {'min ms':>8}")
    for name, label in (("prepare", "invoke prepare_plugin (fresh)"),
                        ("dpkg", "dpkg --instdir --install"),
                        ("status", "invoke get_status"),
                        ("hash", "cat | sha256sum (bundle + target)")):
        print(f"{label:34} {median(name):10.1f} {min(times[name]):8.1f}")
    print(f"\nprepare / dpkg: {median('prepare') / median('dpkg'):.2f}x  (goal <= 1.0x)")
    print(f"status / hash:  {median('status') / median('hash'):.2f}x  (goal <= 1.2x)")


main()
