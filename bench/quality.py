#!/usr/bin/env python3
"""Success rate of Velmora_Recovery on raw-scale 0/1 problems, with and without
--normalize --tries 4.

For every n and ratio m/n, SEEDS problems are simulated with E|x|^2 = 1 (data in
its own units) and the simulator's default solver settings (damp 0.97,
t_max 3000), solved both ways, and scored; a success is an error below 1e-2
after the best global phase and conjugation. Writes quality.tsv and quality.png
(gnuplot) into the output directory.

    bench/quality.py [--build DIR] [--out DIR] [--seeds K] [--large] [--jobs J]
"""
import argparse
import concurrent.futures as cf
import os
import re
import shutil
import subprocess
import tempfile

RATIOS = [2, 2.5, 3, 4, 6]
MODES = {"raw": [], "normalize+tries4": ["--normalize", "--tries", "4"]}


def run_one(build, n, ratio, seed):
    m = int(round(ratio * n))
    out = {}
    with tempfile.TemporaryDirectory(prefix="velmora-quality-") as d:
        subprocess.run([f"{build}/tools/Velmora_Simulate", "0", "-n", str(n), "-m", str(m),
                        "--energy", "1", "--seed", str(seed)], cwd=d, check=True,
                       stdout=subprocess.DEVNULL)
        for mode, opts in MODES.items():
            r = subprocess.run([f"{build}/recovery/Velmora_Recovery", "0", "--seed", str(seed)] + opts,
                               cwd=d, stdout=subprocess.DEVNULL)
            if r.returncode not in (0, 3):
                raise RuntimeError(f"Velmora_Recovery exited {r.returncode}")
            s = subprocess.run([f"{build}/tools/Velmora_Score", "truth0.txt", "output0.txt", "--summary"],
                               cwd=d, check=True, capture_output=True, text=True).stdout
            err = float(re.search(r"median (\S+)", s).group(1))
            out[mode] = err < 1e-2
    return n, ratio, out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--out", default=os.path.join(root, "bench"))
    ap.add_argument("--seeds", type=int, default=20)
    ap.add_argument("--large", action="store_true", help="also n = 1024 (hours on a small machine)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)

    sizes = [64, 128, 256] + ([1024] if a.large else [])
    hits = {(n, r, mode): 0 for n in sizes for r in RATIOS for mode in MODES}
    with cf.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = [pool.submit(run_one, a.build, n, r, 1000 * n + 17 * k + int(10 * r))
                   for n in sizes for r in RATIOS for k in range(a.seeds)]
        for f in cf.as_completed(futures):
            n, r, out = f.result()
            for mode, ok in out.items():
                hits[(n, r, mode)] += ok

    tsv = os.path.join(a.out, "quality.tsv")
    with open(tsv, "w") as f:
        f.write("n\tm/n\t" + "\t".join(f"success_{m}" for m in MODES) + "\tproblems\n")
        for n in sizes:
            for r in RATIOS:
                f.write(f"{n}\t{r}\t" + "\t".join(f"{hits[(n, r, m)] / a.seeds:.2f}" for m in MODES)
                        + f"\t{a.seeds}\n")
    print(open(tsv).read(), end="")

    if shutil.which("gnuplot"):
        png = os.path.join(a.out, "quality.png")
        plots = []
        for i, n in enumerate(sizes):
            for j, m in enumerate(MODES):
                plots.append(f"'{tsv}' using 2:(column(1)=={n} ? column({3 + j}) : 1/0) "
                             f"with linespoints lw 2 lc {i + 1} dt {j + 1} pt {7 if j else 4} "
                             f"title 'n = {n}, {m}'")
        script = (f"set terminal pngcairo size 800,500 enhanced; set output '{png}';"
                  "set xlabel 'm / n'; set ylabel 'success rate (error < 1e-2)';"
                  "set yrange [-0.02:1.02]; set key outside right; set grid;"
                  f"set title 'Recovery of raw-scale 0/1 problems ({a.seeds} per point)';"
                  "plot " + ", ".join(plots))
        subprocess.run(["gnuplot", "-e", script], check=True)
        print("plot:", png)


if __name__ == "__main__":
    main()
