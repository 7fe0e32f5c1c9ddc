#!/usr/bin/python3
"""A small transmission-matrix calibration from start to pictures.

  1. Velmora_Simulate draws a calibration problem in HDF5: m rows (the
     matrix's rows, one per output mode) of n unknowns each, every row probed
     by the same p x n pattern of 0/1 inputs, in the data's own units
     (E|x|^2 = 1), and the true matrix beside it.
  2. Velmora_Calibration solves it on a few MPI processes, with the files named
     on the command line, --normalize for the units and --tries 4 for the rows
     that need a restart, and writes the matrix and the per-row report.
  3. Three pictures (matplotlib, Agg: no display needed):
       calibrate_tm_residuals.png  the per-row relative residual, split by
                                   the report's status (rows to keep, misfit,
                                   fail);
       calibrate_tm_row.png        one row's recovered entries against the true
                                   ones in the complex plane, aligned by the
                                   global phase and conjugation that
                                   Velmora_Score chooses;
       calibrate_tm_convergence.png  that row's mean change per sweep, every
                                   try of it, from the Python module's progress
                                   callback, which solves the same rows to the
                                   same bytes.

  /usr/bin/python3 examples/calibrate_tm.py --build build --out /tmp/tm

Needs Debian's python3-h5py, python3-numpy, python3-matplotlib, the built
programs and the Python package (build/python).
"""

import argparse
import os
import shutil
import subprocess
import sys

import h5py
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import scipy.sparse

# Small enough to run in seconds; p = 3n leaves a few rows hard to recover,
# which the report marks.
M, N, P = 48, 32, 96
PROCESSES = 3
SEED = 7


def run(cmd, cwd):
    print("$", " ".join(cmd), flush=True)
    subprocess.run(cmd, cwd=cwd, check=True)


def mpirun(np_):
    cmd = [shutil.which("mpirun") or "mpirun", "--oversubscribe", "-np", str(np_)]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd


def read_report(path):
    """The report's columns: row, residual, sweeps, tries, diff, status, sweeps_total."""
    rows = np.genfromtxt(path, delimiter="\t", names=True, dtype=None, encoding="ascii")
    return rows["residual"].astype(float), rows["tries"].astype(int), rows["status"].astype(str)


def aligned(truth, est):
    """est turned by the global phase (and conjugated where that fits strictly
    better) that brings it closest to truth, as Velmora_Score decides; and the
    relative error min over theta of ||x - e^{i theta} x_hat|| / ||x||."""
    best = None
    for conj in (False, True):
        e = np.conj(est) if conj else est
        turned = e * np.exp(1j * np.angle(np.vdot(e, truth)))
        err = np.linalg.norm(truth - turned) / np.linalg.norm(truth)
        if best is None or err < best[1]:
            best = (turned, err, conj)
    return best


