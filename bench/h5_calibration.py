#!/usr/bin/env python3
"""Velmora_Calibration on 4 processes, text against HDF5: every rank's peak
memory (resident set, from /usr/bin/time) and the job's wall time.

    bench/h5_calibration.py [--build DIR] [--rows M] [-n N] [-p P] [--t-max T] [--repeats K]

The problem is made large in y and cheap to solve (eps = 0 and a few sweeps a
row), so that reading and holding the magnitudes show: with the defaults y
holds 8.4 million magnitudes (64 MiB as doubles; a 0.17 GB text file). The
text job's master holds all of y and the whole m x n estimate; the HDF5 job's
master its own block of both and the pattern. The runs alternate, the fastest
of --repeats kept for the time and the largest peak for the memory; the two
results must hold the same entries (the HDF5 one converted to text).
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


def run(b, d, fmt, args):
    # Each rank under /usr/bin/time, its peak resident set in kB into mem.<rank>.
    wrapped = ["sh", "-c", 'exec /usr/bin/time -f %M -o mem.$OMPI_COMM_WORLD_RANK "$@"', "sh",
               f"{b}/calibration/Velmora_Calibration", "0", "--seed", "1", "--residual-tol", "1e3",
               "--format", fmt]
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
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([f"{b}/tools/Velmora_Simulate", "0", "--layout", "calibration", "-m",
                        str(a.rows), "-n", str(a.n), "-p", str(a.p), "--t-max", str(a.t_max),
                        "--eps", "0", "--seed", "2"], cwd=d, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([f"{b}/tools/Velmora_Convert", "problem", "--layout", "calibration",
                        "input0.txt", "input0.h5"], cwd=d, check=True)
        sizes = {f: os.path.getsize(os.path.join(d, f"input0.{f}")) for f in ("txt", "h5")}
        best = {"text": (float("inf"), [0] * 4), "h5": (float("inf"), [0] * 4)}
        for _ in range(a.repeats):
            for fmt in ("text", "h5"):
                wall, mem = run(b, d, fmt, [])
                best[fmt] = (min(best[fmt][0], wall), [max(u, v) for u, v in zip(best[fmt][1], mem)])
        subprocess.run([f"{b}/tools/Velmora_Convert", "result", "output0.h5", "h5.txt"], cwd=d,
                       check=True)
        same = digest(os.path.join(d, "output0.txt")) == digest(os.path.join(d, "h5.txt"))

    m, n, p = a.rows, a.n, a.p
    block = -(-m // 4)
    own = block * (16 * n + 8 * p)
    pattern = 4 * (n + 1 + p * n)  # at most: every entry a one
    print(f"m = {m}, n = {n}, p = {p}: y {m * p * 8 / MIB:.1f} MiB, estimate {m * n * 16 / MIB:.1f} MiB;"
          f" input0.txt {sizes['txt'] / 1e6:.0f} MB, input0.h5 {sizes['h5'] / 1e6:.0f} MB;"
          f" load {os.getloadavg()[0]:.1f}")
    print("| format | wall time (fastest) | ratio | master peak | workers' peak (largest) |")
    print("|---|---|---|---|---|")
    for fmt in ("text", "h5"):
        wall, mem = best[fmt]
        print(f"| {fmt} | {wall:.2f} s | {wall / best['text'][0]:.3f} | {mem[0] / MIB:.1f} MiB |"
              f" {max(mem[1:]) / MIB:.1f} MiB |")
    print(f"HDF5 master target, own block {own / MIB:.1f} MiB + pattern {pattern / MIB:.2f} MiB"
          f" + 64 MiB = {(own + pattern) / MIB + 64:.1f} MiB: "
          f"{'met' if best['h5'][1][0] <= own + pattern + 64 * MIB else 'NOT met'}")
    print("results identical:", same)


if __name__ == "__main__":
    main()
