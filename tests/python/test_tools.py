"""simulate and score against Velmora_Simulate and Velmora_Score."""

import numpy as np
import pytest

import velmora
from conftest import program, result_text, run

SIMULATIONS = [
    ([], {}),
    (["-n", "20", "-m", "50", "--rho", "0.3", "--xm", "0.2", "--energy", "0.5", "--density",
      "0.3"], dict(n=20, m=50, rho=0.3, xm=0.2, energy=0.5, density=0.3)),
    (["-n", "10", "--xv", "0.7", "--delta", "0.01", "--t-max", "50", "--eps", "1e-5", "--disp",
      "1", "--damp", "0.5", "--vnf", "1e-8"],
     dict(n=10, xv=0.7, delta=0.01, t_max=50, eps=1e-5, disp=1, damp=0.5, vnf=1e-8)),
    (["-n", "6", "--rho", "0"], dict(n=6, rho=0)),
    (["--layout", "calibration"], dict(layout="calibration")),
    (["--layout", "calibration", "-m", "3", "-n", "5", "-p", "7"],
     dict(layout="calibration", m=3, n=5, p=7)),
]


@pytest.mark.parametrize("args, kw", SIMULATIONS)
def test_simulate_gives_the_simulators_problem_and_truth(tmp_path, args, kw):
    out = run([program("VELMORA_SIMULATE_BIN"), "1", *args, "--seed", "12"], tmp_path)
    assert out.returncode == 0, out.stderr
    pb, truth = velmora.simulate(**kw, seed=12)
    velmora.write_problem(tmp_path / "mine.txt", pb)
    assert (tmp_path / "mine.txt").read_bytes() == (tmp_path / "input1.txt").read_bytes()
    assert result_text(truth) == (tmp_path / "truth1.txt").read_text()
    assert truth.shape == ((pb["m"], pb["n"]) if pb["layout"] == "calibration" else (pb["n"],))


def test_score_gives_the_scorers_figures(tmp_path):
    pb, truth = velmora.simulate(layout="calibration", m=4, n=12, seed=3)
    H, _ = velmora.calibrate(pb["pattern"], pb["y"], **pb["settings"], seed=2)
    H0 = H.copy()
    H[1] = np.conj(H[1]) * np.exp(0.7j)
    H[2, 0] = np.nan
    (tmp_path / "truth.txt").write_text(result_text(truth))
    (tmp_path / "est.txt").write_text(result_text(H))
    out = run([program("VELMORA_SCORE_BIN"), "truth.txt", "est.txt", "-n", "12"], tmp_path)
    assert out.returncode == 0, out.stderr
    # The scorer reads the written (rounded) estimate; so does this.
    s = velmora.score(truth, velmora.read_result(tmp_path / "est.txt", n=12))
    lines = out.stdout.splitlines()
    rows = ["%5d  %10.3e  %s" % (k, e, "yes" if c else "no")
            for k, (e, c) in enumerate(zip(s["error"], s["conjugated"]))]
    assert lines[1:5] == rows
    assert lines[5].startswith("rows 4  median %.3e  mean %.3e  below 0.01: %d/4" %
                               (s["median"], s["mean"], s["below"]))
    assert s["conjugated"][1] != velmora.score(truth[1], H0[1])["conjugated"]
    assert s["non_finite"] == 0  # "0"/"0" is what a NaN entry reads as
    one = velmora.score(truth[0], H[0])
    assert one["error"] == s["error"][0] or abs(one["error"] - s["error"][0]) < 1e-15
    assert isinstance(one["conjugated"], bool) and one["rows"] == 1


def test_score_at_the_edges_of_a_double_as_the_scorer(tmp_path):
    _, truth = velmora.simulate(n=12, seed=3)
    # Norms that a plain sum of squares would lose: an estimate twice the truth
    # is an error of 1 at either edge.
    for scale in (1e-165, 1e200):
        assert abs(velmora.score(truth * scale, 2 * truth * scale)["error"] - 1) < 1e-12
    # An error a double cannot hold is refused, by the scorer and the module alike.
    velmora.write_result(tmp_path / "truth1.h5", truth * 1e-300)
    velmora.write_result(tmp_path / "output1.h5", truth * 1e300)
    out = run([program("VELMORA_SCORE_BIN"), "truth1.h5", "output1.h5"], tmp_path)
    assert out.returncode == 2 and "output1.h5: row 0: its error against truth1.h5 cannot be " \
        "computed: it lies beyond the range of a double" in out.stderr
    with pytest.raises(ValueError, match="^estimate: row 0: its error against the truth cannot "
                                         "be computed: it lies beyond the range of a double$"):
        velmora.score(truth * 1e-300, truth * 1e300)