def save(fig, ax, xlabel, ylabel, title, path):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build", help="the build directory (default: build)")
    ap.add_argument("--out", default=".", help="where the files and pictures go")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    sys.path.insert(0, os.path.join(build, "python"))
    import velmora

    # 1. The problem and its answer: inputtm.h5, truthtm.h5.
    run([os.path.join(build, "tools", "Velmora_Simulate"), "tm", "--layout", "calibration",
         "-m", str(M), "-n", str(N), "-p", str(P), "--energy", "1", "--seed", "3",
         "--format", "h5"], out)

    # 2. The calibration, its files named on the command line.
    solve_options = ["--seed", str(SEED), "--normalize", "--tries", "4"]
    run(mpirun(PROCESSES) + [os.path.join(build, "calibration", "Velmora_Calibration"),
                             "--input", "inputtm.h5", "--output", "matrix.h5",
                             "--report=rows.txt"] + solve_options, out)

    with h5py.File(os.path.join(out, "inputtm.h5")) as f:
        jc, ir, Y = f["jc"][()], f["ir"][()], f["y"][()]
        settings = {k: f.attrs[k].item() for k in velmora.SETTINGS}
    with h5py.File(os.path.join(out, "truthtm.h5")) as f:
        H_true = f["x"][()]
    with h5py.File(os.path.join(out, "matrix.h5")) as f:
        H = f["x"][()]
    residual, tries, status = read_report(os.path.join(out, "rows.txt"))

    # The same rows in this process, each sweep's mean change recorded: the
    # module solves them to the program's bytes, which the picture relies on.
    pattern = scipy.sparse.csc_matrix((np.ones(len(ir)), ir, jc), shape=(P, N))
    sweeps = {}

    def progress(row, sweep, diff):
        tries = sweeps.setdefault(row, [])
        if sweep == 0:
            tries.append([])
        tries[-1].append(diff)

    H_module, _ = velmora.calibrate(pattern, Y, **settings, seed=SEED, normalize=True, tries=4,
                                    progress=progress)
    if not np.array_equal(H_module, H):
        raise SystemExit("the module's rows differ from Velmora_Calibration's")

    # 3a. Residuals by status.
    edges = np.logspace(np.log10(max(residual[np.isfinite(residual)].min(), 1e-6)) - 0.2,
                        np.log10(max(residual[np.isfinite(residual)].max(), 1e-6)) + 0.2, 25)
    fig, ax = plt.subplots(figsize=(6, 3.6), dpi=90)
    groups = [("kept (converged, t_max)", np.isin(status, ["converged", "t_max"]), "tab:green"),
              ("misfit", status == "misfit", "tab:orange"),
              ("fail", status == "fail", "tab:red")]
    ax.hist([np.clip(residual[sel], edges[0], edges[-1]) for _, sel, _ in groups], bins=edges,
            stacked=True, color=[c for _, _, c in groups],
            label=[f"{name}: {sel.sum()}" for name, sel, _ in groups])
    ax.axvline(1e-2, color="k", ls="--", lw=1, label="--residual-tol 1e-2")
    ax.set_xscale("log")
    save(fig, ax, "relative residual ||y - |F x||| / ||y|| (report)", "rows",
         f"{M} rows of n = {N}, p = {P}, on {PROCESSES} processes",
         os.path.join(out, "calibrate_tm_residuals.png"))

    # 3b. One row in the complex plane: of the kept rows, one that took the most
    # tries (its convergence shows the restarts), the lowest residual among them.
    kept = np.flatnonzero(np.isin(status, ["converged", "t_max"]))
    if len(kept):
        most = kept[tries[kept] == tries[kept].max()]
        row = int(most[np.argmin(residual[most])])
    else:
        row = 0
    turned, err, conj = aligned(H_true[row], H[row])
    fig, ax = plt.subplots(figsize=(4.6, 4.6), dpi=90)
    ax.plot(H_true[row].real, H_true[row].imag, "o", mfc="none", ms=9, label="true")
    ax.plot(turned.real, turned.imag, "x", label="recovered" + (", conjugated" if conj else ""))
    ax.set_aspect("equal")
    ax.axhline(0, color="0.8", lw=0.8, zorder=0)
    ax.axvline(0, color="0.8", lw=0.8, zorder=0)
    save(fig, ax, "real part", "imaginary part", f"row {row}: relative error {err:.1e}",
         os.path.join(out, "calibrate_tm_row.png"))

    # 3c. That row's convergence, every try.
    fig, ax = plt.subplots(figsize=(6, 3.6), dpi=90)
    for k, diffs in enumerate(sweeps.get(row, []), start=1):
        ax.semilogy(np.arange(len(diffs)), diffs, label=f"try {k}: {len(diffs)} sweeps")
    ax.axhline(settings["eps"], color="k", ls="--", lw=1, label=f"eps = {settings['eps']:g}")
    save(fig, ax, "sweep", "mean change per unknown", f"row {row}: convergence",
         os.path.join(out, "calibrate_tm_convergence.png"))

    ok = int(np.isin(status, ["converged", "t_max"]).sum())
    print(f"{ok} of {M} rows kept; row {row} recovered to {err:.1e}; pictures in {out}")


if __name__ == "__main__":
    main()
