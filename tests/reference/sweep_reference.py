"""An independent model of the solver's first sweeps and of the programs' random start:
the plain and damped sweeps, the mean-removed sweep of --accelerate with its adaptive
step and rollback, and the tries' starts and seeds.

Written from the documented equations of the sequential complex GAMP sweep, its
phase-retrieval output channel, its Gauss-Bernoulli prior and the 15-bit random
source, one scalar at a time and in the documented order, with NumPy's IEEE
doubles. The Bessel ratio I1/I0 is SciPy's (i1e/i0e, Cephes), not the solver's
rational fit, so the two agree only to the fit's accuracy (<= 8e-16 relative);
`ratio_jitter` lets a caller measure what that accuracy does to a sweep.

Where each part comes from: the random source is the one the Reproducibility
section of docs/programs.md names, with the shuffle and the normal draws of the
utility unit (rand_int, sort_rand, gaussrand); the start is what both drivers
draw before their first solve; the sweep is cgamp's entry and sweep steps; the
channel is cpr's eight steps; the prior is cgb's nine steps. The mean-removed sweep is
derived from the plain one in docs/solver.md; the choices the mathematics leaves open
there (where s starts, the order, the step control's constants, the tries' seeds) are
the program's, stated on that page.

Nothing here is transcribed from the C++ sources, and nothing is recorded from the
program: every value is recomputed from these lines whenever it is asked for.
"""
import math

import numpy as np
from scipy.special import i0e, i1e

# The solver's starting posterior variance: the double nearest sqrt(0.025).
C_START = 0.15811388300841897
# The channel's guard on |o| and floor on the posterior variance of z.
O_GUARD = 1e-12
VAR_FLOOR = 1e-12
# The prior's floors on its normaliser and on the posterior variance.
Z_FLOOR = 1e-12
C_FLOOR = 1e-18
# A floored quantity becomes this multiple of vnf.
FLOOR_SHARE = 0.1


# ------------------------------------------------------------ random source
# One uniform integer source per solve: state <- state * 1103515245 + 12345
# (mod 2^32), each draw bits 16..30 of the new state, 0 ... 32767.
RAND_MAX = 32767


def source(seed):
    """A random source seeded with seed; gaussrand's pair memory starts empty."""
    return {"state": seed % 2**32, "phase": 0, "V2": 0.0, "S": 0.0}


def draw(src):
    src["state"] = (src["state"] * 1103515245 + 12345) % 2**32
    return (src["state"] >> 16) & RAND_MAX


def rand_int(src, k):
    """An integer in [0, k): the draw divided (integer quotient) by 32767 / k + 1."""
    return draw(src) // (RAND_MAX // k + 1)


def sort_rand(src, seq):
    """Front-to-back Fisher-Yates: swap position key with key + rand_int(n - key)."""
    n = len(seq)
    for key in range(n - 1):
        exchg = key + rand_int(src, n - key)
        seq[key], seq[exchg] = seq[exchg], seq[key]


def gaussrand(src):
    """Polar method, values in pairs: a call draws a pair (rejecting S >= 1 and S = 0)
    and returns V1 sqrt(-2 ln S / S); the next call returns the pair's V2 member."""
    if src["phase"] == 0:
        while True:
            v1 = 2 * (draw(src) / 32767.0) - 1
            v2 = 2 * (draw(src) / 32767.0) - 1
            s = v1 * v1 + v2 * v2
            if 0 < s < 1:
                break
        src["V2"], src["S"] = v2, s
        x = v1 * math.sqrt(-2 * math.log(s) / s)
    else:
        x = src["V2"] * math.sqrt(-2 * math.log(src["S"]) / src["S"])
    src["phase"] = 1 - src["phase"]
    return x


def draw_start(n, src):
    """One normal draw discarded, then for every unknown A then B, each times sqrt(1/n);
    the unknown is B + A i (second draw real)."""
    gaussrand(src)
    scale = math.sqrt(1.0 / n)
    x = np.empty(n, dtype=np.complex128)
    for j in range(n):
        a = gaussrand(src) * scale
        b = gaussrand(src) * scale
        x[j] = complex(b, a)
    return x


def start(n, seed):
    """The programs' random start: draw_start from a source seeded with seed."""
    return draw_start(n, source(seed))


