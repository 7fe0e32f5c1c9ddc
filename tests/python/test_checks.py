"""recover, calibrate and write_problem check what the programs check, with the
programs' words, before anything is solved or written; a solve that fits
nothing says so; seed=None draws a seed of its own."""

import doctest
import os
import warnings

import numpy as np
import pytest
import scipy.sparse

import velmora
from conftest import program, result_text, run, settings_of

RECORDED = os.environ.get("VELMORA_RECORDED_DIR", "")

F = np.array([[1, 0, 1], [0, 1, 1], [1, 1, 0], [1, 0, 0]])
Y = np.array([1.0, 0.5, 0.7, 0.2])
GOOD = dict(delta=1e-6, rho=0.5, xm=0.0, xv=1.0, t_max=20, eps=1e-8, disp=0, damp=0.9,
            vnf=1e-10)

# One bad value per row: the setting, its value and the line the programs print
# after the file's name.
BAD_SETTINGS = [
    ("rho", 1.5, "rho: must lie in [0, 1], found 1.5"),
    ("rho", -0.5, "rho: must lie in [0, 1], found -0.5"),
    ("rho", 1.0000001, "rho: must lie in [0, 1], found 1.0000001"),
    ("delta", -1.0, "delta: must be a number >= 0, found -1"),
    ("delta", np.nan, "delta: must be a number >= 0, found nan"),
    ("xv", -1e-9, "xv: must be a number >= 0, found -1e-09"),
    ("xv", -2.0, "xv: must be a number >= 0, found -2"),
    ("vnf", -1e-10, "vnf: must be a number >= 0, found -1e-10"),
]


def problem_text(settings):
    """A recovery problem file of F and Y with these settings, written by hand:
    write_problem would refuse the bad ones."""
    col, ir = np.nonzero(F.T)
    jc = np.searchsorted(col, np.arange(F.shape[1] + 1))
    values = " ".join(repr(float(settings[k])) if k not in ("t_max", "disp") else str(settings[k])
                      for k in velmora.SETTINGS)
    return (f"{F.shape[0]} {F.shape[1]} {len(ir)}\n{values}\n" +
            " ".join(map(str, jc)) + "\n" + " ".join(map(str, ir)) + "\n" +
            " ".join(map(repr, Y)) + "\n")


@pytest.mark.parametrize("name, value, message", BAD_SETTINGS)
def test_a_bad_setting_is_refused_everywhere_with_the_programs_line(tmp_path, name, value,
                                                                    message):
    bad = dict(GOOD, **{name: value})
    (tmp_path / "input1.txt").write_text(problem_text(bad))
    out = run([program("VELMORA_RECOVERY_BIN"), "1", "--seed", "1"], tmp_path)
    assert out.returncode == 2
    assert out.stderr == f"input1.txt: {message}\n"
    assert not (tmp_path / "output1.txt").exists()

    calls = {
        "recover": lambda: velmora.recover(F, Y, **bad),
        "calibrate": lambda: velmora.calibrate(F, Y[None, :], **bad),
        "calibrate no rows": lambda: velmora.calibrate(F, np.zeros((0, 4)), **bad),
        "write_problem": lambda: velmora.write_problem(tmp_path / "input2.txt", pattern=F, y=Y,
                                                       settings=bad),
    }
    for what, call in calls.items():
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message, what
    assert not (tmp_path / "input2.txt").exists()


def test_the_edges_and_the_values_the_programs_take_as_read_are_taken(tmp_path):
    # A damp outside [0, 1] and a NaN eps or xm carry no contradiction: the
    # programs solve them, and so does the module, to the same bits.
    edges = dict(GOOD, rho=1.0, delta=0.0, xv=0.0, vnf=0.0, damp=1.5, eps=np.nan, xm=np.nan,
                 t_max=-3)
    velmora.write_problem(tmp_path / "input3.txt", pattern=F, y=Y, settings=edges)
    out = run([program("VELMORA_RECOVERY_BIN"), "3", "--seed", "5"], tmp_path)
    assert out.returncode == 0, out.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", velmora.SolveWarning)
        x, info = velmora.recover(F, Y, **edges, seed=5)
    assert info["sweeps"] == 0
    assert result_text(x) == (tmp_path / "output3.txt").read_text()


BAD_OPTIONS = [
    (dict(tries=0), ValueError, "tries: Value 0 not in range 1 to 1000000"),
    (dict(eps_rel=np.nan), ValueError, "eps_rel: Value nan must be a number >= 0"),
    (dict(eps_rel=-1), ValueError, r"eps_rel: Value -1.0 must be a number >= 0"),
    (dict(normalize="yes"), TypeError, "normalize: expected True or False, found 'yes'"),
    (dict(accelerate=1), TypeError, "accelerate: expected True or False, found 1"),
    (dict(mean_removal=None), TypeError, "mean_removal: expected True or False, found None"),
    (dict(raw="no"), TypeError, "raw: expected True or False, found 'no'"),
    (dict(rows=[0, 1]), ValueError, r"rows: row 1 outside 0 \.\. 0"),
    (dict(rows=[-1]), ValueError, r"rows: row -1 outside 0 \.\. 0"),
    (dict(rows=[0.0]), TypeError, "rows: expected row indices"),
    (dict(rows=3), TypeError, "rows: expected a sequence of row indices, found 3"),
]


