"""recover and calibrate with engine="block": the program's bytes, results that depend on
the rows alone, the fallback told in info, and the values refused."""

import warnings

import numpy as np
import pytest

import velmora
from conftest import program, result_text, run, settings_of


def quiet(f, *a, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", velmora.SolveWarning)
        return f(*a, **kw)


def test_recover_is_the_programs_block_solve(tmp_path):
    pb, truth = velmora.simulate(n=64, m=256, rho=1.0, seed=3)
    x, info = velmora.recover(pb["pattern"], pb["y"], **settings_of(pb), seed=5, engine="block")
    assert velmora.score(truth, x)["error"] < 1e-2
    assert info["status"] == "converged" and info["engine"] == "block"
    assert info["fell_back"] is False and info["blas"] == velmora._velmora.blas_description()

    velmora.write_problem(tmp_path / "input0.txt", pb)
    out = run([program("VELMORA_RECOVERY_BIN"), "--seed", "5", "--engine", "block", "--report"],
              tmp_path)
    assert out.returncode == 0, out.stderr
    assert (tmp_path / "output0.txt").read_text() == result_text(x)
    assert f"block engine: BLAS {info['blas']}\n" in out.stderr
    fields = (tmp_path / "report0.txt").read_text().splitlines()[1].split("\t")
    assert [int(fields[2]), int(fields[3]), int(fields[6])] == [
        info["sweeps"], info["tries"], info["sweeps_total"]]


@pytest.fixture(scope="module")
def calibration():
    pb, truth = velmora.simulate(layout="calibration", m=12, n=24, seed=9)
    return pb, truth


# Two slots a block, so groups of 8 rows in which rows wait for a slot.
BLOCK = dict(seed=4, tries=2, engine="block", block_rows=2)


def test_calibrate_depends_on_the_rows_alone(calibration):
    pb, truth = calibration
    kw = dict(settings_of(pb), **BLOCK)
    H, infos = quiet(velmora.calibrate, pb["pattern"], pb["y"], **kw)
    assert [i["engine"] for i in infos] == ["block"] * 12
    assert sum(e < 1e-2 for e in [velmora.score(truth[k], H[k])["error"] for k in range(12)]) >= 10
    # Calls split along the groups, and the rows in another order, give the same bytes.
    parts = [quiet(velmora.calibrate, pb["pattern"], pb["y"], rows=r, **kw)[0]
             for r in (range(8), range(8, 12))]
    assert result_text(np.vstack(parts)) == result_text(H)
    order = [11, 3, 0, 8, 7, 1, 2, 10, 4, 9, 6, 5]
    shuffled, infos2 = quiet(velmora.calibrate, pb["pattern"], pb["y"], rows=order, **kw)
    assert result_text(shuffled) == result_text(H[order])
    assert [i["row"] for i in infos2] == order
    assert [i["sweeps_total"] for i in infos2] == [infos[r]["sweeps_total"] for r in order]
    # A recovery in a block of as many slots is the calibration's row 0.
    x, _ = quiet(velmora.recover, pb["pattern"], pb["y"][0], **kw)
    assert result_text(x) == result_text(H[0])


def mixed_density_problem(seed=0, m=128, n=32):
    """Columns at density 0.1 and 0.9 in turn: the block engine's one variance for every
    entry of the mean-removed pattern misses both, and its fixed point does not fit."""
    rng = np.random.default_rng(seed)
    F = (rng.random((m, n)) < np.where(np.arange(n) % 2 == 0, 0.1, 0.9)).astype(float)
    x = (rng.standard_normal(n) + 1j * rng.standard_normal(n)) / np.sqrt(2 * n)
    return F, np.abs(F @ x), dict(delta=1e-10, rho=1.0, xm=0.0, xv=1.0 / n)


def test_the_fallback_is_told_in_info():
    F, y, s = mixed_density_problem(seed=4)
    _, alone = quiet(velmora.recover, F, y, **s, seed=4, engine="block", fallback=False)
    assert alone["status"] == "misfit" and not alone["fell_back"]
    x, info = quiet(velmora.recover, F, y, **s, seed=4, engine="block")
    assert info["fell_back"] and info["engine"] == "sequential"
    assert info["residual"] < alone["residual"]
    assert info["tries"] == alone["tries"] + 1
    # calibrate's default is no fallback; asked for, every row is told apart.
    Y = np.vstack([y, y])
    _, infos = quiet(velmora.calibrate, F, Y, **s, seed=4, engine="block")
    assert [(i["fell_back"], i["engine"]) for i in infos] == [(False, "block")] * 2
    _, infos = quiet(velmora.calibrate, F, Y, **s, seed=4, engine="block", fallback=True)
    assert all(i["fell_back"] and i["engine"] == "sequential" for i in infos)


@pytest.mark.parametrize("kw, error, message", [
    (dict(engine="blocks"), ValueError, "engine: expected 'sequential' or 'block', found 'blocks'"),
    (dict(engine=None), ValueError, "engine: expected 'sequential' or 'block', found None"),
    (dict(block_rows=4), ValueError, "block_rows: applies only with engine='block'"),
    (dict(fallback=True), ValueError, "fallback: applies only with engine='block'"),
    (dict(engine="block", block_rows=0), ValueError, "block_rows: Value 0 not in range 1 to"),
    (dict(engine="block", block_rows=2.0), TypeError, "block_rows: expected an integer"),
    (dict(engine="block", fallback="yes"), TypeError, "fallback: expected True or False"),
])
def test_bad_engine_options_are_refused(kw, error, message):
    pb, _ = velmora.simulate(n=8, seed=1)
    for solve, y in ((velmora.recover, pb["y"]), (velmora.calibrate, pb["y"][None, :])):
        with pytest.raises(error) as e:
            solve(pb["pattern"], y, **settings_of(pb), **kw)
        assert str(e.value).startswith(message)


def test_progress_hears_every_iteration(calibration):
    pb, _ = calibration
    seen = []
    _, infos = quiet(velmora.calibrate, pb["pattern"], pb["y"], **settings_of(pb), **BLOCK,
                     rows=[5, 1], progress=seen.append)
    for row, info in zip([5, 1], infos):
        mine = [p for p in seen if p.row == row]
        assert len(mine) == info["sweeps_total"]
        assert {p.try_ for p in mine} == set(range(1, info["tries"] + 1))
        assert all(p.sweep >= 1 and np.isfinite(p.residual) for p in mine)

    def stop(p):
        raise RuntimeError("enough")
    with pytest.raises(velmora.Stopped) as e:
        quiet(velmora.calibrate, pb["pattern"], pb["y"], **settings_of(pb), **BLOCK,
              progress=stop)
    assert e.value.rows == [] and e.value.H.shape == (0, pb["n"])
