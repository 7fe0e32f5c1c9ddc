"""learn= in recover and calibrate: the programs' --learn, to the same bits,
with the learned values in info and the programs' refusals."""

import warnings

import numpy as np
import pytest

import velmora
from conftest import mpirun_prefix, program, report_text, result_text, run, settings_of


@pytest.fixture(scope="module")
def wrong_delta():
    """40 dB of noise, and settings whose delta is a hundred times the truth."""
    pb, truth = velmora.simulate(n=64, rho=0.5, delta=1e-4, seed=12)
    pb["settings"]["delta"] *= 100
    return pb, truth


@pytest.mark.parametrize("learn, args", [
    ("delta", []),
    ("all", ["--accelerate", "--normalize", "--tries", "2"]),
])
def test_recover_learns_what_the_program_learns(tmp_path, wrong_delta, learn, args):
    pb, _ = wrong_delta
    velmora.write_problem(tmp_path / "input1.txt", pb)
    out = run([program("VELMORA_RECOVERY_BIN"), "1", "--seed", "7", "--report", "--learn", learn,
               *args], tmp_path)
    assert out.returncode == 0, out.stderr
    x, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=7, learn=learn,
                              normalize="--normalize" in args, accelerate="--accelerate" in args,
                              tries=2 if "--tries" in args else 1)
    assert result_text(x) == (tmp_path / "output1.txt").read_text()
    assert report_text([info]) == (tmp_path / "report1.txt").read_text()
    names = ["delta", "rho", "xv"] if learn == "all" else [learn]
    assert list(info["learned"]) == names
    assert 1 / 1.25 < info["learned"]["delta"] / 1e-4 < 1.25


def test_calibrate_learns_each_row_as_the_program_does(tmp_path):
    pb, _ = velmora.simulate(layout="calibration", m=3, n=24, rho=0.5, seed=5)
    velmora.write_problem(tmp_path / "input2.txt", pb)
    out = run(mpirun_prefix(2) + [program("VELMORA_CALIBRATION_BIN"), "2", "--seed", "4",
                                  "--report", "--learn", "rho,xv"], tmp_path, timeout=240)
    assert out.returncode == 0, out.stderr
    H, infos = velmora.calibrate(pb["pattern"], pb["y"], **settings_of(pb), seed=4,
                                 learn="rho,xv")
    assert result_text(H) == (tmp_path / "output2.txt").read_text()
    assert report_text(infos) == (tmp_path / "report2.txt").read_text()
    assert [list(i["learned"]) for i in infos] == [["rho", "xv"]] * 3


def test_without_learn_nothing_is_learned(wrong_delta):
    pb, _ = wrong_delta
    s = dict(settings_of(pb), t_max=30)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", velmora.SolveWarning)
        x0, info0 = velmora.recover(pb["pattern"], pb["y"], **s, seed=7)
        x1, info1 = velmora.recover(pb["pattern"], pb["y"], **s, seed=7, learn=None)
    assert "learned" not in info0 and info0 == info1
    assert np.array_equal(x0, x1)


@pytest.mark.parametrize("learn, exc", [
    ("noise", ValueError),
    ("delta,,rho", ValueError),
    ("", ValueError),
    (3, TypeError),
    (["delta"], TypeError),
])
def test_a_bad_learn_is_refused_with_the_programs_words(tmp_path, learn, exc):
    F = np.array([[1, 0], [0, 1], [1, 1]])
    kw = dict(delta=1e-6, rho=0.5, xm=0.0, xv=1.0, t_max=5)
    for call in (lambda: velmora.recover(F, np.ones(3), **kw, learn=learn),
                 lambda: velmora.calibrate(F, np.ones((1, 3)), **kw, learn=learn)):
        with pytest.raises(exc, match="^learn: ") as e:
            call()
    if exc is ValueError and learn:
        velmora.write_problem(tmp_path / "input3.txt", pattern=F, y=np.ones(3),
                              settings=dict(kw, eps=1e-8, disp=0, damp=0.9, vnf=1e-10))
        out = run([program("VELMORA_RECOVERY_BIN"), "3", "--learn", learn], tmp_path)
        assert out.returncode != 0
        line = out.stderr.splitlines()[0]
        assert line.endswith("--learn: " + str(e.value)[len("learn: "):])
