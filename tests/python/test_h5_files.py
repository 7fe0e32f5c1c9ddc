"""HDF5 problem and result files through the package: what the module writes,
h5py and the programs read, and the other way round; the format told by the
contents when reading and by the name when writing; messages that say what is
wrong."""

import doctest
import os

import h5py
import numpy as np
import pytest

import velmora
from conftest import mpirun_prefix, program, run, settings_of

H5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
CASES = {
    "recovery": dict(n=16, m=64, seed=3),
    "calibration": dict(layout="calibration", m=3, n=12, p=40, seed=4),
}


def bits(x):
    return np.ascontiguousarray(x, dtype=np.complex128).view(np.uint64)


def program_solve(layout, cwd, ident, seed):
    if layout == "calibration":
        argv = mpirun_prefix(2) + [program("VELMORA_CALIBRATION_BIN")]
    else:
        argv = [program("VELMORA_RECOVERY_BIN")]
    out = run(argv + [ident, "--seed", str(seed), "--format", "h5"], cwd, timeout=240)
    assert out.returncode == 0, out.stderr


def module_solve(pb, seed):
    solve = velmora.calibrate if pb["layout"] == "calibration" else velmora.recover
    return solve(pb["pattern"], pb["y"], **settings_of(pb), seed=seed)[0]


@pytest.mark.parametrize("layout", CASES)
def test_a_problem_the_module_writes_is_read_by_h5py_and_solved_by_the_program(tmp_path, layout):
    pb, _ = velmora.simulate(**CASES[layout])
    velmora.write_problem(tmp_path / "inputA.h5", pb)
    assert sorted(os.listdir(tmp_path)) == ["inputA.h5"]  # no temporary left
    with h5py.File(tmp_path / "inputA.h5", "r") as f:
        assert f.attrs["layout"] == layout
        for key in ("m", "n", "nnz") + (("p",) if layout == "calibration" else ()):
            assert f.attrs[key] == pb[key]
        for key, v in pb["settings"].items():
            assert f.attrs[key] == v, key
        assert np.array_equal(f["jc"][()], pb["pattern"].indptr)
        assert np.array_equal(f["ir"][()], pb["pattern"].indices)
        assert f["y"].dtype == np.float64 and np.array_equal(f["y"][()], pb["y"])
    program_solve(layout, tmp_path, "A", 11)
    with h5py.File(tmp_path / "outputA.h5", "r") as f:
        written = f["x"][()]
    assert np.array_equal(bits(written), bits(module_solve(pb, 11)))
    # The module reads the program's result with its shape, bit for bit.
    assert np.array_equal(bits(velmora.read_result(tmp_path / "outputA.h5")), bits(written))


@pytest.mark.parametrize("layout", CASES)
def test_the_module_reads_what_the_simulator_writes_in_hdf5(tmp_path, layout):
    pb, truth = velmora.simulate(**CASES[layout])
    args = ["--layout", layout] + [a for k, v in CASES[layout].items() if k != "layout"
                                   for a in ("--seed" if k == "seed" else f"-{k}", str(v))]
    out = run([program("VELMORA_SIMULATE_BIN"), "9", *args, "--format", "h5"], tmp_path)
    assert out.returncode == 0, out.stderr
    read = velmora.read_problem(tmp_path / "input9.h5")
    assert read["layout"] == layout and read["settings"] == pb["settings"]
    assert (read["pattern"] != pb["pattern"]).nnz == 0
    assert np.array_equal(read["y"], pb["y"])
    assert np.array_equal(bits(velmora.read_result(tmp_path / "truth9.h5")), bits(truth))


def test_files_h5py_writes_are_read_whatever_their_name_and_user_block(tmp_path):
    pb, _ = velmora.simulate(**CASES["recovery"])
    path = tmp_path / "problem.dat"
    with h5py.File(path, "w", userblock_size=1024) as f:
        f.attrs["layout"] = "recovery"
        for key in ("m", "n", "nnz"):
            f.attrs[key] = pb[key]
        for key, v in pb["settings"].items():
            f.attrs[key] = v
        f.attrs["xm"] = 0  # an int64 that converts exactly
        f["jc"] = pb["pattern"].indptr.astype(np.int64)
        f["ir"] = pb["pattern"].indices.astype(np.uint16)
        f["y"] = pb["y"].astype(np.float32)
    assert path.read_bytes()[:4] != H5_SIGNATURE[:4]
    read = velmora.read_problem(path)
    assert read["layout"] == "recovery" and read["settings"] == pb["settings"]
    assert np.array_equal(read["y"], pb["y"].astype(np.float32))

    x = np.array([[1.5 - 2j, np.nan + 1j, 3e-300 + 0j], [-0.0 + 1e300j, 4 + 5j, 1 / 3 + 0j]])
    with h5py.File(tmp_path / "estimate", "w") as f:
        f["x"] = x
    got = velmora.read_result(tmp_path / "estimate")
    assert got.shape == (2, 3) and np.array_equal(bits(got), bits(x))
    assert velmora.read_result(tmp_path / "estimate", n=3).shape == (2, 3)