# ------------------------------------------------------------ output channel
# cpr: z seen as |z + w|, w ~ CN(0, delta); g = (E[z | y] - o) / v and
# dg = -(1 / v)(1 - var / v), with the posterior mean along o's phase weighted by I1/I0.
def channel(y, o, v, delta, vnf, ratio, hits):
    """g and dg of one magnitude y seen through noise delta, for z ~ CN(o, v)."""
    o = np.complex128(o)
    if abs(o) < O_GUARD:                       # |o| = 0 would leave the phase undefined
        o = np.complex128(O_GUARD)
        hits["o_guard"] += 1
    w = delta + v
    phi = 2 * y * abs(o) / w
    r0 = ratio(phi)
    if phi == 0:                               # 0/0 limit of the scaled ratio
        r0 = np.float64(1)
        hits["phi_zero"] += 1
    bracket = y * r0 / abs(o) - 1              # real: it scales both parts of o / w
    g = np.complex128(complex(o.real / w * bracket, o.imag / w * bracket))
    var = y * y * (1 - r0 * r0) / (1 + delta / v) ** 2 + v * delta / (v + delta)
    if var < VAR_FLOOR:
        var = FLOOR_SHARE * vnf
        hits["var_floor"] += 1
    dg = (1 / v) * (var / v - 1)
    return g, dg


# ------------------------------------------------------------ prior
# cgb: the Gaussian product of CN(r, sig) with CN(xm, xv) has variance s and mean M;
# alpha and z weigh it against the point mass at 0.
def prior(r, sig, rho, xm, xv, vnf, hits):
    """Posterior mean and half the posterior second-moment spread under
    (1 - rho) delta_0 + rho CN(xm, xv), given the pseudo-observation r of variance sig."""
    s = xv * sig / (sig + xv)
    m_ = np.complex128(complex((xv * r.real + sig * xm) / (sig + xv), xv * r.imag / (sig + xv)))
    alpha = abs(xm) ** 2 / xv - abs(m_) ** 2 / s
    z = (1 - rho) * np.exp(alpha / 2) + rho * sig / (sig + xv)
    if z < Z_FLOOR:
        z = FLOOR_SHARE * vnf
        hits["z_floor"] += 1
    w = rho * sig / (sig + xv)
    a = np.complex128(complex(w * m_.real / z, w * m_.imag / z))
    c = (rho * sig / ((sig + xv) * z)) * (abs(m_) ** 2 + 2 * s) - abs(a) ** 2
    c = 0.5 * c
    if c < C_FLOOR or not np.isfinite(c):
        c = FLOOR_SHARE * vnf
        hits["c_floor"] += 1
    return a, c


# ------------------------------------------------------------ the sweeps
def exact_ratio(phi):
    # The ratio of the scaled functions equals I1/I0 and does not overflow.
    return np.float64(i1e(phi) / i0e(phi))


def ratio_jitter(rel, rng):
    """The exact ratio, each value multiplied by 1 + u with |u| <= rel drawn from rng."""
    def ratio(phi):
        return exact_ratio(phi) * (1 + rel * (2 * rng.random() - 1))
    return ratio