@pytest.mark.parametrize("change, exc, message", BAD_OPTIONS)
def test_a_bad_option_is_refused_naming_it(change, exc, message):
    with pytest.raises(exc, match=message):
        velmora.calibrate(F, Y[None, :], **GOOD, **change)


def test_sizes_beyond_an_int_and_no_rows_are_clear():
    # No bytes to hold, 2^31 + 5 rows to count.
    with pytest.raises(ValueError, match="^Y: 2147483653 rows: the programs count rows in an int"):
        velmora.calibrate(np.zeros((0, 3)), np.zeros((2**31 + 5, 0)), **GOOD)
    tall = scipy.sparse.csc_matrix((2**31 + 5, 1))
    with pytest.raises(ValueError, match=r"^pattern: shape \(2147483653, 1\) is too large"):
        velmora.calibrate(tall, np.zeros((0, 2**31 + 5)), **GOOD)
    for Y0, rows in ((np.zeros((0, 4)), None), (np.ones((3, 4)), []), (np.ones((3, 4)), range(0))):
        H, infos = velmora.calibrate(F, Y0, **GOOD, rows=rows)
        assert H.shape == (0, 3) and H.dtype == np.complex128 and infos == []


def test_a_misfit_warns_as_the_program_does(tmp_path):
    # Magnitudes far from the solver's scale, solved without normalize.
    pb, _ = velmora.simulate(n=32, m=128, energy=1e4, seed=3)
    pb["settings"]["t_max"] = 200
    velmora.write_problem(tmp_path / "input5.txt", pb)
    out = run([program("VELMORA_RECOVERY_BIN"), "5", "--seed", "1"], tmp_path)
    assert out.returncode == 0, out.stderr
    line = out.stderr.strip()
    assert line.startswith("input5.txt: warning: relative residual ") and "--normalize" in line
    with pytest.warns(velmora.SolveWarning) as caught:
        _, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=1)
    assert info["status"] == "misfit"
    assert len(caught) == 1
    w = caught[0].message
    assert isinstance(w, RuntimeWarning)
    assert (w.rows, w.status, w.residuals) == ([0], "misfit", [info["residual"]])
    expected = (line.replace("input5.txt: warning: ", "row 0: status misfit: ")
                .replace("--residual-tol", "residual_tol").replace("--normalize", "normalize=True"))
    assert str(w) == expected
    # normalize=True fits: no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error", velmora.SolveWarning)
        velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=1, normalize=True)


def test_calibrate_warns_once_naming_the_rows():
    pb, _ = velmora.simulate(layout="calibration", m=4, n=16, seed=5)
    with pytest.warns(velmora.SolveWarning) as caught:
        _, infos = velmora.calibrate(pb["pattern"], pb["y"], **dict(settings_of(pb), t_max=2),
                                     seed=1, rows=[3, 1])
    assert [i["status"] for i in infos] == ["misfit", "misfit"]
    assert len(caught) == 1
    w = caught[0].message
    assert w.rows == [3, 1] and w.residuals == [i["residual"] for i in infos]
    assert str(w).startswith("rows 3, 1 (2 of 2): status misfit: relative residuals ")


def test_a_failed_solve_warns_and_returns_what_the_program_writes():
    case = os.path.join(RECORDED, "cases", "rec_raw_fail")
    pb = velmora.read_problem(os.path.join(case, "inputr2.txt"))
    with pytest.warns(velmora.SolveWarning, match="^row 0: status fail: the mean change turned "
                                                  "NaN") as caught:
        x, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=11)
    assert info["status"] == "fail" and caught[0].message.status == "fail"
    assert str(caught[0].message).endswith("returned as 0, as the programs write them "
                                           "(raw=True keeps them)")
    with pytest.warns(velmora.SolveWarning, match="as the solver left them"):
        raw, _ = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=11, raw=True)
    nan = np.isnan(raw.real)
    assert nan.any()
    assert (x[nan] == 0).all() and np.array_equal(x[~nan], raw[~nan])
    # The program's file: "0" "0" where the solver left NaN, the raw text elsewhere.
    assert result_text(raw) == open(os.path.join(case, "expected_output.txt")).read()


def test_seed_none_draws_a_new_seed_each_call_and_says_which():
    pb, _ = velmora.simulate(n=16, m=64, seed=2)
    kw = dict(settings_of(pb), t_max=5)
    a, ia = velmora.recover(pb["pattern"], pb["y"], **kw)
    b, ib = velmora.recover(pb["pattern"], pb["y"], **kw)
    assert ia["seed"] != ib["seed"] and not np.array_equal(a, b)
    for x, info in ((a, ia), (b, ib)):
        assert 0 <= info["seed"] <= 2**32 - 1
        again, _ = velmora.recover(pb["pattern"], pb["y"], **kw, seed=info["seed"])
        assert np.array_equal(again, x)


@pytest.mark.parametrize("f", [velmora.recover, velmora.calibrate])
def test_the_examples_of_the_docstrings_run(f):
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for test in finder.find(f, globs={"velmora": velmora, "np": np}):
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
