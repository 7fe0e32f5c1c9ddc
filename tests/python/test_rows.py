"""calibrate's rows as the program solves them, the rows an interrupted
calibration keeps, and what a progress callable receives."""

import _thread
import warnings

import numpy as np
import pytest

import velmora
from conftest import mpirun_prefix, program, result_text, run, settings_of

# Restarts draw their starts from the row's index, so every try but the first
# depends on it; residual_tol 0 makes every row run all its tries.
OPTIONS = ["--seed", "4", "--tries", "2", "--residual-tol", "0", "--report"]
KW = dict(seed=4, tries=2, residual_tol=0.0)


@pytest.fixture(scope="module")
def program_run(tmp_path_factory):
    """A calibration of 7 rows as the program writes it under mpirun, 3 processes."""
    d = tmp_path_factory.mktemp("rows")
    pb, _ = velmora.simulate(layout="calibration", m=7, n=20, seed=9)
    pb["settings"]["t_max"] = 60
    velmora.write_problem(d / "input8.txt", pb)
    out = run(mpirun_prefix(3) + [program("VELMORA_CALIBRATION_BIN"), "8", *OPTIONS], d,
              timeout=240)
    assert out.returncode == 0, out.stderr
    lines = (d / "output8.txt").read_text().splitlines(keepends=True)
    per_row = 2 * pb["n"]
    rows = ["".join(lines[per_row * k:per_row * (k + 1)]) for k in range(pb["m"])]
    report = (d / "report8.txt").read_text().splitlines()[1:]
    return pb, rows, report


def calibrate(pb, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", velmora.SolveWarning)
        return velmora.calibrate(pb["pattern"], pb["y"], **settings_of(pb), **KW, **kw)


@pytest.mark.parametrize("rows", [range(2, 5), [6, 0, 3], np.array([5, 5]), range(6, -1, -2)],
                         ids=["range", "list out of order", "a row twice", "range backwards"])
def test_rows_are_the_programs_rows_bit_for_bit(program_run, rows):
    pb, expected, report = program_run
    H, infos = calibrate(pb, rows=rows)
    rows = list(rows)
    assert H.shape == (len(rows), pb["n"]) and [i["row"] for i in infos] == rows
    for k, row in enumerate(rows):
        assert result_text(H[k]) == expected[row], f"row {row}"
        fields = report[row].split("\t")
        assert int(fields[0]) == row
        assert float(fields[1]) == pytest.approx(infos[k]["residual"], rel=1e-6)
        assert int(fields[2]) == infos[k]["sweeps"] and int(fields[3]) == infos[k]["tries"] == 2


def test_parts_stitch_into_the_whole(program_run):
    pb, expected, _ = program_run
    parts = [calibrate(pb, rows=range(a, b))[0] for a, b in ((0, 3), (3, 4), (4, 7))]
    assert result_text(np.vstack(parts)) == "".join(expected)


def interrupt_at_row(stop_row, exc):
    def progress(p):
        if p.row == stop_row:
            if exc is KeyboardInterrupt:
                # As Ctrl-C does it: a signal, seen by the solve or by this function.
                _thread.interrupt_main()
                return
            raise exc("enough")
    return progress


@pytest.mark.parametrize("exc, cls, base", [(KeyboardInterrupt, velmora.Interrupted,
                                             KeyboardInterrupt),
                                            (ValueError, velmora.Stopped, Exception)])
def test_a_stopped_calibration_carries_the_rows_it_finished(program_run, exc, cls, base):
    pb, expected, _ = program_run
    rows = [5, 1, 6, 2]
    with pytest.raises(cls) as e:
        calibrate(pb, rows=rows, progress=interrupt_at_row(6, exc))
    err = e.value
    assert isinstance(err, base) and isinstance(err.__cause__, exc)
    if base is KeyboardInterrupt:
        assert not isinstance(err, Exception)
    assert err.rows == [5, 1] and [i["row"] for i in err.infos] == [5, 1]
    assert err.H.shape == (2, pb["n"])
    for k, row in enumerate(err.rows):
        assert result_text(err.H[k]) == expected[row]
    assert "after 2 of 4 rows" in str(err)


def test_an_exception_outside_the_solve_is_not_wrapped(program_run):
    pb, _, _ = program_run
    with pytest.raises(TypeError, match="progress: expected a callable"):
        calibrate(pb, progress=3)


def test_progress_gets_one_object_and_the_old_forms_the_same_numbers(program_run):
    pb, _, _ = program_run
    new, two, three = [], [], []
    H, infos = calibrate(pb, rows=[1, 4], progress=new.append)
    assert np.array_equal(calibrate(pb, rows=[1, 4], progress=lambda t, d: two.append((t, d)))[0], H)
    calibrate(pb, rows=[1, 4], progress=lambda r, t, d: three.append((r, t, d)))
    assert all(isinstance(p, velmora.Progress) for p in new)
    assert [(p.sweep, p.diff) for p in new] == two
    assert [(p.row, p.sweep, p.diff) for p in new] == three
    t_max = pb["settings"]["t_max"]
    for row, info in zip([1, 4], infos):
        seen = [p for p in new if p.row == row]
        assert all(p.t_max == t_max for p in seen)
        assert len(seen) == info["sweeps_total"]
        assert {p.try_ for p in seen} == {1, 2}
        for k in (1, 2):
            assert [p.sweep for p in seen if p.try_ == k] == list(range(
                sum(1 for p in seen if p.try_ == k)))


def test_the_residual_of_the_last_sweep_is_the_reported_one():
    pb, _ = velmora.simulate(n=24, m=96, seed=4)
    seen = []
    x, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=3,
                              progress=seen.append)
    assert info["status"] == "converged" and len(seen) == info["sweeps"]
    assert seen[-1].residual == info["residual"]
    assert all(np.isfinite(p.residual) and p.residual >= 0 for p in seen)
