#!/usr/bin/env python3
"""Success rate, sweeps and time of Velmora_Recovery on raw-scale 0/1 problems,
without options, with --normalize --tries 4, and with --accelerate added, on the
sequential engine and on the block engine (--engine block, its sequential fallback on).

For every n, prior rho (0.5 and 1) and ratio m/n, SEEDS problems are simulated
with E|x|^2 = 1 (data in its own units) and the simulator's default solver
settings (damp 0.97, t_max 3000), solved each way, and scored; a success is an
error below 1e-2 after the best global phase and conjugation. Per cell and way
it reports the success rate, the median sweeps of all tries (the report's
sweeps_total; a block iteration counts as one), the median wall time per solve,
the solves whose kept try was accepted (converged, relative residual <= 1e-2)
with an error above 1e-2, and the solves whose result the block engine's
sequential fallback gave (its summary line on stderr). Each engine is a row of
the table. Writes <stem>.tsv and <stem>.png (gnuplot) into the output directory.

    bench/quality.py [--build DIR] [--out DIR] [--stem quality] [--seeds K] [--jobs J]
                     [--large | --only-large] [--sizes 64,128,256] [--ratios 2,2.5,3,4,6]
                     [--modes raw,tries4,...] [--engines sequential,block]
                     [--large-seeds 10] [--plot-only]

--large adds n = 1024, rho 1, m/n = 4 (10 problems; about an hour on 8 cores, most of
it the plain way and the one problem no try solves, 4 x 3000 sweeps each way);
--only-large runs that cell alone. Times are comparable only within one run.
"""
import argparse
import concurrent.futures as cf
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

RATIOS = [2, 2.5, 3, 4, 6]
RHOS = [0.5, 1.0]
TRIES = ["--normalize", "--tries", "4"]
MODES = {"raw": [], "tries4": TRIES, "tries4+accelerate": TRIES + ["--accelerate"],
         "tries4+accelerate-no-mr": TRIES + ["--accelerate", "--no-mean-removal"]}
ENGINES = {"sequential": [], "block": ["--engine", "block"]}
LARGE = (1024, 1.0, 4, 10)  # n, rho, m/n, problems
COLS = ["success", "sweeps", "seconds", "bad_accepts", "fallbacks"]


def seed_of(n, ratio, rho, k):
    # rho 0.5 keeps the seeds of the earlier tables.
    return 1000 * n + 17 * k + int(10 * ratio) + (0 if rho == 0.5 else 7)


def simulate(build, d, n, ratio, rho, seed):
    m = int(round(ratio * n))
    subprocess.run([f"{build}/tools/Velmora_Simulate", "0", "-n", str(n), "-m", str(m),
                    "--energy", "1", "--rho", str(rho), "--seed", str(seed)], cwd=d, check=True,
                   stdout=subprocess.DEVNULL)


