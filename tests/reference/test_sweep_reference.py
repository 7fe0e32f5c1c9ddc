"""The solver's first sweeps (plain, damped and mean-removed) and its tries against
sweep_reference.py, an independent model written from the equations: the reference is
recomputed on every run, so no re-recording of the program's outputs can make a fault in
the sweep agree with it."""

import numpy as np
import pytest
import scipy.sparse

import sweep_reference as ref
import velmora

# Short unconverged solves are misfits by design.
pytestmark = pytest.mark.filterwarnings("ignore::velmora.SolveWarning")

# |x - x_ref| <= TOL * max(1, |x_ref|) entry by entry: absolute for entries of the
# starting scale 1/sqrt(n) and below, relative above; NaN exactly where the reference has one.
TOL = 1e-12
# The solver's ratio I1/I0 is a rational fit within 8e-16 of the exact one; the reference
# uses SciPy's. Every case must move by less than a tenth of TOL when its ratio is jittered
# by twice that, or TOL could not tell the fit's error from a fault.
FIT_REL = 8e-16
SENSITIVITY = TOL / 10


def problem(n, m, seed):
    """A 0/1 pattern of density about 1/2 with no empty row, and magnitudes |F x|
    of an x at the solver's scale, all from the 15-bit source."""
    src = ref.source(seed)
    cols = []
    for i in range(n):
        cols.append([mu for mu in range(m) if ref.draw(src) & 1])
    for mu in range(m):
        if not any(mu in col for col in cols):
            cols[mu % n].append(mu)
    cols = [sorted(col) for col in cols]
    x = np.array([complex(ref.gaussrand(src), ref.gaussrand(src)) for _ in range(n)])
    x *= np.sqrt(1.0 / n)
    return cols, x


def magnitudes(cols, x, m):
    z = np.zeros(m, dtype=np.complex128)
    for i, col in enumerate(cols):
        for mu in col:
            z[mu] += x[i]
    return np.abs(z)


# name, n, m, problem seed, settings, edit, start seed.
BASE = dict(delta=1e-4, rho=1.0, xm=0.0, xv=1.0, eps=0.0, vnf=1e-10)
CASES = [
    ("plain n3 m6", 3, 6, 11, dict(damp=0.0), None, 5),
    ("half damped n5 m10, a row twice", 5, 10, 12, dict(damp=0.5), "twice", 6),
    ("heavily damped n8 m16 sparse prior", 8, 16, 24,
     dict(damp=0.97, rho=0.5, xv=2.0 / 8), None, 7),
    ("damped n6 m12, an empty column: NaN after one sweep", 6, 12, 14, dict(damp=0.5), "empty", 8),
    ("plain n4 m8, negative pseudo-variances floored to 1e-3", 4, 8, 48,
     dict(damp=0.0, vnf=0.01), None, 9),
    ("heavily damped n7 m14, mean 0.3 and noise 0.05", 7, 14, 16,
     dict(damp=0.97, rho=0.7, xm=0.3, xv=0.5, delta=0.05), None, 10),
    ("half damped n6 m12, zero magnitudes and a row twice", 6, 12, 47,
     dict(damp=0.5, rho=0.5, xv=0.3), "zeros", 11),
    ("plain n3 m6, noise 1e-12 and zero magnitudes: the channel's variance floored", 3, 6, 63,
     dict(damp=0.0, rho=0.5, xv=0.3, delta=1e-12), "zeros", 63),
]


def build(case):
    name, n, m, pseed, extra, edit, seed = case
    cols, x = problem(n, m, pseed)
    if edit in ("twice", "zeros"):
        cols[2].append(cols[2][0])             # refreshed again after the column's others
    if edit == "empty":
        cols[3] = []
    y = magnitudes(cols, x, m)
    if edit == "zeros":
        y[[0, 5]] = 0.0
    jc = np.cumsum([0] + [len(col) for col in cols])
    ir = np.array([mu for col in cols for mu in col], dtype=np.int64)
    settings = dict(BASE, **extra)
    return jc, ir, y, settings, seed