def sweeps(jc, ir, y, settings, a, seed, ratio=exact_ratio):
    """cgamp: a full projection and channel pass, then the unknowns one by one in a fresh
    random order, each update refreshing at once the measurements of its column. Runs the sequential sweeps on start a (not changed) with the visiting orders drawn
    from a source seeded with seed. Returns (estimate, sweeps run, last mean change,
    how often each guard and floor acted, [(sweep, mean change) of every sweep])."""
    n, m = len(jc) - 1, len(y)
    delta = np.float64(settings["delta"])
    rho, xm, xv = (np.float64(settings[k]) for k in ("rho", "xm", "xv"))
    damp, vnf = np.float64(settings["damp"]), np.float64(settings["vnf"])
    eps, t_max = np.float64(settings["eps"]), settings["t_max"]
    y = [np.float64(v) for v in y]
    hits = dict.fromkeys(("o_guard", "phi_zero", "var_floor", "sig_floor", "z_floor", "c_floor"), 0)

    a = [np.complex128(v) for v in a]
    c = [np.float64(C_START)] * n
    g = [np.complex128(0)] * m
    dg = [np.float64(0)] * m
    sig = [np.float64(0)] * n
    r = [np.complex128(0)] * n
    src = source(seed)                         # every solve reseeds its source
    diff, t, log = np.float64(0), 0, []
    with np.errstate(all="ignore"):
        while t < t_max:
            seq = list(range(n))
            sort_rand(src, seq)
            # Full projection of the estimate and its variances through F.
            a_proj = [np.complex128(0)] * m
            c_proj = [np.float64(0)] * m
            for i in range(n):
                for idx in range(jc[i], jc[i + 1]):
                    a_proj[ir[idx]] += a[i]
                    c_proj[ir[idx]] += c[i]
            # Onsager term with the g the last sweep left (0 before the first).
            o = [a_proj[mu] - c_proj[mu] * g[mu] for mu in range(m)]
            v = list(c_proj)
            for mu in range(m):
                g[mu], dg[mu] = channel(y[mu], o[mu], v[mu], delta, vnf, ratio, hits)
            g_old = list(g)
            diff = np.float64(0)
            for i in seq:
                a_old, c_old = a[i], c[i]
                g_proj, dg_proj = np.complex128(0), np.float64(0)
                for idx in range(jc[i], jc[i + 1]):
                    g_proj += g[ir[idx]]
                    dg_proj -= dg[ir[idx]]         # an empty column leaves +0: sig = +inf
                # Damping weighs the previous sweep's sig and r, from the second sweep on.
                fresh_sig = 1 / dg_proj
                sig[i] = fresh_sig if t == 0 else damp * sig[i] + (1 - damp) * fresh_sig
                if sig[i] < 0:                     # keeps the pseudo-variance positive
                    sig[i] = FLOOR_SHARE * vnf
                    hits["sig_floor"] += 1
                fresh_r = a[i] + sig[i] * g_proj
                r[i] = fresh_r if t == 0 else damp * r[i] + (1 - damp) * fresh_r
                a[i], c[i] = prior(r[i], sig[i], rho, xm, xv, vnf, hits)
                # Refresh the measurements of column i; the Onsager part uses the snapshot.
                for idx in range(jc[i], jc[i + 1]):
                    mu = ir[idx]
                    v_old = v[mu]
                    v[mu] = v[mu] + (c[i] - c_old)
                    o[mu] = o[mu] + ((a[i] - a_old) - (v[mu] - v_old) * g_old[mu])
                    g[mu], dg[mu] = channel(y[mu], o[mu], v[mu], delta, vnf, ratio, hits)
                diff += abs(a[i] - a_old)
            diff = diff / n
            log.append((t, float(diff)))
            if eps > diff or math.isnan(diff):
                t += 1
                break
            t += 1
    return np.array(a, dtype=np.complex128), t, float(diff), hits, log


# ------------------------------------------------------------ the mean-removed sweeps
# docs/solver.md: the plain sweep on A = [[F0, mu 1], [lam 1^T, -lam]], F = F0 + mu 1 1^T,
# with s = 1^T x as unknown n (flat prior) and the tie 0 = lam (1^T x - s) + w as
# measurement m (a Gaussian channel), the damping set by the adaptive step.
LAM = 1.0
STEP_MIN, STEP_FAR_MAX, STEP_NEAR_MAX = 0.03, 0.5, 0.8
STEP_GROW, STEP_SHRINK = 1.1, 0.5
GATE_RESIDUAL, CHANGE_SLACK, COST_SLACK, COST_MEMORY, BLOWUP = 2e-2, 1.1, 1.05, 5, 10.0
COLLAPSE_RESIDUAL = 0.9
NOISE_RESIDUAL_FACTOR = 3.0


def tie_channel(o, v, delta):
    return np.complex128(-o / (v + delta)), np.float64(-1 / (v + delta))


class Step:
    """The adaptive step: its state and its verdict on a judged sweep."""

    def __init__(self, damp, eps_rel, res_gate):
        self.floor = min(STEP_MIN, 1 - damp)
        self.step = min(max(1 - damp, self.floor), STEP_FAR_MAX)
        self.eps_rel, self.res_gate = eps_rel, res_gate
        self.costs, self.cost_best, self.diff_prev = [], None, 0.0
        self.near = False                      # whether the last judged sweep was near a fit

    def judge(self, y, p, x, diff, eps):
        cost = sum((y[mu] - abs(p[mu])) ** 2 for mu in range(len(y)))
        yy = sum(v * v for v in y)
        res = math.sqrt(cost / yy) if yy > 0 else math.sqrt(cost)
        mean_x = sum(abs(v) for v in x) / len(x)
        near = self.near = res <= GATE_RESIDUAL
        first = not self.costs
        if not first:
            back = not (math.isfinite(cost) and math.isfinite(diff)) or cost > BLOWUP * self.cost_best
            if not back and near:
                back = cost > COST_SLACK * max(self.costs[-COST_MEMORY:])
            if back:
                self.step = max(self.floor, self.step * STEP_SHRINK)
                return "reject"
        self.costs.append(cost)
        self.cost_best = cost if first else min(self.cost_best, cost)
        if eps > diff and res < COLLAPSE_RESIDUAL:
            return "stop"
        if diff < self.eps_rel * mean_x and res <= self.res_gate:
            return "stop"
        if near:
            self.step = min(STEP_NEAR_MAX, self.step * STEP_GROW)
        elif not first and diff > CHANGE_SLACK * self.diff_prev:
            self.step = max(self.floor, min(STEP_FAR_MAX, self.step) * STEP_SHRINK)
        elif first or diff < self.diff_prev:
            self.step = min(STEP_FAR_MAX, self.step * STEP_GROW)
        else:
            self.step = min(STEP_FAR_MAX, self.step)
        self.diff_prev = diff
        return "accept"