def test_results_the_module_writes_are_the_programs_in_both_formats(tmp_path):
    x = np.array([[0.5 - 0.25j, complex(np.nan, -1), 1 / 3 + 2e-17j],
                  [complex(np.inf, 0), complex(-0.0, np.nan), 7]])
    as_written = x.copy()
    as_written[np.isnan(x.real)] = 0
    velmora.write_result(tmp_path / "H.hdf5", x)
    velmora.write_result(tmp_path / "v.h5", x[0])
    velmora.write_result(tmp_path / "H.txt", x)
    assert (tmp_path / "H.hdf5").read_bytes()[:8] == H5_SIGNATURE
    with h5py.File(tmp_path / "H.hdf5", "r") as f:
        assert f["x"].dtype == np.complex128 and f["x"].shape == (2, 3)
        assert np.array_equal(bits(f["x"][()]), bits(as_written))
    with h5py.File(tmp_path / "v.h5", "r") as f:
        assert np.array_equal(bits(f["x"][()]), bits(as_written[0]))
    assert (tmp_path / "H.txt").read_text() == (
        "0.5000000000000000\n-0.2500000000000000\n0\n0\n0.3333333333333333\n0.0000000000000000\n"
        "inf\n0.0000000000000000\n-0.0000000000000000\nnan\n7.0000000000000000\n"
        "0.0000000000000000\n")
    assert sorted(os.listdir(tmp_path)) == ["H.hdf5", "H.txt", "v.h5"]

    # A text result the module writes is the program's, byte for byte.
    pb, _ = velmora.simulate(**CASES["recovery"])
    velmora.write_problem(tmp_path / "input2.txt", pb)
    out = run([program("VELMORA_RECOVERY_BIN"), "2", "--seed", "5"], tmp_path)
    assert out.returncode == 0, out.stderr
    velmora.write_result(tmp_path / "mine.txt", module_solve(pb, 5))
    assert (tmp_path / "mine.txt").read_bytes() == (tmp_path / "output2.txt").read_bytes()


def test_the_written_format_follows_the_name_and_the_read_one_the_contents(tmp_path):
    pb, _ = velmora.simulate(**CASES["calibration"])
    for name in ("a.h5", "b.hdf5", "c.txt", "d", "e.h5.txt"):
        velmora.write_problem(tmp_path / name, pb)
        is_h5 = (tmp_path / name).read_bytes()[:8] == H5_SIGNATURE
        assert is_h5 == name.endswith((".h5", ".hdf5")), name
        read = velmora.read_problem(tmp_path / name)
        assert read["layout"] == "calibration" and np.array_equal(read["y"], pb["y"])
    # The HDF5 file under a text name, and the text file under an HDF5-free name.
    os.rename(tmp_path / "a.h5", tmp_path / "a.txt")
    assert velmora.read_problem(tmp_path / "a.txt")["m"] == pb["m"]


@pytest.mark.parametrize("layout", CASES)
def test_matlab_files_by_their_name_are_the_programs(tmp_path, layout):
    # A .mat name writes what MATLAB's load reads and the programs solve; the
    # module reads the programs' .mat result, and MATLAB's own layout back.
    pb, _ = velmora.simulate(**CASES[layout])
    velmora.write_problem(tmp_path / "inputM.mat", pb)
    with h5py.File(tmp_path / "inputM.mat", "r") as f:
        assert f["F"].attrs["MATLAB_class"] == b"logical"
        assert ("Y" if layout == "calibration" else "y") in f
    read = velmora.read_problem(tmp_path / "inputM.mat")
    assert read["layout"] == layout and read["settings"] == pb["settings"]
    assert (read["pattern"] != pb["pattern"]).nnz == 0 and np.array_equal(read["y"], pb["y"])
    if layout == "calibration":
        argv = mpirun_prefix(2) + [program("VELMORA_CALIBRATION_BIN")]
    else:
        argv = [program("VELMORA_RECOVERY_BIN")]
    out = run(argv + ["M", "--seed", "11", "--format", "mat"], tmp_path, timeout=240)
    assert out.returncode == 0, out.stderr
    got = velmora.read_result(tmp_path / "outputM.mat")
    assert np.array_equal(bits(got), bits(module_solve(pb, 11)))
    velmora.write_result(tmp_path / "again.mat", got)
    with h5py.File(tmp_path / "again.mat", "r") as f, h5py.File(tmp_path / "outputM.mat", "r") as g:
        var = "X" if layout == "calibration" else "x"
        assert f[var].shape == g[var].shape and f[var].attrs["MATLAB_class"] == b"double"
        assert np.array_equal(f[var][()], g[var][()])
    assert (tmp_path / "again.mat").read_bytes()[:19] == b"MATLAB 7.3 MAT-file"


