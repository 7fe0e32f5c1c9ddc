#!/usr/bin/env python3
"""Runs the speed benchmarks and prints one table of ratios, each measured
within one run (the machines are shared and noisy: compare ratios, not times).

    bench/run.py [--build DIR] [--quick] [--sections channel,sweep,io,program,scaling]

Rows: the channel against the GSL-based channel per argument regime; the
batched channel on every SIMD path against the scalar channel, per regime of
arguments recorded from a solve; sweeps on the best path against their channel
bound ((nnz + m) calls on the same solve's arguments) and against the scalar
sweep; reading a ~100 MB calibration problem against fscanf, writing a million
entries against fprintf (identical bytes); the calibration master's peak memory
against its arrays; a 64-row calibration (n = 1024, p = 4096, 100 sweeps) under
VELMORA_SIMD=scalar against the default; Velmora_Calibration's wall time on 1,
2 and 4 processes. --quick leaves out the two calibration timings.
"""
import argparse
import json
import os
import platform
import resource
import shutil
import subprocess
import tempfile
import time


def gbench(exe, extra=()):
    # The fastest of five repetitions: on a shared machine noise only ever adds time.
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_repetitions=5", *extra],
                         check=True, capture_output=True, text=True).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        best = res.setdefault(b["run_name"], {})
        for k, v in b.items():
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                best[k] = min(best.get(k, v), v)
    return res


def row(what, ratio, target, note=""):
    ok = "" if target is None else ("meets" if ratio <= target else "MISSES")
    t = "" if target is None else f"<= {target:g}"
    print(f"| {what} | {ratio:.3f} | {t} | {ok} {note} |")


def peak_rss_kib(cmd, cwd):
    # ru_maxrss of the children waited for so far only grows; measure in a fresh child.
    code = ("import resource,subprocess,sys;"
            "subprocess.run(sys.argv[2:], cwd=sys.argv[1], stdout=subprocess.DEVNULL, check=True);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run(["python3", "-c", code, cwd, *cmd], check=True,
                              capture_output=True, text=True).stdout)


