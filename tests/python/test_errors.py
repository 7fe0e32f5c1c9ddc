"""Bad arguments: ValueError for bad values and shapes, TypeError for wrong
types, each naming the argument the way the programs name a field."""

import numpy as np
import pytest
import scipy.sparse

import velmora

F = np.array([[1, 0, 1], [0, 1, 1], [1, 1, 0], [1, 0, 0]])
Y = np.array([1.0, 0.5, 0.7, 0.2])
S = dict(delta=1e-6, rho=0.5, xm=0.0, xv=1.0)


def bad(**change):
    kw = dict(pattern=F, y=Y, **S)
    kw.update(change)
    return lambda: velmora.recover(kw.pop("pattern"), kw.pop("y"), **kw)


CASES = [
    # pattern
    (bad(pattern="F"), TypeError, "pattern: expected a SciPy sparse matrix"),
    (bad(pattern=F.astype(complex)), TypeError, "pattern: expected 0s and 1s, found complex128"),
    (bad(pattern=F[0]), ValueError, r"pattern: must be two-dimensional \(rows, n\), found shape \(3,\)"),
    (bad(pattern=F * 2), ValueError, r"pattern: entry \(0, 0\) is 2: entries must be 0 or 1"),
    (bad(pattern=np.where(F == 1, np.nan, 0)), ValueError, r"pattern: entry \(0, 0\) is nan"),
    (bad(pattern=scipy.sparse.csr_matrix(F * -1.0)), ValueError, r"entry \(0, 0\) is -1"),
    # y
    (bad(y=Y.reshape(2, 2)), ValueError, r"y: must be one-dimensional \(m magnitudes\), found shape \(2, 2\)"),
    (bad(y=Y[:3]), ValueError, "y: 3 magnitudes, but the pattern has m = 4 rows"),
    (bad(y=Y + 0j), TypeError, "y: expected real numbers, found complex128"),
    (bad(y=["a", "b", "c", "d"]), TypeError, "y: expected real numbers"),
    # settings and options
    (bad(t_max=2.5), TypeError, "t_max: expected an integer, found 2.5"),
    (bad(t_max=2**31), ValueError, "t_max: Value 2147483648 not in range -2147483648 to 2147483647"),
    (bad(delta="x"), TypeError, "delta: expected a number, found 'x'"),
    (bad(rho=1j), TypeError, "rho: expected a number"),
    (bad(tries=0), ValueError, "tries: Value 0 not in range 1 to 1000000"),
    (bad(tries=1.0), TypeError, "tries: expected an integer"),
    (bad(residual_tol=-1), ValueError, "residual_tol: Value -1.0 must be a number >= 0"),
    (bad(residual_tol=np.nan), ValueError, "residual_tol: Value nan"),
    (bad(seed=-1), ValueError, "seed: Value -1 not in range 0 to 4294967295"),
    (bad(seed=2**32), ValueError, "seed: Value 4294967296 not in range"),
    (bad(seed="7"), TypeError, "seed: expected an integer"),
    (bad(progress=3), TypeError, "progress: expected a callable, found int"),
    # calibrate
    (lambda: velmora.calibrate(F, Y, **S), ValueError, r"Y: must be two-dimensional \(rows, p\)"),
    (lambda: velmora.calibrate(F, np.ones((2, 3)), **S), ValueError,
     "Y: rows of 3 magnitudes, but the pattern has p = 4 rows"),
    # score
    (lambda: velmora.score([1, np.nan], [1, 1]), ValueError,
     "truth: entry 1 is not finite; a truth must be"),
    (lambda: velmora.score([1, 2], [1, 2, 3]), ValueError, r"the truth has shape \(2,\), the estimate \(3,\)"),
    (lambda: velmora.score(["a"], [1]), TypeError, "truth: expected numbers"),
    # simulate: the simulator's own checks
    (lambda: velmora.simulate(rho=2), ValueError, r"rho must lie in \[0, 1\]"),
    (lambda: velmora.simulate(xm=np.nan, xv=1), ValueError, "xm must be finite"),
    (lambda: velmora.simulate(n=-1, m=1), ValueError, "m, n and p must not be negative"),
    (lambda: velmora.simulate(p=3), ValueError, "p belongs to the calibration layout"),
    (lambda: velmora.simulate(xv=1, energy=1), ValueError, "energy excludes xv"),
    (lambda: velmora.simulate(n=4, xm=1, energy=0.1), ValueError,
     "energy 0.1 is below rho xm.2 = 0.5: no xv reaches it"),
    (lambda: velmora.simulate(n=4.0), TypeError, "n: expected an integer"),
]


def test_bad_arguments_raise_naming_the_argument():
    for call, exc, msg in CASES:
        with pytest.raises(exc, match=msg):
            call()


def test_a_valid_call_of_the_table_solves():
    x, info = bad()()
    assert x.shape == (3,) and info["tries"] == 1