def h5_problem(d):
    path = d / "input.h5"
    velmora.write_problem(path, velmora.simulate(**CASES["recovery"])[0])
    return path


def y_transposed(d):
    path = h5_problem(d)
    with h5py.File(path, "r+") as f:
        y = f["y"][()]
        del f["y"]
        f["y"] = y[:, np.newaxis]
    return path


def writing(text, name):
    def make(d):
        (d / name).write_bytes(text)
        return d / name
    return make


def non_utf8_name(d):
    # The message quotes the name as it is, in bytes that are not UTF-8.
    path = os.path.join(os.fsencode(d), b"\xff.txt")
    with open(path, "wb") as f:
        f.write(b"x 1\n")
    return path


@pytest.mark.parametrize("make, call, exc, message", [
    (h5_problem, velmora.read_result, ValueError, "input.h5: dataset x: missing"),
    (h5_problem, lambda p: velmora.read_problem(p, layout="calibration"), ValueError,
     'input.h5: attribute layout: "recovery", expected "calibration"'),
    (y_transposed, velmora.read_problem, ValueError,
     "input.h5: dataset y: shape (64, 1), expected (m) = (64)"),
    (writing(b"2 1 2\n", "input.h5"), velmora.read_problem, ValueError,
     "input.h5: cannot open: not an HDF5 file"),
    (writing(b"0.5\n0.5\n", "x.hdf5"), velmora.read_result, ValueError,
     "x.hdf5: cannot open: not an HDF5 file"),
    (writing(b"0.5\n\xff\xfe\x00junk\n", "raw.txt"), velmora.read_result, ValueError,
     r'raw.txt: value 2: "\xff\xfe\x00junk" is not a number'),
    (writing(b"0.5\n0.25\n1\n", "odd.txt"), velmora.read_result, ValueError,
     "odd.txt: 3 values: complex entries take two each"),
    (non_utf8_name, velmora.read_result, ValueError,
     r'/\xff.txt: value 1: "x" is not a number'),
    (lambda d: d / "no_dir" / "x.h5", lambda p: velmora.write_result(p, [1j]), OSError,
     "no_dir"),
    (lambda d: d / "x.h5", lambda p: velmora.write_result(p, np.zeros((2, 2, 2))), ValueError,
     "x: must be one-dimensional (n entries) or two-dimensional (rows, n), found shape (2, 2, 2)"),
    (lambda d: d / "x.h5", lambda p: velmora.write_result(p, ["a"]), TypeError,
     "x: expected numbers, found <U1"),
], ids=["result-of-a-problem", "other-layout", "y-transposed", "text-named-h5",
        "text-result-named-hdf5", "raw-bytes", "odd-count", "name-not-utf8", "missing-dir",
        "three-dims", "strings"])
def test_every_file_error_says_what_is_wrong(tmp_path, make, call, exc, message):
    path = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(exc) as e:
        call(path)
    assert message in str(e.value)
    assert sorted(os.listdir(tmp_path)) == before  # nothing written or left behind


@pytest.mark.skipif(not os.path.exists("/proc/self/maps"), reason="needs Linux's /proc")
def test_the_module_runs_on_serial_hdf5_without_mpi(tmp_path):
    velmora.write_result(tmp_path / "x.h5", [1j])
    velmora.read_result(tmp_path / "x.h5")
    with open("/proc/self/maps") as f:
        maps = f.read()
    assert "libhdf5_serial" in maps
    assert "libmpi" not in maps and "libhdf5_openmpi" not in maps


def test_rows_of_n_must_fit_the_file(tmp_path):
    velmora.write_result(tmp_path / "H.h5", np.ones((2, 4)))
    with pytest.raises(ValueError, match="H.h5: n = 8 given, but the file holds rows of 4 entries"):
        velmora.read_result(tmp_path / "H.h5", n=8)


@pytest.mark.parametrize("name", ["read_problem", "write_problem", "read_result", "write_result",
                                  "simulate", "score"])
def test_the_examples_in_the_docstrings_run(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    finder = doctest.DocTestFinder(recurse=False)
    (test,) = finder.find(getattr(velmora, name), name, globs={"velmora": velmora})
    assert test.examples, f"{name} has no examples"
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0