def res_gate(y, delta, residual_tol):
    yy = sum(float(v) ** 2 for v in y)
    if yy > 0:
        return max(residual_tol, NOISE_RESIDUAL_FACTOR * math.sqrt(len(y) * delta / yy))
    return residual_tol


def mean_removed_sweeps(jc, ir, y, settings, a, seed, eps_rel=1e-5, residual_tol=1e-2,
                        ratio=exact_ratio):
    """One accelerated try on the mean-removed pattern from start a (not changed), its
    sweeps seeded with seed. Returns (estimate, sweeps run, last mean change, converged,
    [(sweep, mean change) of every sweep run, rejected ones too], [(verdict, near a fit)])."""
    n, m = len(jc) - 1, len(y)
    delta = np.float64(settings["delta"])
    rho, xm, xv = (np.float64(settings[k]) for k in ("rho", "xm", "xv"))
    vnf, eps, t_max = np.float64(settings["vnf"]), np.float64(settings["eps"]), settings["t_max"]
    y = [np.float64(v) for v in y]
    hits = dict.fromkeys(("o_guard", "phi_zero", "var_floor", "z_floor", "c_floor"), 0)
    mu_f = np.float64(jc[-1]) / (np.float64(m) * n) if m * n > 0 else np.float64(0)
    # k[i][mu]: how often column i lists row mu.
    k = [[0] * m for _ in range(n)]
    for i in range(n):
        for idx in range(jc[i], jc[i + 1]):
            k[i][ir[idx]] += 1
    col = [[np.float64(k[i][mu]) - mu_f for mu in range(m)] for i in range(n)]
    col.append([mu_f] * m)
    tie = [LAM] * n + [-LAM]

    x = [np.complex128(v) for v in a]
    x.append(sum(x, np.complex128(0)))
    c = [np.float64(C_START)] * n + [np.float64(C_START) * n]
    r, sig = [np.complex128(0)] * (n + 1), [np.float64(0)] * (n + 1)
    g, dg = [np.complex128(0)] * (m + 1), [np.float64(0)] * (m + 1)
    ctl = Step(np.float64(settings["damp"]), eps_rel, res_gate(y, delta, residual_tol))
    saved = None
    src = source(seed)
    diff, t, converged, log, verdicts = np.float64(0), 0, False, [], []
    with np.errstate(all="ignore"):
        while t < t_max:
            seq = list(range(n + 1))
            sort_rand(src, seq)
            # p, q = A x, A^2 c from F: (F0)_mu i^2 = (1 - 2 mu) F_mu i + mu^2 for a 0/1 entry.
            fx, fc = [np.complex128(0)] * m, [np.float64(0)] * m
            for i in range(n):
                for idx in range(jc[i], jc[i + 1]):
                    fx[ir[idx]] += x[i]
                    fc[ir[idx]] += c[i]
            sx, sc = sum(x[:n], np.complex128(0)), sum(c[:n], np.float64(0))
            p = [fx[mu] + mu_f * (x[n] - sx) for mu in range(m)] + [LAM * (sx - x[n])]
            q = [(1 - 2 * mu_f) * fc[mu] + mu_f * mu_f * (sc + c[n]) for mu in range(m)]
            q.append(LAM * LAM * (sc + c[n]))
            if t > 0:
                verdict = ctl.judge(y, p[:m], x[:n], diff, eps)
                verdicts.append((verdict, ctl.near))
                if verdict == "stop":
                    converged = True
                    break
                if verdict == "reject":
                    x, c, r, sig, g, p, q = (list(s) for s in saved)
                else:
                    saved = [list(s) for s in (x, c, r, sig, g, p, q)]
            damp = 1 - ctl.step
            o = [p[mu] - q[mu] * g[mu] for mu in range(m + 1)]
            v = list(q)
            for mu in range(m):
                g[mu], dg[mu] = channel(y[mu], o[mu], v[mu], delta, vnf, ratio, hits)
            g[m], dg[m] = tie_channel(o[m], v[m], delta)
            g_old = list(g)
            diff = np.float64(0)
            for i in seq:
                a_i, t_i = col[i], tie[i]
                g_proj = t_i * g[m]
                dg_proj = -t_i * t_i * dg[m]
                for mu in range(m):
                    g_proj += a_i[mu] * g[mu]
                    dg_proj -= a_i[mu] * a_i[mu] * dg[mu]
                a_old, c_old = x[i], c[i]
                fresh_sig = 1 / dg_proj
                sig[i] = fresh_sig if t == 0 else damp * sig[i] + (1 - damp) * fresh_sig
                if sig[i] < 0:
                    sig[i] = FLOOR_SHARE * vnf
                fresh_r = a_old + sig[i] * g_proj
                r[i] = fresh_r if t == 0 else damp * r[i] + (1 - damp) * fresh_r
                if i == n:
                    x[i], c[i] = r[i], sig[i]   # flat prior: the pseudo-observation itself
                else:
                    x[i], c[i] = prior(r[i], sig[i], rho, xm, xv, vnf, hits)
                da, dc = x[i] - a_old, c[i] - c_old
                for mu in range(m):
                    v_old = v[mu]
                    v[mu] = v[mu] + a_i[mu] * a_i[mu] * dc
                    o[mu] = o[mu] + (a_i[mu] * da - (v[mu] - v_old) * g_old[mu])
                for mu in range(m):
                    g[mu], dg[mu] = channel(y[mu], o[mu], v[mu], delta, vnf, ratio, hits)
                v_old = v[m]
                v[m] = v[m] + t_i * t_i * dc
                o[m] = o[m] + (t_i * da - (v[m] - v_old) * g_old[m])
                g[m], dg[m] = tie_channel(o[m], v[m], delta)
                if i < n:
                    diff += abs(da)
            diff = diff / n
            log.append((t, float(diff)))
            if math.isnan(diff) and not (saved is not None and ctl.step > ctl.floor):
                t += 1
                break
            t += 1
    if math.isnan(diff) and saved is not None and ctl.step > ctl.floor:
        x = list(saved[0])
        diff = np.float64(ctl.diff_prev)
    return np.array(x[:n], dtype=np.complex128), t, float(diff), converged, log, verdicts