def mpirun(np):
    cmd = ["mpirun", "--oversubscribe", "-np", str(np)]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--quick", action="store_true", help="skip the calibration timings")
    ap.add_argument("--sections", default="channel,sweep,io,program,scaling",
                    help="comma-separated parts to run (default: all)")
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    sections = set(a.sections.split(","))
    if a.quick:
        sections -= {"program", "scaling"}

    print(f"Machine: {platform.machine()}, {os.cpu_count()} CPUs visible, {platform.platform()}")
    print()
    print("| measurement | ratio | target | |")
    print("|---|---|---|---|")

    if "channel" in sections:
        ch = gbench(f"{b}/bench/bench_channel")
        names = {0: "phi < 3", 1: "3 <= phi < 30", 2: "30 <= phi < 1e8", 3: "mix seen in a solve"}
        for k, label in names.items():
            fast, ref = ch[f"channel/{k}"]["per_call"], ch[f"channel_gsl/{k}"]["per_call"]
            row(f"channel / GSL-based channel, {label}", fast / ref, 0.25,
                f"({fast * 1e9:.1f} ns vs {ref * 1e9:.1f} ns)")
        paths = sorted({name.split("/")[2] for name in ch if name.startswith("batch/")} - {"scalar"})
        recorded = {0: "phi <= 3", 1: "3 < phi <= 18", 2: "18 < phi", 3: "solve mix"}
        for path in sorted(paths, key=lambda p: -ch[f"batch/3/{p}"]["per_call"]):
            for k, label in recorded.items():
                if f"batch/{k}/{path}" not in ch:
                    print(f"| {path} channel / scalar channel, recorded, {label} | | | no such arguments recorded |")
                    continue
                vec, sca = ch[f"batch/{k}/{path}"]["per_call"], ch[f"batch/{k}/scalar"]["per_call"]
                row(f"{path} channel / scalar channel, recorded, {label}", vec / sca,
                    0.40 if path == "avx2" else None, f"({vec * 1e9:.1f} ns vs {sca * 1e9:.1f} ns)")
            for k, label in names.items():
                vec = ch[f"batch_synthetic/{k}/{path}"]["per_call"]
                sca = ch[f"batch_synthetic/{k}/scalar"]["per_call"]
                row(f"{path} channel / scalar channel, synthetic, {label}", vec / sca,
                    0.40 if path == "avx2" else None, f"({vec * 1e9:.1f} ns vs {sca * 1e9:.1f} ns)")

    if "sweep" in sections:
        sw = gbench(f"{b}/bench/bench_sweep")
        best = next(name.split("/")[2] for name in sw if name.startswith("sweep/256/")
                    and not name.endswith("/scalar"))
        for n in (256, 1024, 4096):
            m = 4 * n
            fast, slow = sw[f"sweep/{n}/{best}"], sw[f"sweep/{n}/scalar"]
            bound = sw[f"channel_on_solve_args/{n}/{best}"]["per_call"]
            row(f"{best} sweep / ((nnz + m) x {best} channel), n = {n}, m = {m}",
                fast["per_channel_call"] / bound, 1.6,
                f"({fast['per_sweep'] * 1e3:.2f} ms a sweep, {bound * 1e9:.1f} ns a call)")
            row(f"scalar sweep / ((nnz + m) x scalar channel), n = {n}, m = {m}",
                slow["per_channel_call"] / sw[f"channel_on_solve_args/{n}/scalar"]["per_call"], None,
                f"({slow['per_sweep'] * 1e3:.2f} ms a sweep)")
            row(f"{best} sweep / scalar sweep, n = {n}, m = {m}",
                fast["per_sweep"] / slow["per_sweep"], 0.5 if n >= 1024 else None)

    if "io" in sections:
        io = gbench(f"{b}/bench/bench_io")
        rd, rf = io["BM_ReadProblem/iterations:2"]["real_time"], io["BM_ReadProblemFscanf/iterations:1"]["real_time"]
        row("read ~100 MB problem / fscanf reader", rd / rf, 0.2, f"({rd:.0f} ms vs {rf:.0f} ms)")
        wr, wf = io["BM_WriteResult/iterations:3"]["real_time"], io["BM_WriteResultFprintf/iterations:2"]["real_time"]
        row("write 1e6 entries / fprintf, same bytes", wr / wf, 1 / 3, f"({wr:.0f} ms vs {wf:.0f} ms)")

        problem = os.path.join(tempfile.gettempdir(), "velmora-bench-io.txt")
        with tempfile.TemporaryDirectory(prefix="velmora-bench-") as d:
            # The ~100 MB problem with t_max = 0: reading, drawing and writing only.
            with open(problem) as src, open(os.path.join(d, "input0.txt"), "w") as dst:
                hdr = src.readline()
                m, n, p, nnz = map(int, hdr.split())
                s = src.readline().split()
                s[4] = "0"
                dst.write(hdr + " ".join(s) + "\n")
                shutil.copyfileobj(src, dst)
            big = peak_rss_kib([f"{b}/calibration/Velmora_Calibration"], d) * 1024
            with open(os.path.join(d, "input0.txt"), "w") as f:
                f.write("1 1 1 1 0.01 1 0 1 0 1e-8 0 0 1 0 1 0 1.0\n")
            tiny = peak_rss_kib([f"{b}/calibration/Velmora_Calibration"], d) * 1024
            arrays = 8 * m * p + 16 * m * n + 16 * n * (m + 1) + 4 * (n + 1 + nnz)
            allowed = arrays + tiny + 64 * 2 ** 20
            row("master peak memory / (arrays + tiny run + 64 MiB)", big / allowed, 1.0,
                f"({big / 2**20:.0f} MiB; arrays {arrays / 2**20:.0f} MiB, tiny run {tiny / 2**20:.0f} MiB)")

    if "program" in sections:
        with tempfile.TemporaryDirectory(prefix="velmora-bench-") as d:
            subprocess.run([f"{b}/tools/Velmora_Simulate", "0", "--layout", "calibration", "-m", "64",
                            "-n", "1024", "-p", "4096", "--t-max", "100", "--eps", "0", "--seed", "5"],
                           cwd=d, check=True, stdout=subprocess.DEVNULL)
            times = {}
            for simd in ("scalar", ""):  # once each, one after the other
                env = dict(os.environ)
                env.pop("VELMORA_SIMD", None)
                if simd:
                    env["VELMORA_SIMD"] = simd
                t0 = time.perf_counter()
                subprocess.run(mpirun(1) + [f"{b}/calibration/Velmora_Calibration", "--seed", "1"],
                               cwd=d, check=True, stdout=subprocess.DEVNULL, env=env)
                times[simd or "default"] = time.perf_counter() - t0
            row("Velmora_Calibration 64 x 1024, p = 4096, 100 sweeps: default / VELMORA_SIMD=scalar",
                times["default"] / times["scalar"], 0.5,
                f"({times['default']:.1f} s vs {times['scalar']:.1f} s, 1 process)")

    if "scaling" not in sections:
        return
    cpus = os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as d:
        subprocess.run([f"{b}/tools/Velmora_Simulate", "0", "--layout", "calibration", "-m", "256",
                        "-n", "64", "--t-max", "200", "--eps", "0", "--seed", "5"],
                       cwd=d, check=True, stdout=subprocess.DEVNULL)
        times = {}
        for _ in range(2):  # the faster of two runs of each, interleaved
            for np in (1, 2, 4):
                if np > cpus:
                    continue
                t0 = time.perf_counter()
                subprocess.run(mpirun(np) + [f"{b}/calibration/Velmora_Calibration", "--seed", "1"],
                               cwd=d, check=True, stdout=subprocess.DEVNULL)
                times[np] = min(times.get(np, float("inf")), time.perf_counter() - t0)
        print()
        print("Velmora_Calibration, 256 rows, n = 64, p = 256, 200 sweeps a row:")
        for np, t in times.items():
            print(f"  {np} processes: {t:.2f} s, speed-up {times[1] / t:.2f}, efficiency {times[1] / t / np:.2f}")
        if cpus < 4:
            print(f"  this machine shows {cpus} CPUs: no speed-up is reported beyond {cpus} processes")


if __name__ == "__main__":
    main()
