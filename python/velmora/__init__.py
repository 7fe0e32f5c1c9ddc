"""Phase retrieval from magnitude-only measurements through a known 0/1 pattern.

velmora recovers a sparse complex vector x from y = |F x + w|, F a binary
pattern, with the solver of the programs Velmora_Recovery and
Velmora_Calibration, run in this process:

    problem, truth = velmora.simulate(n=128, seed=1)
    x, info = velmora.recover(problem["pattern"], problem["y"], **problem["settings"], seed=7)
    velmora.score(truth, x)["error"]

For the same problem and seed, recover returns exactly the numbers
Velmora_Recovery writes, and calibrate those of Velmora_Calibration.
A pattern is a SciPy sparse matrix (any format) or a dense array of 0s and 1s
of shape (measurements, unknowns). Bad values and shapes raise ValueError, wrong
types TypeError, with the programs' wording; a solve that fits nothing warns with
a SolveWarning.
"""

import inspect
import operator
import os
import secrets
import warnings
from typing import NamedTuple

import numpy as np
import scipy.sparse

from . import _velmora

__all__ = ["recover", "calibrate", "read_problem", "write_problem", "read_result", "write_result",
           "simulate", "score", "SolveWarning", "Progress", "Interrupted", "Stopped"]

# The version the programs' --version prints: both come from the CMake project.
__version__ = _velmora.__version__

# The solver settings of a problem file, in file order, as the programs describe them.
SETTINGS = tuple(name for name, _ in _velmora.setting_rules)
_INT_SETTINGS = tuple(name for name, kind in _velmora.setting_rules if kind == "int")
# The command line's bound on --tries.
_MAX_TRIES = 1000000
_MAX_SEED = 2**32 - 1
# The file's integers are C ints.
_INT_MIN, _INT_MAX = -2**31, 2**31 - 1
# The command line's bound on --block-rows.
_MAX_BLOCK_ROWS = 65536
# block_rows where not given: Velmora_Recovery's block of one slot, and the
# calibration's measured default.
_RECOVER_BLOCK_ROWS, _CALIBRATE_BLOCK_ROWS = 1, 16
# The rows a SolveWarning names before "...".
_ROWS_SHOWN = 10


def _integer(name, v):
    if isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{name}: expected an integer, found {v!r}")
    try:
        return operator.index(v)
    except TypeError:
        raise TypeError(f"{name}: expected an integer, found {v!r}") from None


def _c_int(name, v):
    v = _integer(name, v)
    if not _INT_MIN <= v <= _INT_MAX:
        raise ValueError(f"{name}: Value {v} not in range {_INT_MIN} to {_INT_MAX}")
    return v


def _real(name, v):
    if isinstance(v, (bool, np.bool_, str, bytes, complex, np.complexfloating)):
        raise TypeError(f"{name}: expected a number, found {v!r}")
    try:
        return float(v)
    except (TypeError, ValueError):
        raise TypeError(f"{name}: expected a number, found {v!r}") from None


def _array(name, a, kinds, dtype, what):
    try:
        a = np.asarray(a)
    except Exception as e:
        raise TypeError(f"{name}: expected an array of {what} ({e})") from None
    if a.dtype.kind not in kinds:
        raise TypeError(f"{name}: expected {what}, found {a.dtype}")
    return np.ascontiguousarray(a, dtype=dtype)


def _real_array(name, a):
    return _array(name, a, "biuf", np.float64, "real numbers")


def _complex_array(name, a):
    return _array(name, a, "biufc", np.complex128, "numbers")


def _pattern_arrays(pattern):
    """(rows, cols, indptr, indices, data) of a sparse or dense 0/1 pattern."""
    if scipy.sparse.issparse(pattern):
        csc = pattern.tocsc()
    else:
        if isinstance(pattern, (str, bytes)) or pattern is None:
            raise TypeError(f"pattern: expected a SciPy sparse matrix or a 2-D array of 0s and 1s, "
                            f"found {type(pattern).__name__}")
        dense = np.asarray(pattern)
        if dense.dtype.kind not in "biuf":
            raise TypeError(f"pattern: expected 0s and 1s, found {dense.dtype}")
        if dense.ndim != 2:
            raise ValueError(f"pattern: must be two-dimensional (rows, n), found shape {dense.shape}")
        csc = scipy.sparse.csc_matrix(dense.astype(np.float64))
    if csc.dtype.kind not in "biuf":
        raise TypeError(f"pattern: expected 0s and 1s, found {csc.dtype}")
    rows, cols = csc.shape
    return (rows, cols, np.ascontiguousarray(csc.indptr, dtype=np.int64),
            np.ascontiguousarray(csc.indices, dtype=np.int64),
            np.ascontiguousarray(csc.data, dtype=np.float64))


def _settings_tuple(settings, check=True):
    """The nine settings in file order from a dict holding exactly those fields; with check,
    refused with the programs' message when a solve could not use them."""
    missing = [k for k in SETTINGS if k not in settings]
    unknown = [k for k in settings if k not in SETTINGS]
    if missing or unknown:
        raise TypeError("settings: " + "; ".join(
            ([f"missing {', '.join(missing)}"] if missing else []) +
            ([f"unknown {', '.join(map(str, unknown))}"] if unknown else [])))
    values = tuple(_c_int(k, settings[k]) if k in _INT_SETTINGS else _real(k, settings[k])
                   for k in SETTINGS)
    if check:
        fault = _velmora.settings_fault(values)
        if fault:
            raise ValueError(fault)
    return values


def _flag(name, v):
    if not isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{name}: expected True or False, found {v!r}")
    return bool(v)


