#!/usr/bin/env python3
"""Velmora_Calibration on 4 processes, text against HDF5: every rank's peak
memory (resident set, from /usr/bin/time) and the job's wall time, in the
default schedule, with --schedule dynamic and with --checkpoint.

    bench/h5_calibration.py [--build DIR] [--rows M] [-n N] [-p P] [--t-max T] [--repeats K]
                            [--modes default,dynamic,checkpoint,progress]

The problem is made large in y and cheap to solve (eps = 0 and a few sweeps a
row), so that reading and holding the magnitudes show: with the defaults y
holds 8.4 million magnitudes (64 MiB as doubles; a 0.17 GB text file). The
text job's master holds all of y and the whole m x n estimate; the HDF5 job's
master its own rows of both and the pattern, in every schedule (under
--schedule dynamic the rows it solves itself; the target is taken with a
quarter of the rows, which it does not exceed). The runs alternate, the
fastest of --repeats kept for the time and the largest peak for the memory;
the results of every run must hold the same entries (the HDF5 ones converted
to text). Under --schedule dynamic every rank reads each row it takes on its
own, so the dynamic HDF5 run against the static one shows what the reads a
row cost.
"""
import argparse
import hashlib
import os
import subprocess
import tempfile
import time

MIB = 1024 * 1024


def mpirun(np):
    cmd = ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(np)]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd


MODES = {"default": [], "dynamic": ["--schedule", "dynamic"], "checkpoint": ["--checkpoint"],
         "progress": ["--progress"]}


def run(b, d, fmt, args):
    # Each rank under /usr/bin/time, its peak resident set in kB into mem.<rank>.
    wrapped = ["sh", "-c", 'exec /usr/bin/time -f %M -o mem.$OMPI_COMM_WORLD_RANK "$@"', "sh",
               f"{b}/calibration/Velmora_Calibration", "0", "--seed", "1", "--residual-tol", "1e3",
               "--format", fmt] + args
    t0 = time.perf_counter()
    subprocess.run(mpirun(4) + wrapped, cwd=d, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    mem = [int(open(os.path.join(d, f"mem.{k}")).read().split()[-1]) * 1024 for k in range(4)]
    return wall, mem


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rows", type=int, default=16384)
    ap.add_argument("-n", type=int, default=64)
    ap.add_argument("-p", type=int, default=512)
    ap.add_argument("--t-max", type=int, default=2)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--modes", default="default,dynamic,checkpoint")
    a = ap.parse_args()
    modes = a.modes.split(",")
    b = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([f"{b}/tools/Velmora_Simulate", "0", "--layout", "calibration", "-m",
                        str(a.rows), "-n", str(a.n), "-p", str(a.p), "--t-max", str(a.t_max),
                        "--eps", "0", "--seed", "2"], cwd=d, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([f"{b}/tools/Velmora_Convert", "problem", "--layout", "calibration",
                        "input0.txt", "input0.h5"], cwd=d, check=True)
        sizes = {f: os.path.getsize(os.path.join(d, f"input0.{f}")) for f in ("txt", "h5")}
        keys = [(mode, fmt) for mode in modes for fmt in ("text", "h5")]
        best = {k: (float("inf"), [0] * 4) for k in keys}
        results = set()
        for _ in range(a.repeats):
            for mode, fmt in keys:
                wall, mem = run(b, d, fmt, MODES[mode])
                k = (mode, fmt)
                best[k] = (min(best[k][0], wall), [max(u, v) for u, v in zip(best[k][1], mem)])
                if fmt == "h5":
                    subprocess.run([f"{b}/tools/Velmora_Convert", "result", "output0.h5", "h5.txt"],
                                   cwd=d, check=True)
                    results.add(digest(os.path.join(d, "h5.txt")))
                else:
                    results.add(digest(os.path.join(d, "output0.txt")))
        same = len(results) == 1

    m, n, p = a.rows, a.n, a.p
    block = -(-m // 4)
    own = block * (16 * n + 8 * p)
    pattern = 4 * (n + 1 + p * n)  # at most: every entry a one
    print(f"m = {m}, n = {n}, p = {p}: y {m * p * 8 / MIB:.1f} MiB, estimate {m * n * 16 / MIB:.1f} MiB;"
          f" input0.txt {sizes['txt'] / 1e6:.0f} MB, input0.h5 {sizes['h5'] / 1e6:.0f} MB;"
          f" load {os.getloadavg()[0]:.1f}")
    target = own + pattern + 64 * MIB
    print("| schedule | format | wall time (fastest) | h5/text | master peak | workers' peak (largest) |")
    print("|---|---|---|---|---|---|")
    for mode, fmt in keys:
        wall, mem = best[(mode, fmt)]
        print(f"| {mode} | {fmt} | {wall:.2f} s | {wall / best[(mode, 'text')][0]:.3f} |"
              f" {mem[0] / MIB:.1f} MiB{'' if fmt == 'text' else (' (met)' if mem[0] <= target else ' (NOT met)')} |"
              f" {max(mem[1:]) / MIB:.1f} MiB |")
    print(f"HDF5 master target: own rows {own / MIB:.1f} MiB + pattern {pattern / MIB:.2f} MiB"
          f" + 64 MiB = {target / MIB:.1f} MiB")
    if "default" in modes and "dynamic" in modes:
        print(f"dynamic/default wall time: text {best[('dynamic', 'text')][0] / best[('default', 'text')][0]:.3f},"
              f" h5 {best[('dynamic', 'h5')][0] / best[('default', 'h5')][0]:.3f}")
    print("results identical:", same)


if __name__ == "__main__":
    main()