def solve(build, d, seed, opts):
    """One solve in its own directory: (error, residual, status, sweeps_total, seconds,
    whether the block engine's fallback gave the result)."""
    with tempfile.TemporaryDirectory(prefix="velmora-quality-") as w:
        os.symlink(os.path.join(d, "input0.txt"), os.path.join(w, "input0.txt"))
        t0 = time.perf_counter()
        r = subprocess.run([f"{build}/recovery/Velmora_Recovery", "0", "--seed", str(seed),
                            "--report"] + opts, cwd=w, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - t0
        if r.returncode not in (0, 3):
            raise RuntimeError(f"Velmora_Recovery exited {r.returncode}")
        s = subprocess.run([f"{build}/tools/Velmora_Score", os.path.join(d, "truth0.txt"),
                            "output0.txt", "--summary"], cwd=w, check=True, capture_output=True,
                           text=True).stdout
        rep = open(os.path.join(w, "report0.txt")).read().splitlines()[1].split("\t")
    fell = re.search(r"sequential fallback: (\d+) rows", r.stderr)
    return (float(re.search(r"median (\S+)", s).group(1)), float(rep[1]), rep[5], int(rep[6]),
            seconds, bool(fell and int(fell.group(1)) > 0))


def measure(a, sizes, ratios, modes, engines, tsv):
    cells = [] if a.only_large else [(n, rho, r, a.seeds) for n in sizes
                                     for rho in RHOS for r in ratios]
    if a.large or a.only_large:
        cells.append(LARGE[:3] + (a.large_seeds,))
    runs = {}
    with tempfile.TemporaryDirectory(prefix="velmora-problems-") as top, \
            cf.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {}
        for n, rho, r, count in cells:
            for k in range(count):
                seed = seed_of(n, r, rho, k)
                d = os.path.join(top, f"{n}_{rho}_{r}_{k}")
                os.makedirs(d)
                simulate(a.build, d, n, r, rho, seed)
                for mode, opts in modes.items():
                    for eng, eng_opts in engines.items():
                        futures[pool.submit(solve, a.build, d, seed, opts + eng_opts)] = \
                            (n, rho, r, eng, mode)
        for f in cf.as_completed(futures):
            runs.setdefault(futures[f], []).append(f.result())

    with open(tsv, "w") as f:
        f.write("n\trho\tm/n\tengine\t" + "\t".join(f"{c}_{m}" for m in modes for c in COLS) +
                "\tproblems\n")
        for n, rho, r, count in cells:
            for eng in engines:
                vals = []
                for mode in modes:
                    res = runs[(n, rho, r, eng, mode)]
                    ok = sum(e < 1e-2 for e, *_ in res) / len(res)
                    bad = sum(1 for e, resid, st, *_ in res
                              if st == "converged" and resid <= 1e-2 and e >= 1e-2)
                    vals += [f"{ok:.2f}", f"{statistics.median(x[3] for x in res):.0f}",
                             f"{statistics.median(x[4] for x in res):.2f}", str(bad),
                             str(sum(x[5] for x in res))]
                f.write(f"{n}\t{rho}\t{r}\t{eng}\t" + "\t".join(vals) + f"\t{count}\n")
    print(open(tsv).read(), end="")


def read_table(tsv):
    """The rows of a table as dicts by column name; a table from before the engine column
    holds the sequential engine's rows."""
    lines = [line.rstrip("\n").split("\t") for line in open(tsv)]
    rows = [dict(zip(lines[0], row)) for row in lines[1:]]
    for row in rows:
        row.setdefault("engine", "sequential")
    modes = [h[len("success_"):] for h in lines[0] if h.startswith("success_")]
    return rows, modes


def print_markdown(tsv):
    """The table as bench/README.md shows it: per cell, engine and way, success / sweeps /
    seconds, and the last way's time against the sequential engine's in the same cell."""
    rows, modes = read_table(tsv)
    engines = list(dict.fromkeys(row["engine"] for row in rows))
    last = modes[-1]
    ratio_head = (f"{last}: time / sequential's" if len(engines) > 1 else
                  f"{last} time / tries4 time")
    print("| n | rho | m/n | engine | " + " | ".join(f"{m}: success, sweeps, s" for m in modes) +
          f" | {ratio_head} |")
    print("|---" * (5 + len(modes)) + "|")
    seq_time = {(r["n"], r["rho"], r["m/n"]): float(r[f"seconds_{last}"])
                for r in rows if r["engine"] == "sequential"}
    for row in rows:
        cells = []
        for m in modes:
            cell = f"{row[f'success_{m}']}, {row[f'sweeps_{m}']}, {row[f'seconds_{m}']}"
            notes = []
            if row[f"bad_accepts_{m}"] != "0":
                notes.append(f"{row[f'bad_accepts_{m}']} bad accepts")
            if row.get(f"fallbacks_{m}", "0") != "0":
                notes.append(f"{row[f'fallbacks_{m}']} by the fallback")
            cells.append(cell + (f" ({', '.join(notes)})" if notes else ""))
        t1 = float(row[f"seconds_{last}"])
        if len(engines) > 1:
            t0 = seq_time.get((row["n"], row["rho"], row["m/n"]), 0)
        else:
            t0 = float(row["seconds_tries4"]) if "tries4" in modes and len(modes) > 1 else 0
        ratio = f"{t1 / t0:.2f}" if t0 > 0 else ""
        print(f"| {row['n']} | {row['rho']} | {row['m/n']} | {row['engine']} | " +
              " | ".join(cells) + f" | {ratio} |")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--out", default=os.path.join(root, "bench"))
    ap.add_argument("--stem", default="quality", help="the outputs' name: <stem>.tsv, <stem>.png")
    ap.add_argument("--seeds", type=int, default=20)
    ap.add_argument("--large", action="store_true", help="also n = 1024, rho 1, m/n = 4")
    ap.add_argument("--only-large", action="store_true", help="only n = 1024, rho 1, m/n = 4")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    ap.add_argument("--sizes", default="64,128,256")
    ap.add_argument("--ratios", default=",".join(map(str, RATIOS)))
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("--engines", default=",".join(ENGINES))
    ap.add_argument("--large-seeds", type=int, default=LARGE[3])
    ap.add_argument("--plot-only", action="store_true",
                    help="plot the out directory's quality.tsv (e.g. several runs joined) again")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    sizes = [int(v) for v in a.sizes.split(",")]
    ratios = [float(v) if "." in v else int(v) for v in a.ratios.split(",")]
    modes = {m: MODES[m] for m in a.modes.split(",")}
    engines = {e: ENGINES[e] for e in a.engines.split(",")}

    tsv = os.path.join(a.out, a.stem + ".tsv")
    if not a.plot_only:
        measure(a, sizes, ratios, modes, engines, tsv)
    rows, modes = read_table(tsv)
    engines = list(dict.fromkeys(row["engine"] for row in rows))
    sizes = sorted({int(row["n"]) for row in rows} - {LARGE[0]})
    print_markdown(tsv)

    if shutil.which("gnuplot") and sizes:
        png = os.path.join(a.out, a.stem + ".png")
        # One data block a line: rows of other cells between a line's points would break it.
        blocks, panels = [], []
        for what, label in (("success", "success rate (error < 1e-2)"),
                            ("sweeps", "median sweeps of all tries")):
            for rho in RHOS:
                plots = []
                for i, n in enumerate(sizes):
                    for j, m in enumerate(modes):
                        if what == "sweeps" and m == "raw":
                            continue
                        for k, eng in enumerate(engines):
                            points = [f"{row['m/n']} {row[f'{what}_{m}']}" for row in rows
                                      if int(row["n"]) == n and float(row["rho"]) == rho and
                                      row["engine"] == eng]
                            if not points:
                                continue
                            name = f"$s{len(blocks)}"
                            blocks.append(f"{name} << EOD\n" + "\n".join(points) + "\nEOD\n")
                            title = f"n = {n}, {m}" + (f", {eng}" if len(engines) > 1 else "")
                            plots.append(f"{name} using 1:2 with linespoints lw 2 lc {i + 1} "
                                         f"dt {j * len(engines) + k + 1} pt {4 + 2 * j + k} "
                                         f"title '{title}'")
                rng = "set yrange [-0.02:1.02]; unset logscale y; set key bottom right" \
                    if what == "success" else "set yrange [*:*]; set logscale y; set key top right"
                panels.append(f"{rng}; set ylabel '{label}'; set title 'rho = {rho}';"
                              "plot " + ", ".join(plots) + ";\n")
        script = ("".join(blocks) +
                  f"set terminal pngcairo size 1400,900 enhanced font ',9'; set output '{png}';"
                  "set multiplot layout 2,2 title "
                  f"'Recovery of raw-scale 0/1 problems ({a.seeds} per point)';"
                  "set xlabel 'm / n'; set grid;\n" + "".join(panels) + "unset multiplot\n")
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
        print("plot:", png)


if __name__ == "__main__":
    main()
