"""Problem and result files through the package: the programs' formats, read
and written exactly, and the programs' messages for bad files."""

import os
import shutil

import numpy as np
import pytest

import velmora
from conftest import program, run

FUZZ_CORPUS = os.path.join(os.path.dirname(__file__), "..", "fuzz", "corpus")


@pytest.mark.parametrize("args", [
    ["-n", "24", "-m", "100"],
    ["--layout", "calibration", "-m", "3", "-n", "8", "-p", "20", "--energy", "1"],
], ids=["recovery", "calibration"])
def test_a_simulated_file_reads_and_writes_back_byte_for_byte(tmp_path, args):
    out = run([program("VELMORA_SIMULATE_BIN"), "1", *args, "--seed", "6"], tmp_path)
    assert out.returncode == 0, out.stderr
    original = (tmp_path / "input1.txt").read_bytes()
    pb = velmora.read_problem(tmp_path / "input1.txt")
    calib = "calibration" in args
    assert pb["layout"] == ("calibration" if calib else "recovery")
    rows = pb["p"] if calib else pb["m"]
    assert pb["pattern"].shape == (rows, pb["n"]) and pb["pattern"].nnz == pb["nnz"]
    assert pb["y"].shape == ((pb["m"], pb["p"]) if calib else (pb["m"],))
    assert sorted(pb["settings"]) == sorted(velmora.SETTINGS)
    velmora.write_problem(tmp_path / "copy.txt", pb)
    assert (tmp_path / "copy.txt").read_bytes() == original
    # From keywords, the layout taken from y's dimensions.
    velmora.write_problem(tmp_path / "kw.txt", pattern=pb["pattern"].toarray(), y=pb["y"],
                          settings=pb["settings"])
    assert (tmp_path / "kw.txt").read_bytes() == original


def test_read_result_reads_what_a_program_writes(tmp_path):
    pb, _ = velmora.simulate(n=16, m=64, seed=2)
    velmora.write_problem(tmp_path / "input2.txt", pb)
    assert run([program("VELMORA_RECOVERY_BIN"), "2", "--seed", "5"], tmp_path).returncode == 0
    x, _ = velmora.recover(pb["pattern"], pb["y"], **pb["settings"], seed=5)
    z = velmora.read_result(tmp_path / "output2.txt")
    assert z.dtype == np.complex128 and z.shape == (16,)
    assert np.abs(z - x).max() <= 1e-16
    assert velmora.read_result(tmp_path / "output2.txt", n=4).shape == (4, 4)
    with pytest.raises(ValueError, match="16 entries do not make rows of length 5"):
        velmora.read_result(tmp_path / "output2.txt", n=5)


@pytest.mark.parametrize("name", ["broken_jc0", "broken_ir_range", "broken_y_short",
                                  "broken_int_holds_real", "broken_jc_end", "broken_word"])
def test_a_broken_file_raises_the_programs_message(tmp_path, monkeypatch, name):
    shutil.copy(os.path.join(FUZZ_CORPUS, name), tmp_path / "input3.txt")
    out = run([program("VELMORA_RECOVERY_BIN"), "3"], tmp_path)
    assert out.returncode == 2
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as e:
        velmora.read_problem("input3.txt", layout="recovery")
    assert str(e.value) == out.stderr.strip()


def test_the_layout_is_told_from_the_file_and_leftovers_warn(tmp_path):
    for name, layout in [("valid_recovery_tiny", "recovery"),
                         ("valid_calibration_small", "calibration")]:
        assert velmora.read_problem(os.path.join(FUZZ_CORPUS, name))["layout"] == layout
    with pytest.warns(UserWarning, match="numbers left over after the last field"):
        pb = velmora.read_problem(os.path.join(FUZZ_CORPUS, "valid_calibration_leftover"))
    assert pb["layout"] == "calibration" and pb["y"].shape == (1, 2)
    with pytest.raises(FileNotFoundError):
        velmora.read_problem(tmp_path / "missing.txt")
    (tmp_path / "bad.txt").write_text("1 2 x\n")
    with pytest.raises(ValueError, match="as recovery: .*nnz: expected an integer"):
        velmora.read_problem(tmp_path / "bad.txt")


def test_write_problem_refuses_fields_that_disagree(tmp_path):
    pb, _ = velmora.simulate(n=8, m=32, seed=1)
    cases = [
        (dict(pb, m=31), ValueError, "m: 31 given, but the pattern and y make it 32"),
        (dict(pb, nnz=1), ValueError, "nnz: 1 given"),
        (dict(pb, y=pb["y"][:-1]), ValueError, "y: must have shape"),
        (dict(pb, settings={k: v for k, v in pb["settings"].items() if k != "eps"}), TypeError,
         "settings: missing eps"),
        (dict(pb, settings=dict(pb["settings"], tmax=3)), TypeError, "settings: unknown tmax"),
    ]
    for problem, exc, msg in cases:
        with pytest.raises(exc, match=msg):
            velmora.write_problem(tmp_path / "out.txt", problem)
    assert not (tmp_path / "out.txt").exists()
    with pytest.raises(OSError, match="no_such_dir"):
        velmora.write_problem(tmp_path / "no_such_dir" / "x.txt", pb)
