#!/usr/bin/env python3
"""Wall time of Velmora_Calibration under the two schedules, measured in one run.

    bench/schedules.py [--build DIR] [--rows M] [-n N] [-p P] [--procs 1,2,4,8] [--repeats K]

The problem has uneven rows: raw scale (E|x|^2 = 1, far from the solver's
2/n), p = 2.5 n probes (few enough that some rows are hard), solved with
--normalize --tries 4, so the kept tries take from under a thousand to
t_max = 3000 sweeps and a row that needs all four tries costs ten times the
median. Every process count runs both schedules, interleaved, the fastest
of --repeats runs kept (noise only ever adds time). Speed-up and efficiency
are against the faster 1-process run (on one process both schedules do the
same work); each job's result must be
byte-identical to the others'. A second problem of equal rows (eps = 0, a
fixed number of sweeps) shows what handing rows out one at a time costs in
messages. The load average before and after is printed: on a shared machine
efficiency needs as many idle cores as processes.
"""
import argparse
import hashlib
import math
import os
import platform
import statistics
import subprocess
import tempfile
import time


def mpirun(np):
    cmd = ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(np)]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd


def run(b, d, np, schedule, args):
    t0 = time.perf_counter()
    subprocess.run(mpirun(np) + [f"{b}/calibration/Velmora_Calibration", "0", "--seed", "1",
                                 "--schedule", schedule, *args],
                   cwd=d, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    with open(os.path.join(d, "output0.txt"), "rb") as f:
        return t, hashlib.sha256(f.read()).hexdigest()


def table(b, d, procs, repeats, args):
    times, digests = {}, set()
    for _ in range(repeats):
        for np in procs:
            for schedule in ("static", "dynamic"):
                t, h = run(b, d, np, schedule, args)
                digests.add(h)
                key = (np, schedule)
                times[key] = min(times.get(key, float("inf")), t)
    return times, digests


def model(costs, np):
    """Makespans of the two schedules on np idle cores, a row costing its sweeps."""
    m = len(costs)
    avg = m / np
    ends = [int(math.floor((k + 1) * avg + 0.5)) for k in range(np - 1)] + [m]
    starts = [0] + ends[:-1]
    static = max(sum(costs[a:b]) for a, b in zip(starts, ends))
    free = [0] * np  # when each process is free again; rows go out in order
    for c in costs:
        k = free.index(min(free))
        free[k] += c
    return static, max(free)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--rows", type=int, default=112)
    ap.add_argument("-n", type=int, default=64)
    ap.add_argument("-p", type=int, default=0, help="probes per row (default 2.5 n)")
    ap.add_argument("--procs", default="1,2,4,8")
    ap.add_argument("--repeats", type=int, default=1)
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    procs = [int(x) for x in a.procs.split(",")]
    p = a.p or (5 * a.n) // 2

    print(f"Machine: {platform.machine()}, {os.cpu_count()} CPUs visible, {platform.platform()}")
    print(f"load average before: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory(prefix="velmora-sched-") as d:
        subprocess.run([f"{b}/tools/Velmora_Simulate", "0", "--layout", "calibration",
                        "-m", str(a.rows), "-n", str(a.n), "-p", str(p), "--energy", "1",
                        "--seed", "7"],
                       cwd=d, check=True, stdout=subprocess.DEVNULL)
        args = ["--normalize", "--tries", "4", "--report"]
        times, digests = table(b, d, procs, a.repeats, args)
        with open(os.path.join(d, "report0.txt")) as f:
            lines = [l.split("\t") for l in f.read().splitlines()[1:]]
        sweeps = [int(l[2]) for l in lines]
        tries = [int(l[3]) for l in lines]
        work = sorted(s if t == 1 else 3000 * (t - 1) + s for s, t in zip(sweeps, tries))
        print(f"\n{a.rows} rows, n = {a.n}, p = {p}, raw scale, --normalize --tries 4: "
              f"kept try's sweeps {min(sweeps)} .. {max(sweeps)} (median "
              f"{statistics.median(sweeps):.0f}), {sum(t > 1 for t in tries)} rows needed more "
              f"than one try; sweeps of all tries, earlier ones counted at t_max, {work[0]} .. {work[-1]} (median "
              f"{statistics.median(work):.0f}); results identical across all jobs: "
              f"{len(digests) == 1}\n")
        print("| processes | static | dynamic | static speed-up | dynamic speed-up "
              "| static eff. | dynamic eff. | dynamic / static speed |")
        print("|---|---|---|---|---|---|---|---|")
        # On one process both schedules do the same work: the faster is the baseline of both.
        t1 = min(times[(procs[0], "static")], times[(procs[0], "dynamic")]) * procs[0]
        for np in procs:
            ts, td = times[(np, "static")], times[(np, "dynamic")]
            print(f"| {np} | {ts:.2f} s | {td:.2f} s | {t1 / ts:.2f} | {t1 / td:.2f} "
                  f"| {t1 / ts / np:.2f} | {t1 / td / np:.2f} | {ts / td:.2f} |")

        # The rows' sweeps as their cost on idle cores: what the schedules can reach
        # without the machine's other load.
        costs = [s if t == 1 else 3000 * (t - 1) + s for s, t in zip(sweeps, tries)]
        print("\nModel, each row costing its sweeps (earlier tries at t_max), on idle cores:\n")
        print("| processes | static efficiency | dynamic efficiency | dynamic / static speed |")
        print("|---|---|---|---|")
        for np in procs:
            st, dy = model(costs, np)
            print(f"| {np} | {sum(costs) / st / np:.2f} | {sum(costs) / dy / np:.2f} | {st / dy:.2f} |")

        # Equal rows: any difference between the schedules is the messages' cost.
        subprocess.run([f"{b}/tools/Velmora_Simulate", "0", "--layout", "calibration",
                        "-m", "64", "-n", "64", "--t-max", "300", "--eps", "0", "--seed", "5"],
                       cwd=d, check=True, stdout=subprocess.DEVNULL)
        np = min(4, max(procs))
        eq, _ = table(b, d, [np], max(2, a.repeats), [])
        ts, td = eq[(np, "static")], eq[(np, "dynamic")]
        print(f"\nEqual rows (64 rows, n = 64, 300 sweeps each) on {np} processes: static "
              f"{ts:.2f} s, dynamic {td:.2f} s, dynamic / static time {td / ts:.3f}")
    print(f"load average after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