def _row_options(normalize, tries, residual_tol, accelerate, eps_rel, mean_removal, seed):
    tries = _integer("tries", tries)
    if not 1 <= tries <= _MAX_TRIES:
        raise ValueError(f"tries: Value {tries} not in range 1 to {_MAX_TRIES}")
    residual_tol = _real("residual_tol", residual_tol)
    if not residual_tol >= 0:
        raise ValueError(f"residual_tol: Value {residual_tol!r} must be a number >= 0")
    eps_rel = _real("eps_rel", eps_rel)
    if not eps_rel >= 0:
        raise ValueError(f"eps_rel: Value {eps_rel!r} must be a number >= 0")
    if seed is None:
        # Solves started together must not share a seed, as the calendar's
        # seconds would make them.
        seed = secrets.randbits(32)
    else:
        seed = _integer("seed", seed)
        if not 0 <= seed <= _MAX_SEED:
            raise ValueError(f"seed: Value {seed} not in range 0 to {_MAX_SEED}")
    return (_flag("normalize", normalize), tries, residual_tol, _flag("accelerate", accelerate),
            eps_rel, _flag("mean_removal", mean_removal), seed)


def _engine_options(engine, block_rows, fallback, rows_default, fallback_default):
    """(engine, block_rows, fallback) as the solver takes them; as the programs do, block_rows
    and fallback are refused for the sequential engine, where they would change nothing."""
    if engine not in ("sequential", "block"):
        raise ValueError(f"engine: expected 'sequential' or 'block', found {engine!r}")
    if engine == "sequential":
        for name, v in (("block_rows", block_rows), ("fallback", fallback)):
            if v is not None:
                raise ValueError(f"{name}: applies only with engine='block', found {v!r}")
        return engine, rows_default, False
    if block_rows is None:
        block_rows = rows_default
    block_rows = _integer("block_rows", block_rows)
    if not 1 <= block_rows <= _MAX_BLOCK_ROWS:
        raise ValueError(f"block_rows: Value {block_rows} not in range 1 to {_MAX_BLOCK_ROWS}")
    fallback = fallback_default if fallback is None else _flag("fallback", fallback)
    return engine, block_rows, fallback


def _learn_mask(learn):
    """The solver's mask of the parameters learn names: None (nothing learned), or
    "delta", "rho", "xv" separated by commas, or "all", as the programs' --learn."""
    if learn is None:
        return 0
    if not isinstance(learn, str):
        raise TypeError(f"learn: expected a string such as \"delta,rho,xv\" or \"all\", "
                        f"or None, found {learn!r}")
    mask, fault = _velmora.learn_mask(learn)
    if fault:
        raise ValueError(f"learn: {fault}")
    return mask


class SolveWarning(RuntimeWarning):
    """A solve ended without a fit: status ``"misfit"`` (its relative residual lies above
    `residual_tol`) or ``"fail"`` (its mean change turned NaN).

    Attributes ``rows``, ``status`` and ``residuals`` name the rows (0 for recover), their
    status and their relative residuals.
    """


class Progress(NamedTuple):
    """What a one-argument ``progress`` callable receives after every sweep.

    row: the row solved (0 for recover); try_: the try running, from 1 (``tries``);
    sweep: the sweep just done, from 0 in every try; t_max: the sweeps a try may run;
    diff: the sweep's mean change per unknown; residual: the relative residual
    ||y - |F x||| / ||y|| of the estimate the sweep left.
    """
    row: int
    try_: int
    sweep: int
    t_max: int
    diff: float
    residual: float


class _Finished:
    """The rows a calibration finished before it was stopped."""

    def __init__(self, message, H, infos, rows):
        super().__init__(message)
        self.H, self.infos, self.rows = H, infos, rows


class Interrupted(_Finished, KeyboardInterrupt):
    """Ctrl-C (KeyboardInterrupt) ended calibrate. A KeyboardInterrupt, raised from the
    original one; ``H`` (shape (len(rows), n)), ``infos`` and ``rows`` hold the rows finished,
    in the order they were asked for."""


class Stopped(_Finished, Exception):
    """The progress callable raised, ending calibrate; raised from that exception, with the
    rows finished in ``H``, ``infos`` and ``rows`` as for `Interrupted`."""