# ------------------------------------------------------------ tries
def restart_seed(seed, row, k):
    """murmur3's 32-bit finaliser over seed ^ row * 0x9E3779B1 ^ k * 0x85EBCA77 (mod 2^32)."""
    w = 2**32
    h = (seed ^ (row * 0x9E3779B1 % w) ^ (k * 0x85EBCA77 % w)) % w
    h ^= h >> 16
    h = h * 0x85EBCA6B % w
    h ^= h >> 13
    h = h * 0xC2B2AE35 % w
    h ^= h >> 16
    return h


def residual(jc, ir, y, x):
    z = [np.complex128(0)] * len(y)
    for i in range(len(jc) - 1):
        for idx in range(jc[i], jc[i + 1]):
            z[ir[idx]] += x[i]
    num = sum((y[mu] - abs(z[mu])) ** 2 for mu in range(len(y)))
    return math.sqrt(num / sum(v * v for v in y))


def tries(jc, ir, y, settings, seed, k_max, accelerate, row=0, eps_rel=1e-5,
          residual_tol=1e-2):
    """A solve of row `row` in up to k_max tries, plain or accelerated; tries that fail are
    not modelled (nor, then, the accelerated fallback onto the plain pattern). Returns
    (kept estimate, its sweeps, [the sweep log of each try])."""
    n = len(jc) - 1
    gate = res_gate(y, settings["delta"], residual_tol)
    best, best_res, best_t, logs = None, math.nan, 0, []
    a, try_seed = start(n, seed), seed
    for k in range(1, k_max + 1):
        if k >= 2:
            src = source(restart_seed(seed, row, k))
            a = draw_start(n, src)
            try_seed = src["state"]
        if accelerate:
            x, t, diff, converged, log, _ = mean_removed_sweeps(jc, ir, y, settings, a, try_seed,
                                                                eps_rel, residual_tol)
        else:
            x, t, diff, _, log = sweeps(jc, ir, y, settings, a, try_seed)
            converged = settings["eps"] > diff
        assert not math.isnan(diff), "a failed try is not modelled"
        logs.append(log)
        res = residual(jc, ir, y, x)
        accepted = converged and res <= gate
        if accepted or (not math.isnan(res) and not res >= best_res) or (best is None and k == k_max):
            best, best_res, best_t = x, res, t
        if accepted:
            break
    return best, best_t, logs