def solve(jc, ir, y, settings, seed, t_max):
    """The program's solver through the Python module: raw doubles, no rounding."""
    n, m = len(jc) - 1, len(y)
    F = scipy.sparse.csc_matrix((np.ones(len(ir)), ir, jc), shape=(m, n))
    x, info = velmora.recover(F, y, **dict(settings, t_max=t_max), seed=seed, raw=True)
    return x, info


def assert_close(x, x_ref, what):
    assert x.shape == x_ref.shape
    nan_ref = np.isnan(x_ref.real) | np.isnan(x_ref.imag)
    nan_x = np.isnan(x.real) | np.isnan(x.imag)
    assert np.array_equal(nan_x, nan_ref), f"{what}: NaN at {np.flatnonzero(nan_x)}, " \
        f"reference at {np.flatnonzero(nan_ref)}"
    ok = ~nan_ref
    err = np.abs(x[ok] - x_ref[ok]) / np.maximum(1.0, np.abs(x_ref[ok]))
    worst = int(np.argmax(err)) if err.size else 0
    assert err.size == 0 or err[worst] <= TOL, \
        f"{what}: entry {np.flatnonzero(ok)[worst]} is {x[ok][worst]!r}, " \
        f"reference {x_ref[ok][worst]!r} (difference {err[worst]:.3e} > {TOL:g})"


def test_the_model_meets_the_documented_worked_examples():
    hits = dict.fromkeys(("o_guard", "phi_zero", "var_floor", "z_floor", "c_floor"), 0)
    g, dg = ref.channel(0.0, 1 + 1j, 1.0, 1.0, 1e-10, ref.exact_ratio, hits)
    assert g == -0.5 - 0.5j and dg == -0.5
    a, c = ref.prior(np.complex128(1), 1.0, 0.5, 0.0, 1.0, 1e-10, hits)
    assert abs(a - 0.195496) < 1e-6 and a.imag == 0 and abs(c - 0.225260) < 1e-6
    a, c = ref.prior(np.complex128(1), 1.0, 0.0, 0.0, 1.0, 1e-10, hits)
    assert a == 0 and c == 0.1 * 1e-10 and hits["c_floor"] == 1
    src = ref.source(0)
    assert [ref.rand_int(src, 1) for _ in range(3)] == [0, 0, 0]
    ref.gaussrand(src)
    state = src["state"]
    ref.gaussrand(src)                         # the pair's second member draws nothing
    assert src["state"] == state


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_starting_draws(case):
    jc, ir, y, settings, seed = build(case)
    x, _ = solve(jc, ir, y, settings, seed, 0)
    assert_close(x, ref.start(len(jc) - 1, seed), "start")


@pytest.mark.parametrize("t_max", [1, 2])
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_first_sweeps(case, t_max):
    jc, ir, y, settings, seed = build(case)
    x, info = solve(jc, ir, y, settings, seed, t_max)
    x_ref, t_ref, diff_ref, _, _ = ref.sweeps(jc, ir, y, dict(settings, t_max=t_max),
                                           ref.start(len(jc) - 1, seed), seed)
    assert info["sweeps"] == t_ref
    assert_close(x, x_ref, f"after {t_max} sweep(s)")
    if np.isnan(diff_ref):
        assert np.isnan(info["diff"])
    else:
        assert abs(info["diff"] - diff_ref) <= TOL * max(1.0, diff_ref)


def assert_insensitive(case, run):
    """run(ratio) -> estimate: the reference itself, with the ratio jittered by twice the
    fit's error, stays within a tenth of TOL, so a larger difference from the program is
    not the fit."""
    x_ref = run(ref.exact_ratio)
    rng = np.random.default_rng(1)
    ok = ~np.isnan(x_ref)
    for _ in range(3):
        x_j = run(ref.ratio_jitter(2 * FIT_REL, rng))
        assert np.array_equal(np.isnan(x_j), ~ok)
        spread = np.max(np.abs(x_j[ok] - x_ref[ok]) / np.maximum(1.0, np.abs(x_ref[ok])))
        assert spread <= SENSITIVITY, f"{case[0]}: {spread:.3e}"


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_tolerance_covers_the_fitted_ratio(case):
    jc, ir, y, settings, seed = build(case)
    s, a0 = dict(settings, t_max=2), ref.start(len(jc) - 1, seed)
    assert_insensitive(case, lambda ratio: ref.sweeps(jc, ir, y, s, a0, seed, ratio)[0])