def _positional_arity(f):
    """How many positional arguments f requires, or None when that cannot be told."""
    try:
        params = inspect.signature(f).parameters.values()
    except (TypeError, ValueError):
        return None
    kinds = (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
    if any(p.kind == inspect.Parameter.VAR_POSITIONAL for p in params):
        return None
    return sum(1 for p in params if p.kind in kinds and p.default is inspect.Parameter.empty)


def _progress_call(progress, raised):
    """(callable for the solver, with the residual?) from the user's progress: one argument
    gets a Progress, two (sweep, diff) and three (row, sweep, diff) the older forms. An
    exception from it is marked in raised."""
    if progress is None:
        return None, False
    if not callable(progress):
        raise TypeError(f"progress: expected a callable, found {type(progress).__name__}")
    arity = _positional_arity(progress)
    if arity == 2:
        call, with_residual = (lambda row, k, t, t_max, d, res: progress(t, d)), False
    elif arity == 3:
        call, with_residual = (lambda row, k, t, t_max, d, res: progress(row, t, d)), False
    else:
        call = lambda row, k, t, t_max, d, res: progress(Progress(row, k, t, t_max, d, res))
        with_residual = True

    def watched(*a):
        try:
            call(*a)
        except BaseException:
            raised.append(True)
            raise
    return watched, with_residual


def _info(record, seed, row=None, engine="sequential"):
    residual, sweeps, tries, diff, status, sweeps_total, _, fell_back, kept_by = record[:9]
    info = {"residual": residual, "sweeps": sweeps, "tries": tries, "diff": diff,
            "status": status, "sweeps_total": sweeps_total, "seed": seed}
    if len(record) > 9:
        info["learned"] = record[9]
    if row is not None:
        info["row"] = row
    if engine == "block":
        info.update(engine=kept_by, fell_back=fell_back, blas=_velmora.blas_description())
    return info


def _warn_unfit(records, rows, normalize, residual_tol, calibration, raw):
    """One SolveWarning for the rows of status misfit and one for those of status fail, with
    the programs' words and their hint at normalize."""
    far = sum(1 for r in records if r[6])
    # The programs' rule: the problem, or most rows of a calibration, far from the solver's scale.
    hint = not normalize and (2 * far > len(records) if calibration else far > 0)
    for status in ("misfit", "fail"):
        bad = [(row, r) for row, r in zip(rows, records) if r[4] == status]
        if not bad:
            continue
        more = ", ..." if len(bad) > _ROWS_SHOWN else ""
        names = ", ".join(str(row) for row, _ in bad[:_ROWS_SHOWN]) + more
        residuals = ", ".join(f"{r[0]:.3e}" for _, r in bad[:_ROWS_SHOWN]) + more
        if len(bad) == 1:
            which = f"row {names}"
        else:
            which = f"rows {names} ({len(bad)} of {len(records)})"
        if status == "misfit" and len(bad) == 1:
            text = _velmora.misfit_message(bad[0][1][0], bad[0][1][1], residual_tol, hint)
        elif status == "misfit":
            text = (f"relative residuals {residuals} above residual_tol {residual_tol:g}; they "
                    f"may not have been recovered" +
                    ("; the magnitudes' scale is far from the solver's: try normalize=True"
                     if hint else ""))
        else:
            text = (f"the mean change turned NaN (relative residual {residuals}); entries whose "
                    f"real part is NaN are returned " +
                    ("as the solver left them (the programs write 0)" if raw else
                     "as 0, as the programs write them (raw=True keeps them)"))
        w = SolveWarning(f"{which}: status {status}: {text}")
        w.rows = [row for row, _ in bad]
        w.status = status
        w.residuals = [r[0] for _, r in bad]
        warnings.warn(w, stacklevel=3)


def _as_written(x, raw):
    """x as the programs write it: an entry whose real part is NaN becomes 0."""
    if not raw:
        x[np.isnan(x.real)] = 0
    return x


def _solve(pat, y, picks, settings, normalize, tries, residual_tol, accelerate, eps_rel,
           mean_removal, seed, engine, progress, raw, out, learn=None):
    """Solves the rows picks of y into out: x (shape (len(picks), n)), records and opts, and
    from_progress (an exception came from progress). When the solve raises, out holds the
    rows finished."""
    opts = _row_options(normalize, tries, residual_tol, accelerate, eps_rel, mean_removal, seed)
    mask = _learn_mask(learn)
    raised = []
    call, with_residual = _progress_call(progress, raised)
    values = _settings_tuple(settings)
    x = np.empty((len(picks), pat[1]), dtype=np.complex128)
    records = []
    try:
        _velmora.solve(*pat, y, picks, values, *opts, *engine, call, with_residual,
                       x.reshape(-1), records, learn=mask)
    finally:
        out.update(x=_as_written(x[:len(records)], raw), records=records, opts=opts,
                   from_progress=bool(raised))


def _check_y_rows(name, count):
    if count > _INT_MAX:
        raise ValueError(f"{name}: {count} rows: the programs count rows in an int, at most "
                         f"{_INT_MAX}")


def recover(pattern, y, *, delta, rho, xm, xv, t_max=_velmora.default_t_max,
            eps=_velmora.default_eps, damp=_velmora.default_damp, vnf=_velmora.default_vnf,
            disp=0, seed=None, normalize=False, tries=1, residual_tol=1e-2, accelerate=False,
            eps_rel=1e-5, mean_removal=True, engine="sequential", block_rows=None,
            fallback=None, progress=None, raw=False, learn=None):
    """Recovers x (n unknowns) from the m magnitudes y = |F x + w|, as Velmora_Recovery does.

    Parameters
    ----------
    pattern : scipy.sparse matrix or array_like of 0s and 1s, shape (m, n)
        F. A sparse column may list a row twice, as a problem file may: the solver then
        adds that unknown into the measurement twice.
    y : array_like of float, shape (m,)
        The measured magnitudes.
    delta, rho, xm, xv, t_max, eps, damp, vnf, disp
        The settings of a problem file: rho, xm, xv the Gauss-Bernoulli prior, delta the
        noise variance; disp non-zero prints the solver's progress lines on stdout. They
        are checked as the programs check them (``rho: must lie in [0, 1], found 1.5``).
    seed : int in 0 .. 4294967295, optional
        What the programs' ``--seed`` freezes every random draw at. None draws one from the
        system's entropy; ``info["seed"]`` holds the one used.
    normalize, tries, residual_tol, accelerate, eps_rel, mean_removal
        The programs' ``--normalize``, ``--tries``, ``--residual-tol``, ``--accelerate``,
        ``--eps-rel`` and ``--no-mean-removal`` (mean_removal=False).
    engine : "sequential" or "block"
        The programs' ``--engine``: the sequential sweep (the default), or the block engine
        (parallel GAMP on BLAS products, always accelerated and mean-removed).
    block_rows : int, optional
        With engine="block": the slots of the block the problem is solved in, as
        Velmora_Recovery's ``--block-rows`` (None: 1).
    fallback : bool, optional
        With engine="block": a result left fail or misfit is solved again by the sequential
        accelerated solve, as ``--fallback`` (None: True, Velmora_Recovery's default).
    learn : str, optional
        The programs' ``--learn``: the parameters learned from the data instead of taken
        from delta, rho and xv, ``"delta"``, ``"rho"``, ``"xv"`` separated by commas, or
        ``"all"``; None learns nothing. The given values are where learning starts, except
        that a learned delta starts low in every try and a learned rho at most at 0.9.
    progress : callable, optional
        Called after every sweep of every try (with engine="block", every iteration,
        sweep counting from 1). With one argument it receives a `Progress`
        (row, try_, sweep, t_max, diff, residual; computing the residual costs about one
        product with F a sweep); ``progress(sweep, diff)`` and ``progress(row, sweep, diff)``
        get those numbers only. An exception it raises ends the solve and propagates;
        Ctrl-C (KeyboardInterrupt) ends it too, at the end of a sweep.
    raw : bool
        False: an entry whose real part is NaN (a failed solve) comes back as 0, as the
        programs write it. True: as the solver left it.

    Returns
    -------
    x : ndarray of complex128, shape (n,)
    info : dict
        residual, sweeps, tries, diff, status (``"converged"``, ``"t_max"``, ``"misfit"`` or
        ``"fail"``) and sweeps_total as in the programs' report, and seed. With
        engine="block" also engine (which engine's result was kept: ``"block"``, or
        ``"sequential"`` when the fallback's was), fell_back (whether the fallback ran) and
        blas (the BLAS library and kernel the products ran on: another CPU or kernel may
        change the last bits of the result). With learn, ``learned``: a dict of the learned
        values the kept try ended with, keyed by the names learn gives
        (``{"delta": ..., "rho": ..., "xv": ...}`` for ``"all"``).

    Warns
    -----
    SolveWarning
        For status misfit or fail, with the residual and, where the program gives it, the
        hint to try normalize=True.

    Notes
    -----
    For the same problem and seed, x holds exactly the numbers Velmora_Recovery computes
    (its file rounds them to 16 decimals).

    Examples
    --------
    >>> problem, truth = velmora.simulate(n=64, seed=1)
    >>> x, info = velmora.recover(problem["pattern"], problem["y"], **problem["settings"],
    ...                           seed=7)
    >>> info["status"], velmora.score(truth, x)["error"] < 1e-2
    ('converged', True)
    """
    y = _real_array("y", y)
    if y.ndim != 1:
        raise ValueError(f"y: must be one-dimensional (m magnitudes), found shape {y.shape}")
    settings = dict(delta=delta, rho=rho, xm=xm, xv=xv, t_max=t_max, eps=eps, disp=disp,
                    damp=damp, vnf=vnf)
    pat = _pattern_arrays(pattern)
    if y.shape[0] != pat[0]:
        raise ValueError(f"y: {y.shape[0]} magnitudes, but the pattern has m = {pat[0]} rows")
    raw = _flag("raw", raw)
    eng = _engine_options(engine, block_rows, fallback, _RECOVER_BLOCK_ROWS, True)
    out = {}
    _solve(pat, y, [0], settings, normalize, tries, residual_tol, accelerate, eps_rel,
           mean_removal, seed, eng, progress, raw, out, learn)
    x, records, opts = out["x"], out["records"], out["opts"]
    _warn_unfit(records, [0], opts[0], opts[2], False, raw)
    return x[0], _info(records[0], opts[-1], engine=eng[0])


def calibrate(pattern, Y, *, delta, rho, xm, xv, t_max=_velmora.default_t_max,
              eps=_velmora.default_eps, damp=_velmora.default_damp, vnf=_velmora.default_vnf,
              disp=0, seed=None, normalize=False, tries=1, residual_tol=1e-2, accelerate=False,
              eps_rel=1e-5, mean_removal=True, engine="sequential", block_rows=None,
              fallback=None, rows=None, progress=None, raw=False, learn=None):
    """Recovers a matrix H row by row from Y = |H F^T + W|, as Velmora_Calibration does.

    Parameters
    ----------
    pattern : scipy.sparse matrix or array_like of 0s and 1s, shape (p, n)
        F, shared by every row.
    Y : array_like of float, shape (m, p)
        Row k's p magnitudes in row k.
    rows : sequence of int, optional
        The rows of Y to solve (a range, a list or an integer array; each in 0 .. m - 1),
        in this order; None: all. Each is solved exactly as the program solves that row
        of the whole problem (its start and seeds come from its index), so calibrations
        of parts of Y, in other processes or on other machines, stitch into the program's
        H: ``H[a:b] = calibrate(..., rows=range(a, b))[0]``.
    delta, rho, xm, xv, t_max, eps, damp, vnf, disp, seed, normalize, tries, residual_tol, \
accelerate, eps_rel, mean_removal, engine, raw, learn
        As for `recover`, applied to every row; learn learns each row's values of its own.
    block_rows : int, optional
        With engine="block": rows solved together, as Velmora_Calibration's ``--block-rows``
        (None: 16). The rows are solved in groups fixed by their indices (4 block_rows rows
        a group), so a row's result depends on the rows asked for from its own group alone:
        calls that split the rows along groups give the bytes one call gives.
    fallback : bool, optional
        With engine="block": as for `recover` (None: False, the calibration's default).
    progress : callable, optional
        As for `recover`; ``Progress.row`` names the row.

    Returns
    -------
    H : ndarray of complex128, shape (len(rows), n)
        An empty (0, n) array for no rows.
    infos : list of dict
        One per row, as `recover`'s info (with learn, the row's ``learned``), with its
        ``row``.

    Raises
    ------
    Interrupted
        Ctrl-C ended the solve (a KeyboardInterrupt); ``.H``, ``.infos`` and ``.rows`` hold
        the rows finished.
    Stopped
        progress raised (the exception is its ``__cause__``); the rows finished as above.

    Warns
    -----
    SolveWarning
        Once for the rows with status misfit and once for those with status fail.

    Examples
    --------
    >>> problem, truth = velmora.simulate(layout="calibration", m=4, n=32, seed=3)
    >>> kw = dict(problem["settings"], seed=4)
    >>> H, infos = velmora.calibrate(problem["pattern"], problem["y"], **kw)
    >>> top, _ = velmora.calibrate(problem["pattern"], problem["y"], rows=range(2), **kw)
    >>> bottom, _ = velmora.calibrate(problem["pattern"], problem["y"], rows=range(2, 4), **kw)
    >>> bool((np.vstack([top, bottom]) == H).all())
    True

    A progress bar with tqdm (not a dependency of velmora):

    >>> from tqdm import tqdm                                      # doctest: +SKIP
    >>> with tqdm(total=len(problem["y"]), unit="row") as bar:     # doctest: +SKIP
    ...     def show(p):
    ...         if p.sweep == 0 and p.try_ == 1 and p.row > 0:
    ...             bar.update(1)
    ...         bar.set_postfix(row=p.row, sweep=p.sweep, residual=f"{p.residual:.1e}")
    ...     H, infos = velmora.calibrate(problem["pattern"], problem["y"], **kw,
    ...                                  progress=show)
    ...     bar.update(bar.total - bar.n)

    Ctrl-C keeps the rows done:

    >>> try:                                                       # doctest: +SKIP
    ...     H, infos = velmora.calibrate(problem["pattern"], problem["y"], **kw)
    ... except velmora.Interrupted as e:
    ...     H, infos, done = e.H, e.infos, e.rows
    """
    Y = _real_array("Y", Y)
    if Y.ndim != 2:
        raise ValueError(f"Y: must be two-dimensional (rows, p), found shape {Y.shape}")
    _check_y_rows("Y", Y.shape[0])
    settings = dict(delta=delta, rho=rho, xm=xm, xv=xv, t_max=t_max, eps=eps, disp=disp,
                    damp=damp, vnf=vnf)
    pat = _pattern_arrays(pattern)
    if Y.shape[1] != pat[0]:
        raise ValueError(f"Y: rows of {Y.shape[1]} magnitudes, but the pattern has p = {pat[0]} "
                         f"rows")
    picks = _row_indices(rows, Y.shape[0])
    raw = _flag("raw", raw)
    eng = _engine_options(engine, block_rows, fallback, _CALIBRATE_BLOCK_ROWS, False)
    out = {}
    try:
        _solve(pat, Y, picks, settings, normalize, tries, residual_tol, accelerate, eps_rel,
               mean_removal, seed, eng, progress, raw, out, learn)
    except BaseException as e:
        interrupt = isinstance(e, KeyboardInterrupt)
        if "records" not in out or not (interrupt or (out["from_progress"] and
                                                      isinstance(e, Exception))):
            raise
        infos = [_info(r, out["opts"][-1], row, eng[0])
                 for row, r in zip(picks, out["records"])]
        done = picks[:len(infos)]
        what = "interrupted" if interrupt else f"progress raised {type(e).__name__}"
        raise (Interrupted if interrupt else Stopped)(
            f"calibrate: {what} after {len(done)} of {len(picks)} rows; .H, .infos and .rows "
            f"hold the rows finished", out["x"], infos, done) from e
    H, records, opts = out["x"], out["records"], out["opts"]
    _warn_unfit(records, picks, opts[0], opts[2], True, raw)
    return H, [_info(r, opts[-1], row, eng[0]) for row, r in zip(picks, records)]


def _row_indices(rows, m):
    """rows as a list of row indices in 0 .. m - 1 (None: all)."""
    if rows is None:
        return list(range(m))
    if isinstance(rows, range):
        idx = np.arange(rows.start, rows.stop, rows.step, dtype=np.int64)
    else:
        if isinstance(rows, (str, bytes)) or np.isscalar(rows):
            raise TypeError(f"rows: expected a sequence of row indices, found {rows!r}")
        idx = np.asarray(rows)
        if idx.ndim != 1:
            raise ValueError(f"rows: must be one-dimensional, found shape {idx.shape}")
        if idx.size == 0:
            return []
        if idx.dtype.kind not in "iu":
            raise TypeError(f"rows: expected row indices (integers), found {idx.dtype}")
    outside = (idx < 0) | (idx >= m)
    if outside.any():
        raise ValueError(f"rows: row {int(idx[np.argmax(outside)])} outside 0 .. {m - 1}")
    return idx.tolist()


def _check_readable(path):
    # A missing or unreadable file is the OSError Python users expect, not a ValueError.
    with open(path, "rb"):
        pass


def _check_layout(layout):
    if layout not in ("recovery", "calibration"):
        raise ValueError(f"layout: expected \"recovery\" or \"calibration\", found {layout!r}")


def _problem_dict(layout, m, n, p, nnz, settings, jc, ir, y):
    rows = p if layout == "calibration" else m
    pattern = scipy.sparse.csc_matrix((np.ones(len(ir)), ir, jc), shape=(rows, n))
    pb = {"layout": layout, "m": m, "n": n}
    if layout == "calibration":
        pb["p"] = p
        y = y.reshape(m, p)
    pb.update(nnz=nnz, settings=dict(zip(SETTINGS, settings)), pattern=pattern, y=y)
    return pb


def read_problem(path, layout=None):
    """Read a problem file, text or HDF5, as the programs read it.

    The format is told by the contents: a file that starts with the HDF5
    signature (at offset 0 or after a user block of 512, 1024, ... bytes), or
    whose name ends in ``.h5`` or ``.hdf5``, is read as HDF5 (the layout of
    ``Velmora_Recovery --format h5``; a MATLAB v7.3 file, told by MATLAB's
    header, as ``--format mat`` reads it), anything else as text.

    Parameters
    ----------
    path : str or os.PathLike
        The problem file.
    layout : {None, "recovery", "calibration"}, optional
        The layout to read. None: an HDF5 file names its own; a text file is
        read in the one layout that reads it whole.

    Returns
    -------
    dict
        ``layout``, ``m``, ``n``, ``p`` (calibration only), ``nnz``,
        ``settings`` (the nine fields of :data:`SETTINGS`), ``pattern``
        (:class:`scipy.sparse.csc_matrix` of shape (m, n), or (p, n) for a
        calibration: ``indptr`` is the file's ``jc``, ``indices`` its ``ir``)
        and ``y`` (shape (m,), or (m, p)).

    Raises
    ------
    OSError
        The file cannot be opened (FileNotFoundError when it is missing).
    ValueError
        Malformed content, or an HDF5 file of another layout than the one
        asked for: the message is the line the programs print, naming the
        file, the field and what is wrong.

    Warns
    -----
    UserWarning
        Something the programs warn about too (negative magnitudes, numbers
        left over after the last field).

    See Also
    --------
    write_problem : the other way.

    Examples
    --------
    >>> problem, truth = velmora.simulate(n=16, m=64, seed=1)
    >>> velmora.write_problem("input1.h5", problem)
    >>> pb = velmora.read_problem("input1.h5")
    >>> pb["layout"], pb["m"], pb["n"], pb["pattern"].shape
    ('recovery', 64, 16, (64, 16))
    >>> bool((pb["y"] == problem["y"]).all())
    True
    """
    path = os.fspath(path)
    _check_readable(path)
    if layout is not None:
        _check_layout(layout)
    if _velmora.is_h5_file(path):
        lay, fields, warning = _velmora.read_h5_problem(path, layout)
        if warning:
            warnings.warn(warning, stacklevel=2)
        return _problem_dict(lay, *fields)
    tried = [layout] if layout is not None else ["recovery", "calibration"]
    read, errors = {}, {}
    for lay in tried:
        try:
            read[lay] = _velmora.read_problem(path, lay)
        except ValueError as e:
            errors[lay] = str(e)
    if not read:
        if len(errors) == 1:
            raise ValueError(next(iter(errors.values())))
        raise ValueError("; ".join(f"as {lay}: {msg}" for lay, msg in errors.items()))
    whole = [lay for lay, r in read.items() if not r[-1]]
    if len(whole) > 1:
        raise ValueError(f"{path}: reads whole in both layouts; pass layout=")
    lay = whole[0] if whole else next(iter(read))
    fields, warning = read[lay]
    if warning:
        warnings.warn(warning, stacklevel=2)
    return _problem_dict(lay, *fields)


def write_problem(path, problem=None, **fields):
    """Write a problem file that read_problem and the programs read back exactly.

    A name ending in ``.h5`` or ``.hdf5`` writes HDF5 (as ``Velmora_Simulate
    --format h5`` writes it), ``.mat`` a MATLAB v7.3 file (as ``--format mat``
    does), any other name text (byte for byte as the
    simulator writes it). The file is written under a temporary name and
    renamed into place, so a failure leaves any old file as it was.

    Parameters
    ----------
    path : str or os.PathLike
        The file to write.
    problem : dict, optional
        A problem as read_problem returns it.
    **fields
        The fields of the problem as keywords (they override those of
        `problem`): ``pattern`` (a SciPy sparse matrix or a dense 0/1 array),
        ``y``, ``settings`` (a dict of the nine :data:`SETTINGS`), and
        optionally ``layout`` (default: "calibration" when y is
        two-dimensional) and ``m``, ``n``, ``p``, ``nnz``, which must then agree
        with the pattern and y.

    Raises
    ------
    TypeError
        A field missing or of the wrong type.
    ValueError
        Fields that disagree, or a pattern that is not 0/1.
    OSError
        The file cannot be written; the message names it.

    See Also
    --------
    read_problem : the other way.

    Examples
    --------
    >>> import numpy as np
    >>> settings = dict(delta=1e-6, rho=0.5, xm=0.0, xv=0.25, t_max=3000, eps=1e-8,
    ...                 disp=0, damp=0.97, vnf=1e-10)
    >>> pattern = np.array([[1, 0, 1], [0, 1, 1], [1, 1, 0], [1, 1, 1]])
    >>> velmora.write_problem("input2.txt", pattern=pattern, y=[0.5, 1.0, 0.25, 2.0],
    ...                       settings=settings)
    >>> print(open("input2.txt").read().splitlines()[0])
    4 3 9
    >>> velmora.write_problem("input2.h5", velmora.read_problem("input2.txt"))
    >>> velmora.read_problem("input2.h5")["nnz"]
    9
    """
    pb = dict(problem or {}, **fields)
    for key in ("pattern", "y", "settings"):
        if key not in pb:
            raise TypeError(f"write_problem: missing {key}")
    y = _real_array("y", pb["y"])
    layout = pb.get("layout", "calibration" if y.ndim == 2 else "recovery")
    _check_layout(layout)
    rows, n, indptr, indices, data = _pattern_arrays(pb["pattern"])
    if layout == "calibration":
        if y.ndim != 2 or y.shape[1] != rows:
            raise ValueError(f"y: must have shape (m, p) with p = {rows} pattern rows, found "
                             f"shape {y.shape}")
        m, p = y.shape
    else:
        if y.ndim != 1 or y.shape[0] != rows:
            raise ValueError(f"y: must have shape (m,) with m = {rows} pattern rows, found shape "
                             f"{y.shape}")
        m, p = rows, 0
    nnz = int(np.count_nonzero(data))
    for key, v in (("m", m), ("n", n), ("p", p), ("nnz", nnz)):
        if key in pb and pb[key] is not None and (layout == "calibration" or key != "p"):
            if _integer(key, pb[key]) != v:
                raise ValueError(f"{key}: {pb[key]} given, but the pattern and y make it {v}")
    _velmora.write_problem(os.fspath(path), layout, m, n, p, _settings_tuple(pb["settings"]),
                           rows, indptr, indices, data, y.reshape(-1))


def read_result(path, n=None):
    """Read a result (or truth) file, text or HDF5, as a complex array.

    The format is told as read_problem tells it. A text file holds two lines
    per entry, real part then imaginary part; an HDF5 file the dataset ``x``
    of the compound type {r, i}, of shape (n,) or (rows, n).

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    n : int, optional
        The row length: the entries come back as rows of n (a calibration's
        matrix). An HDF5 matrix gives its own, which n must then equal.

    Returns
    -------
    numpy.ndarray
        complex128, of shape (entries,), or (rows, n) for an HDF5 matrix or
        when n is given.

    Raises
    ------
    OSError
        The file cannot be opened.
    ValueError
        Malformed content (the message names the file and the value), or
        entries that do not make rows of n.

    See Also
    --------
    write_result : the other way.

    Examples
    --------
    >>> velmora.write_result("output3.txt", [0.5 - 0.25j, 1.0])
    >>> print(open("output3.txt").read(), end="")
    0.5000000000000000
    -0.2500000000000000
    1.0000000000000000
    0.0000000000000000
    >>> velmora.read_result("output3.txt")
    array([0.5-0.25j, 1. +0.j  ])
    >>> velmora.write_result("output4.h5", [[1j, 2], [3, 4]])
    >>> velmora.read_result("output4.h5").shape
    (2, 2)
    """
    path = os.fspath(path)
    _check_readable(path)
    z, matrix_n = _velmora.read_result(path)
    if n is None:
        return z.reshape(-1, matrix_n) if matrix_n else z
    n = _integer("n", n)
    if matrix_n and n != matrix_n:
        raise ValueError(f"{path}: n = {n} given, but the file holds rows of {matrix_n} entries")
    if n <= 0 or z.size % n != 0:
        raise ValueError(f"{path}: {z.size} entries do not make rows of length {n}")
    return z.reshape(-1, n)


def write_result(path, x):
    """Write a result file as the programs write theirs.

    A name ending in ``.h5`` or ``.hdf5`` writes HDF5: the dataset ``x`` of the
    compound type {r, i} of two float64 (h5py reads it as complex128), of x's
    shape, every entry's exact bits; ``.mat`` a MATLAB v7.3 file holding the
    complex ``x`` (n x 1) or ``X`` (rows x n), as the programs write it. Any
    other name writes text: two lines per
    entry, real and imaginary part, each with 16 decimals (``"%0.16f"``), rows
    one after another. An entry whose real part is NaN (a failed solve) is
    written as 0 + 0i in both, as the programs write it. The file is written
    under a temporary name and renamed into place, so a failure leaves any old
    file as it was.

    Parameters
    ----------
    path : str or os.PathLike
        The file to write.
    x : array_like
        Numbers of shape (n,) (a recovery's result) or (rows, n) (a
        calibration's matrix).

    Raises
    ------
    TypeError
        x does not hold numbers.
    ValueError
        x has more than two dimensions.
    OSError
        The file cannot be written; the message names it.

    See Also
    --------
    read_result : the other way.

    Examples
    --------
    >>> problem, truth = velmora.simulate(n=16, m=64, seed=1)
    >>> x, info = velmora.recover(problem["pattern"], problem["y"], **problem["settings"], seed=7)
    >>> velmora.write_result("output5.h5", x)
    >>> bool((velmora.read_result("output5.h5") == x).all())
    True
    >>> velmora.write_result("output5.txt", x)
    >>> float(abs(velmora.read_result("output5.txt") - x).max()) < 1e-15
    True
    """
    x = _complex_array("x", x)
    if x.ndim not in (1, 2):
        raise ValueError(f"x: must be one-dimensional (n entries) or two-dimensional (rows, n), "
                         f"found shape {x.shape}")
    rows = x.shape[0] if x.ndim == 2 else 1
    _velmora.write_result(os.fspath(path), x.reshape(-1), x.ndim == 2, rows, x.shape[-1])


def simulate(*, layout="recovery", m=None, n=None, p=None, density=_velmora.default_density,
             rho=_velmora.default_rho, xm=0.0, xv=None, energy=None, delta=None,
             t_max=_velmora.default_t_max, eps=_velmora.default_eps,
             disp=_velmora.default_disp, damp=_velmora.default_damp, vnf=_velmora.default_vnf,
             seed=None):
    """Draw a synthetic problem with a known answer, as Velmora_Simulate does.

    Same options, same defaults: for the same seed, the same problem as
    ``Velmora_Simulate --seed`` writes. The pattern's entries are 1 with
    probability `density`; an unknown is non-zero with probability `rho`, then
    circular complex Gaussian with mean `xm` and E|x - xm|^2 = `xv`; the
    magnitudes are y = |F x + w| with E|w|^2 = `delta`.

    Parameters
    ----------
    layout : {"recovery", "calibration"}, optional
        One vector of n unknowns, or a matrix of m rows of n unknowns.
    m, n, p : int, optional
        Sizes: measurements (recovery) or rows (calibration), unknowns per
        row, probes per row (calibration only). Defaults 4n, 128 (recovery);
        16 rows, 64, 4n (calibration).
    density : float, optional
        Probability of a one in the pattern.
    rho, xm, xv : float, optional
        The prior; `xv` defaults to the variance that gives `energy`.
    energy : float, optional
        E|x|^2 of an unknown, instead of `xv` (default 2/n).
    delta : float, optional
        Noise variance (default 1e-6 times density * n * E|x|^2).
    t_max, eps, disp, damp, vnf : optional
        The solver settings written into the problem.
    seed : int, optional
        Seed of every draw, 0 <= seed < 2**64; None draws one from the system.

    Returns
    -------
    problem : dict
        As read_problem returns it.
    truth : numpy.ndarray
        The signal, complex128 of shape (n,), or (m, n) for a calibration.

    Raises
    ------
    ValueError
        Sizes or settings out of range, or options that exclude each other.

    See Also
    --------
    score : judges an estimate of the truth.

    Examples
    --------
    >>> problem, truth = velmora.simulate(n=32, m=128, seed=1)
    >>> problem["pattern"].shape, truth.shape
    ((128, 32), (32,))
    >>> problem, truth = velmora.simulate(layout="calibration", m=3, n=8, p=24, seed=2)
    >>> problem["y"].shape, truth.shape
    ((3, 24), (3, 8))
    """
    if layout not in ("recovery", "calibration"):
        raise ValueError(f"layout: expected \"recovery\" or \"calibration\", found {layout!r}")
    calib = layout == "calibration"
    if not calib and p is not None:
        raise ValueError("p belongs to the calibration layout (use m for recovery)")
    if xv is not None and energy is not None:
        raise ValueError("energy excludes xv")
    n = _c_int("n", n) if n is not None else (
        _velmora.default_calibration_n if calib else _velmora.default_recovery_n)
    ratio = _velmora.default_measurement_ratio
    if calib:
        m = _c_int("m", m) if m is not None else _velmora.default_calibration_rows
        p = _c_int("p", p) if p is not None else ratio * n
    else:
        m = _c_int("m", m) if m is not None else ratio * n
        p = 0
    density, rho, xm = _real("density", density), _real("rho", rho), _real("xm", xm)
    e = _real("energy", energy) if energy is not None else (
        _velmora.default_energy_times_n / n if n > 0 else 0.0)
    if xv is not None:
        xv = _real("xv", xv)
    elif rho > 0:
        xv = e / rho - xm * xm
        if not xv >= 0:
            raise ValueError(f"energy {e:g} is below rho xm^2 = {rho * xm * xm:g}: no xv reaches it")
    else:
        # Every unknown is 0; xv only has to be a valid prior variance.
        xv = e
    energy_drawn = rho * (xm * xm + xv)
    delta = _real("delta", delta) if delta is not None else (
        _velmora.default_relative_delta * density * n * energy_drawn)
    seed = _integer("seed", seed) if seed is not None else secrets.randbits(64)
    if not 0 <= seed < 2**64:
        raise ValueError(f"seed: Value {seed} not in range 0 to {2**64 - 1}")
    solver = _settings_tuple(dict(delta=0.0, rho=0.0, xm=0.0, xv=0.0, t_max=t_max, eps=eps,
                                  disp=disp, damp=damp, vnf=vnf), check=False)
    fields, truth = _velmora.simulate(layout, m, n, p, density, rho, xm, xv, delta, solver, seed)
    if calib:
        truth = truth.reshape(m, n)
    return _problem_dict(layout, *fields), truth


def score(truth, estimate, *, threshold=1e-2):
    """Judge an estimate against the truth, as Velmora_Score does.

    Magnitudes cannot see a global phase, nor (through a real 0/1 pattern) a
    conjugation, so each row scores min over theta and over {x_hat,
    conj(x_hat)} of ||x - e^(i theta) x_hat|| / ||x|| (||x_hat|| for a row
    whose truth is zero).

    Parameters
    ----------
    truth, estimate : array_like
        Shape (n,) for one vector or (rows, n) for a matrix, the same shape.
        The truth must be finite.
    threshold : float, optional
        The error a row must stay below to count in ``below``.

    Returns
    -------
    dict
        ``error`` and ``conjugated`` (a float and a bool for one vector, arrays
        for a matrix: conj(x_hat) fitted strictly better), and over the rows:
        ``rows``, ``median``, ``mean``, ``below`` (rows with error <
        threshold) and ``non_finite`` (rows whose estimate is not finite).

    Raises
    ------
    ValueError
        Shapes that differ, no entries, a truth that is not finite, or a finite
        estimate whose error lies beyond the range of a double.

    See Also
    --------
    simulate : a problem with its truth.

    Examples
    --------
    >>> import numpy as np
    >>> truth = np.array([1 + 1j, 2 - 1j, 0.5j])
    >>> s = velmora.score(truth, np.conj(truth) * np.exp(0.3j))
    >>> s["error"] < 1e-15, s["conjugated"]
    (True, True)
    >>> velmora.score(np.eye(2), np.eye(2))["below"]
    2
    """
    t = _complex_array("truth", truth)
    est = _complex_array("estimate", estimate)
    if t.ndim not in (1, 2):
        raise ValueError(f"truth: must be one- or two-dimensional, found shape {t.shape}")
    if est.shape != t.shape:
        raise ValueError(f"the truth has shape {t.shape}, the estimate {est.shape}")
    if t.size == 0:
        raise ValueError("truth: no entries to compare")
    finite = np.isfinite(t.reshape(-1))
    if not finite.all():
        raise ValueError(f"truth: entry {int(np.argmin(finite))} is not finite; a truth must be")
    n = t.shape[-1]
    errors, conj, summary = _velmora.score(t.reshape(-1), est.reshape(-1), n,
                                           _real("threshold", threshold))
    # As Velmora_Score: a non-finite error is a failed solve's only when the
    # estimate holds a non-finite entry; from finite entries it is a number a
    # double cannot hold.
    unknown = ~np.isfinite(errors) & np.isfinite(est.reshape(-1, n)).all(axis=1)
    if unknown.any():
        raise ValueError(f"estimate: row {int(np.argmax(unknown))}: its error against the truth "
                         f"cannot be computed: it lies beyond the range of a double")
    conj = np.array(conj, dtype=bool)
    rows, median, mean, below, _, non_finite = summary
    out = {"error": errors, "conjugated": conj}
    if t.ndim == 1:
        out = {"error": float(errors[0]), "conjugated": bool(conj[0])}
    out.update(rows=rows, median=median, mean=mean, below=below, non_finite=non_finite)
    return out
