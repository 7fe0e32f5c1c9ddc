"""recover and calibrate against the programs: the same numbers for the same
problem and seed, progress, the GIL, and the forms a pattern may take."""

import _thread
import os
import threading
import time

import numpy as np
import pytest
import scipy.sparse

import velmora
from conftest import program, report_text, result_text, run, settings_of

RECORDED = os.environ.get("VELMORA_RECORDED_DIR", "")


def recorded_cases():
    path = os.path.join(RECORDED, "cases.txt")
    if not os.path.exists(path):
        return []
    cases = []
    for line in open(path):
        if line.strip() and not line.startswith("#"):
            name, prog, _, ident, *args = line.split()
            cases.append(pytest.param(name, prog, ident, args, id=name))
    return cases


def options(args):
    """The command-line options of a recorded case as keywords."""
    kw, it = {}, iter(args)
    for a in it:
        if a == "--seed":
            kw["seed"] = int(next(it))
        elif a == "--normalize":
            kw["normalize"] = True
        elif a == "--tries":
            kw["tries"] = int(next(it))
        elif a == "--residual-tol":
            kw["residual_tol"] = float(next(it))
        elif a == "--accelerate":
            kw["accelerate"] = True
        elif a == "--schedule":
            next(it)  # how rows are handed out changes no result
        elif a != "--report":
            raise ValueError(f"option {a} has no keyword here")
    return kw


def lists_a_row_twice(pattern):
    p = scipy.sparse.csc_matrix(pattern)
    return any(len(set(p.indices[a:b])) < b - a for a, b in zip(p.indptr[:-1], p.indptr[1:]))


@pytest.mark.parametrize("name, prog, ident, args", recorded_cases())
def test_recorded_cases_give_the_programs_bytes(name, prog, ident, args):
    case = os.path.join(RECORDED, "cases", name)
    pb = velmora.read_problem(os.path.join(case, f"input{ident}.txt"))
    solve = velmora.recover if prog == "recovery" else velmora.calibrate
    assert pb["layout"] == prog
    if lists_a_row_twice(pb["pattern"]):
        # The programs sweep such a file; a 0/1 matrix has no entry twice, so
        # the module refuses the pattern.
        with pytest.raises(ValueError, match="stored twice: entries must be 0 or 1"):
            solve(pb["pattern"], pb["y"], **settings_of(pb), **options(args))
        return
    x, info = solve(pb["pattern"], pb["y"], **settings_of(pb), **options(args))
    infos = [info] if prog == "recovery" else info
    assert result_text(x) == open(os.path.join(case, "expected_output.txt")).read()
    assert report_text(infos) == open(os.path.join(case, "expected_report.txt")).read()


def test_recover_equals_the_program_and_repeats_in_one_process(tmp_path):
    # A raw-scale problem with restarts: the start, the restart seeds and the
    # normalization all take part. Two calls in one process: nothing carried
    # over from the first (the normal draws come in pairs) may change the second.
    pb, _ = velmora.simulate(n=48, m=192, energy=1.0, seed=21)
    velmora.write_problem(tmp_path / "input5.txt", pb)
    args = ["--seed", "99", "--normalize", "--tries", "3", "--report"]
    out = run([program("VELMORA_RECOVERY_BIN"), "5", *args], tmp_path)
    assert out.returncode in (0, 3), out.stderr
    for _ in range(2):
        x, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), **options(args))
        assert result_text(x) == (tmp_path / "output5.txt").read_text()
        assert report_text([info]) == (tmp_path / "report5.txt").read_text()


def test_calibrate_equals_the_program_under_mpirun(tmp_path):
    from conftest import mpirun_prefix
    pb, _ = velmora.simulate(layout="calibration", m=5, n=24, seed=3)
    velmora.write_problem(tmp_path / "input6.txt", pb)
    out = run(mpirun_prefix(2) + [program("VELMORA_CALIBRATION_BIN"), "6", "--seed", "4"],
              tmp_path, timeout=240)
    assert out.returncode == 0, out.stderr
    H, infos = velmora.calibrate(pb["pattern"], pb["y"], **settings_of(pb), seed=4)
    assert H.shape == (5, 24) and len(infos) == 5
    assert result_text(H) == (tmp_path / "output6.txt").read_text()


@pytest.fixture(scope="module")
def small():
    pb, truth = velmora.simulate(n=32, m=128, seed=8)
    return pb, truth


def test_progress_sees_every_sweep_with_the_exact_mean_change(small):
    pb, _ = small
    seen = []
    x, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=2,
                              progress=lambda t, d: seen.append((t, d)))
    assert [t for t, _ in seen] == list(range(info["sweeps"]))
    assert seen[-1][1] == info["diff"]
    # Watching the solve does not change it.
    x2, _ = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=2)
    assert np.array_equal(x, x2)


def test_calibrate_progress_names_the_row():
    pb, _ = velmora.simulate(layout="calibration", m=3, n=16, seed=5)
    rows = []
    _, infos = velmora.calibrate(pb["pattern"], pb["y"], **settings_of(pb), seed=1,
                                 progress=lambda r, t, d: rows.append(r))
    assert rows == [r for r, i in enumerate(infos) for _ in range(i["sweeps"])]


def test_an_exception_in_progress_ends_the_solve_and_leaves_nothing_behind(small):
    pb, _ = small

    class Stop(Exception):
        pass

    def stop_at_5(t, d):
        if t == 5:
            raise Stop

    with pytest.raises(Stop):
        velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=2, tries=3,
                        residual_tol=0.0, progress=stop_at_5)
    # The clock is the calendar again and a seeded solve is what it was.
    _, info = velmora.recover(pb["pattern"], pb["y"], **dict(settings_of(pb), t_max=1))
    assert info["sweeps"] == 1
    a, _ = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=2)
    b, _ = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=2)
    assert np.array_equal(a, b)