def test_the_table_reaches_every_branch():
    """The cases land on what a fault in the sweep would change: damping from the second
    sweep, a row gathered and refreshed twice, an empty column's infinite pseudo-variance,
    the floors on negative pseudo-variances, on the channel's variance and on the prior's
    (that of a NaN), and the zero-magnitude limit."""
    total = None
    for case in CASES:
        jc, ir, y, settings, seed = build(case)
        hits = ref.sweeps(jc, ir, y, dict(settings, t_max=2), ref.start(len(jc) - 1, seed),
                          seed)[3]
        total = hits if total is None else {k: total[k] + hits[k] for k in hits}
    for k in ("phi_zero", "var_floor", "sig_floor", "c_floor"):
        assert total[k] > 0, total
    assert {c[5] for c in CASES} >= {"twice", "empty", "zeros"}
    assert {c[4]["damp"] for c in CASES} == {0.0, 0.5, 0.97}


# ------------------------------------------------------------ the mean-removed sweeps
# name, n, m, problem seed, settings, edit, start seed; each solved with --accelerate.
MR_CASES = [
    ("plain file damping n3 m6", 3, 6, 11, dict(damp=0.0), None, 5),
    ("half damped n5 m10, a row twice", 5, 10, 12, dict(damp=0.5), "twice", 6),
    ("heavily damped n8 m16 sparse prior: the step starts at its floor", 8, 16, 24,
     dict(damp=0.99, rho=0.5, xv=2.0 / 8), None, 7),
    ("n6 m12, an empty column, mean 0.3 and noise 0.05", 6, 12, 14,
     dict(damp=0.5, rho=0.7, xm=0.3, xv=0.5, delta=0.05), "empty", 8),
    ("half damped n6 m12, zero magnitudes and a row twice", 6, 12, 44,
     dict(damp=0.5, rho=0.5, xv=0.3), "zeros", 11),
    ("half damped n6 m12 sparse prior: a cost 24 times the best rolled back", 6, 12, 46,
     dict(damp=0.5, rho=0.5, xv=0.3), None, 46),
    ("plain n4 m8 sparse prior: a cost 18 times the best rolled back far from a fit", 4, 8, 62,
     dict(damp=0.0, rho=0.3, xv=0.5), None, 62),
    ("half damped n5 m10, eps 0.2: the second judged sweep stops", 5, 10, 12,
     dict(damp=0.5, eps=0.2), "twice", 6),
    ("half damped n5 m10, eps 10 with a residual above 0.9: a collapse, no stop", 5, 10, 46,
     dict(damp=0.5, rho=0.5, xv=0.3, eps=10.0), None, 46),
]


def solve_watched(jc, ir, y, settings, seed, t_max, tries=1, accelerate=True):
    """The program's solve, and the (try, sweep, mean change) of every sweep."""
    seen = []
    n, m = len(jc) - 1, len(y)
    F = scipy.sparse.csc_matrix((np.ones(len(ir)), ir, jc), shape=(m, n))
    x, info = velmora.recover(F, y, **dict(settings, t_max=t_max), seed=seed, raw=True,
                              accelerate=accelerate, tries=tries,
                              progress=lambda p: seen.append((p.try_, p.sweep, p.diff)))
    return x, info, seen


def assert_log(seen, log, what):
    assert [s[:2] for s in seen] == [s[:2] for s in log], what
    for (k, t, d), (_, _, d_ref) in zip(seen, log):
        assert abs(d - d_ref) <= TOL * max(1.0, abs(d_ref)), \
            f"{what}: try {k} sweep {t} changed by {d!r}, reference {d_ref!r}"


