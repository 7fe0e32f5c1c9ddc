#!/usr/bin/env python3
"""Samples the resident memory of a running MPI job's ranks from outside.

    node_memory_sample.py NAME -- COMMAND...

Starts COMMAND (an mpirun line), and every 50 ms reads
/proc/<pid>/smaps_rollup of every process named NAME under it. Prints, in
MiB, the largest sum over the ranks of Anonymous (each rank's own pages, its
RssAnon) and of Pss_Shmem (a shared page counted once over the ranks that map
it), taken at the same instant: over the whole run ("setup"), and over the
solve, from 1 s after the shared pages reached their largest sum (the ranks
free their own copies of a pattern within milliseconds of sharing it).
"""
import os
import subprocess
import sys
import time


def children(pid):
    out = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(k) for k in f.read().split()]
    except OSError:
        return out
    for k in kids:
        out.append(k)
        out.extend(children(k))
    return out


def rollup(pid):
    v = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[0].endswith(":"):
                    v[parts[0][:-1]] = int(parts[1])
    except OSError:
        return None
    return v


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def main():
    name, cmd = sys.argv[1], sys.argv[sys.argv.index("--") + 1:]
    job = subprocess.Popen(cmd)
    best = (0, 0)
    samples = []
    seen = set()
    while job.poll() is None:
        anon = shmem = 0
        for pid in children(job.pid):
            if name_of(pid) != name[:15]:
                continue
            r = rollup(pid)
            if r is None:
                continue
            seen.add(pid)
            anon += r.get("Anonymous", 0)
            shmem += r.get("Pss_Shmem", 0)
        samples.append((time.monotonic(), anon, shmem))
        if anon + shmem > best[0] + best[1]:
            best = (anon, shmem)
        time.sleep(0.05)
    top = max((s for _, _, s in samples), default=0)
    at = next((t for t, _, s in samples if s >= 0.99 * top), 0.0)
    solve = max(((a, s) for t, a, s in samples if t >= at + 1.0), key=sum, default=(0, 0))
    mib = 1024.0
    print(f"ranks {len(seen)} (exit {job.returncode})")
    for what, (a, s) in (("setup", best), ("solve", solve)):
        print(f"{what}: sum RssAnon {a / mib:.1f} MiB  sum Pss_Shmem {s / mib:.1f} MiB  total {(a + s) / mib:.1f} MiB")
    return job.returncode


if __name__ == "__main__":
    sys.exit(main())