def test_ctrl_c_ends_a_long_solve(small):
    pb, _ = small
    # eps = 0 never stops early: 10^6 sweeps take minutes, the wait 0.2 s.
    timer = threading.Timer(0.2, _thread.interrupt_main)
    t0 = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        velmora.recover(pb["pattern"], pb["y"], **dict(settings_of(pb), t_max=1000000, eps=0.0))
    timer.join()
    assert time.perf_counter() - t0 < 30


def test_a_solve_started_between_the_sweeps_of_another_changes_neither(small):
    # Every solve draws its visiting orders from a source of its own: one run
    # from another's progress, in the middle of each of its two tries, gives
    # the numbers of solves one after the other.
    pb, _ = small
    outer_kw = dict(settings_of(pb), t_max=40, seed=2, tries=2, residual_tol=0.0)
    inner_kw = dict(settings_of(pb), t_max=25, seed=3)
    outer_alone, outer_info = velmora.recover(pb["pattern"], pb["y"], **outer_kw)
    inner_alone, _ = velmora.recover(pb["pattern"], pb["y"], **inner_kw)
    assert outer_info["tries"] == 2
    inner = []

    def nested(t, d):
        if t == 10:
            inner.append(velmora.recover(pb["pattern"], pb["y"], **inner_kw)[0])

    outer, _ = velmora.recover(pb["pattern"], pb["y"], **outer_kw, progress=nested)
    assert len(inner) == 2
    for x in inner:
        assert np.array_equal(x, inner_alone)
    assert np.array_equal(outer, outer_alone)


def test_disp_prints_the_programs_lines_and_fail_is_not_printed(small, capfd):
    pb, _ = small
    _, info = velmora.recover(pb["pattern"], pb["y"], **dict(settings_of(pb), disp=1, t_max=3),
                              seed=2)
    out = capfd.readouterr().out
    assert out.splitlines()[0].startswith("t:   0; diff: ")
    assert len(out.splitlines()) == 3
    # A recorded raw-scale problem that diverges to "fail": the status says so,
    # stdout does not.
    raw = velmora.read_problem(os.path.join(RECORDED, "cases", "rec_raw_fail", "inputr2.txt"))
    _, info = velmora.recover(raw["pattern"], raw["y"], **settings_of(raw), seed=11)
    assert info["status"] == "fail"
    assert capfd.readouterr().out == ""


def test_the_gil_is_released_while_solving():
    pb, _ = velmora.simulate(n=128, seed=1)
    done = {}

    # Solves until half a second has passed, however fast the machine: the
    # comparison below needs a span far longer than a time slice.
    def solve():
        t0 = time.perf_counter()
        while time.perf_counter() - t0 <= 0.5:
            velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=7)
        done["seconds"] = time.perf_counter() - t0

    # Held through the solve, the GIL would stop this thread for all of it (in
    # start() already, which waits for the GIL the new thread holds): its
    # longest pause would be the solve's length, not a scheduler's time slice.
    th = threading.Thread(target=solve)
    last, pause = time.perf_counter(), 0.0
    th.start()
    while th.is_alive():
        now = time.perf_counter()
        pause, last = max(pause, now - last), now
    th.join()
    assert done["seconds"] > 0.5
    assert pause < 0.5 * done["seconds"]


def test_every_form_of_a_pattern_gives_the_same_solve(small):
    pb, _ = small
    csc = pb["pattern"]
    dense = csc.toarray()
    ref, _ = velmora.recover(csc, pb["y"], **settings_of(pb), seed=3)
    forms = {
        "dense float": dense, "dense int8": dense.astype(np.int8), "dense bool": dense > 0,
        "list": dense.tolist(), "csr": scipy.sparse.csr_matrix(dense),
        "coo": scipy.sparse.coo_matrix(dense), "csc_array": scipy.sparse.csc_array(dense),
        "stored zeros": scipy.sparse.csc_matrix(
            (np.concatenate([csc.data, [0.0]]), np.concatenate([csc.indices, [0]]),
             np.concatenate([csc.indptr[:-1], [csc.indptr[-1] + 1]])), shape=csc.shape),
    }
    for name, pattern in forms.items():
        x, _ = velmora.recover(pattern, pb["y"], **settings_of(pb), seed=3)
        assert np.array_equal(x, ref), name


def test_the_stored_order_of_a_column_is_kept(tmp_path):
    # The solver sums a column in its stored order, so the order decides the
    # last bits: a file's order must survive reading, writing and solving.
    pb, _ = velmora.simulate(n=32, m=128, seed=8)
    rev = pb["pattern"].copy()
    for i in range(rev.shape[1]):
        lo, hi = rev.indptr[i], rev.indptr[i + 1]
        rev.indices[lo:hi] = rev.indices[lo:hi][::-1]
    velmora.write_problem(tmp_path / "input4.txt", dict(pb, pattern=rev))
    back = velmora.read_problem(tmp_path / "input4.txt")
    assert np.array_equal(back["pattern"].indices, rev.indices)
    out = run([program("VELMORA_RECOVERY_BIN"), "4", "--seed", "3"], tmp_path)
    assert out.returncode == 0, out.stderr
    x, _ = velmora.recover(rev, pb["y"], **settings_of(pb), seed=3)
    assert result_text(x) == (tmp_path / "output4.txt").read_text()