# A longer solve, for the rollback near a fit: name, ..., start seed, sweeps.
NEAR_FIT = ("plain n3 m12: near a fit, a cost 1.058 times the worst of the last five "
            "rolled back at sweep 23", 3, 12, 18, dict(damp=0.0), None, 18, 26)


@pytest.mark.parametrize("case, t_max", [(c, t) for c in MR_CASES for t in (1, 2, 3)]
                         + [(NEAR_FIT[:7], NEAR_FIT[7])],
                         ids=[f"{c[0]}, {t} sweeps" for c in MR_CASES for t in (1, 2, 3)]
                         + [NEAR_FIT[0]])
def test_first_mean_removed_sweeps(case, t_max):
    jc, ir, y, settings, seed = build(case)
    x, info, seen = solve_watched(jc, ir, y, settings, seed, t_max)
    x_ref, t_ref, diff_ref, _, log, _ = ref.mean_removed_sweeps(
        jc, ir, y, dict(settings, t_max=t_max), ref.start(len(jc) - 1, seed), seed)
    assert info["sweeps"] == t_ref
    assert_close(x, x_ref, f"after {t_max} accelerated sweep(s)")
    assert_log(seen, [(1, t, d) for t, d in log], "sweeps")
    assert abs(info["diff"] - diff_ref) <= TOL * max(1.0, diff_ref)


@pytest.mark.parametrize("accelerate", [False, True])
@pytest.mark.parametrize("case", MR_CASES[:2], ids=[c[0] for c in MR_CASES[:2]])
def test_every_try_sweeps_from_its_own_start(case, accelerate):
    """Three unaccepted tries: tries 2 and 3 start from and sweep with sources of their own."""
    jc, ir, y, settings, seed = build(case)
    x, info, seen = solve_watched(jc, ir, y, settings, seed, 2, tries=3, accelerate=accelerate)
    x_ref, t_ref, logs = ref.tries(jc, ir, y, dict(settings, t_max=2), seed, 3, accelerate)
    assert info["tries"] == 3 and info["sweeps"] == t_ref
    assert_log(seen, [(k + 1, t, d) for k, log in enumerate(logs) for t, d in log], "tries")
    assert_close(x, x_ref, "the kept try")


def test_the_mean_removed_table_reaches_every_verdict():
    """The cases meet an accepted sweep, a rollback and a stop within their first three
    sweeps, and start the step both above its floor and at it."""
    verdicts = set()
    for case in MR_CASES:
        jc, ir, y, settings, seed = build(case)
        verdicts |= {v for v, _ in ref.mean_removed_sweeps(
            jc, ir, y, dict(settings, t_max=3), ref.start(len(jc) - 1, seed), seed)[5]}
    assert verdicts == {"accept", "reject", "stop"}, verdicts
    assert {1 - c[4]["damp"] <= ref.STEP_MIN for c in MR_CASES} == {True, False}


def test_the_long_solve_is_rolled_back_near_a_fit():
    """Its one rollback near a fit is the cost rule's, in its second-to-last judged sweep."""
    jc, ir, y, settings, seed = build(NEAR_FIT[:7])
    verdicts = ref.mean_removed_sweeps(jc, ir, y, dict(settings, t_max=NEAR_FIT[7]),
                                       ref.start(len(jc) - 1, seed), seed)[5]
    assert verdicts[-2] == ("reject", True) and verdicts.count(("reject", True)) == 1, verdicts


@pytest.mark.parametrize("case, t_max", [(c, 3) for c in MR_CASES] + [(NEAR_FIT[:7], NEAR_FIT[7])],
                         ids=[c[0] for c in MR_CASES] + [NEAR_FIT[0]])
def test_tolerance_covers_the_fitted_ratio_mean_removed(case, t_max):
    jc, ir, y, settings, seed = build(case)
    s, a0 = dict(settings, t_max=t_max), ref.start(len(jc) - 1, seed)
    assert_insensitive(case, lambda ratio: ref.mean_removed_sweeps(
        jc, ir, y, s, a0, seed, ratio=ratio)[0])
