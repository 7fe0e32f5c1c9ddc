#!/usr/bin/env python3
"""Offline fit of the coefficient tables used by solver/bessel_ratio.cpp
(the tables live in solver/bessel_ratio_fit.hpp).

bessel_ratio(x) = I1(x)/I0(x), the ratio of modified Bessel functions of the
first kind.  Only the Python standard library is used (decimal, 60 digits):

  * reference values: power series of I0 and I1 (all terms positive, so no
    cancellation) for x <= 40, and the Hankel asymptotic expansion for x > 40
    (truncation error ~ exp(-2x) < 1e-34 there);
  * fits: weighted minimax rational approximations (minimax relative error of
    the ratio r) by the Remez exchange algorithm on a dense Chebyshev-distributed
    grid of 3000 points per interval.

Forms, as evaluated in solver/bessel_ratio.cpp:
  |x| <= 3        r = x * P(z)/Q(z), z = x^2, degrees 5/5
  3 < |x| <= 18   r = x * P(z)/Q(z), z = x^2, degrees 9/9
  |x| > 18        r = 1 - P(x)/(x*Q(x)), degrees 4/4.  Fitted as
                  1 - r = t*Pt(t)/Qt(t), t = 1/x in [0, 1/18], then rewritten with
                  P(x) = x^4 Pt(1/x), Q(x) = x^4 Qt(1/x) (coefficients reversed), so
                  that the evaluation needs one division and no 1/x.

Usage:  python3 tools/fit_bessel_ratio.py     (about 10 s)
Prints the C++ coefficient tables (ascending powers) and, for each, the minimax
error and the error of the coefficients rounded to double, both evaluated in
high precision on the fit grid.
"""
import math
import sys
from decimal import Decimal as D, getcontext

getcontext().prec = 60
ONE = D(1)


# ---------------------------------------------------------------- reference
def ratio_and_defect(x):
    """Return (r, 1-r) for x > 0 in 60-digit Decimal."""
    x = D(x)
    if x <= 40:
        y = x * x / 4
        t0, t1 = ONE, x / 2
        s0 = s1 = D(0)
        k = 0
        eps = D(10) ** -62
        while True:
            s0 += t0
            s1 += t1
            t0 = t0 * y / ((k + 1) * (k + 1))
            t1 = t1 * y / ((k + 1) * (k + 2))
            k += 1
            if t0 < s0 * eps and k > 2:
                break
        return s1 / s0, (s0 - s1) / s0
    # I_nu(x) ~ e^x / sqrt(2 pi x) * sum_k (-1)^k a_k(nu) / x^k
    s0 = s1 = a0 = a1 = ONE
    eps = D(10) ** -62
    for k in range(1, 400):
        m = D((2 * k - 1) ** 2)
        a0 = -a0 * (0 - m) / (8 * k * x)
        a1 = -a1 * (4 - m) / (8 * k * x)
        s0 += a0
        s1 += a1
        if abs(a0) < eps and abs(a1) < eps:
            break
        if k > 2 * x:
            break
    return s1 / s0, (s0 - s1) / s0


# ---------------------------------------------------------------- linear algebra
def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        for r in range(c + 1, n):
            f = m[r][c] / piv
            if f:
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    x = [D(0)] * n
    for r in range(n - 1, -1, -1):
        s = m[r][n] - sum(m[r][k] * x[k] for k in range(r + 1, n))
        x[r] = s / m[r][r]
    return x


def poly(c, v):  # c[0] + c[1] v + ...
    s = D(0)
    for a in reversed(c):
        s = s * v + a
    return s


# ---------------------------------------------------------------- Remez
def remez(grid, n, m, iters=40, verbose=False):
    """Weighted minimax rational P/Q, deg P = n, deg Q = m, Q(0)=1.

    grid: list of (v, f, w): minimise max |w * (P(v)/Q(v) - f)|.
    Discrete Remez exchange on the grid.  Returns (p, q, E).
    """
    N = n + m + 2
    M = len(grid)
    # initial reference: Chebyshev-like spread over the grid indices
    idx = sorted(set(int(round((M - 1) * (1 - math.cos(math.pi * i / (N - 1))) / 2))
                     for i in range(N)))
    assert len(idx) == N
    qprev = None
    best = None
    for it in range(iters):
        pts = [grid[i] for i in idx]
        qv = [ONE] * N if qprev is None else [poly([ONE] + qprev, v) for v, _, _ in pts]
        E = D(0)
        for inner in range(30):
            A, B = [], []
            for i, (v, f, w) in enumerate(pts):
                row = [ONE] + [v ** j for j in range(1, n + 1)]
                row += [-f * v ** k for k in range(1, m + 1)]
                row += [(-1) ** i * qv[i] / w]
                A.append(row)
                B.append(f)
            sol = solve(A, B)
            p, q, Enew = sol[:n + 1], sol[n + 1:n + 1 + m], sol[-1]
            qv = [poly([ONE] + q, v) for v, _, _ in pts]
            if inner > 0 and abs(Enew - E) <= abs(Enew) * D('1e-12'):
                E = Enew
                break
            E = Enew
        qprev = q
        err = [w * (poly(p, v) / poly([ONE] + q, v) - f) for v, f, w in grid]
        # new reference: alternating extrema
        ext = []
        i = 0
        while i < M:
            s = err[i] >= 0
            j, bi = i, i
            while j < M and (err[j] >= 0) == s:
                if abs(err[j]) > abs(err[bi]):
                    bi = j
                j += 1
            ext.append(bi)
            i = j
        # keep N extrema: drop smallest ones at the ends / merge
        while len(ext) > N:
            # remove the end element with the smaller |err|, or the smallest adjacent pair
            if abs(err[ext[0]]) < abs(err[ext[-1]]):
                ext.pop(0)
            else:
                ext.pop()
        emax = max(abs(e) for e in err)
        if verbose:
            print(f"  it {it}: |E|={abs(E):.3e} max={emax:.3e} next={len(ext)}", file=sys.stderr)
        if best is None or emax < best[3]:
            best = (p, q, E, emax)
        if len(ext) < N:
            break  # degenerate; keep best
        if emax <= abs(E) * D('1.0005'):
            break
        idx = ext
    return best


def to_double(c):
    return [float(a) for a in c]


def fmt(name, c):
    s = ",\n    ".join(repr(v) for v in c)
    return f"constexpr double {name}[{len(c)}] = {{\n    {s}}};"


def cheb_grid(lo, hi, M):
    return [D(lo) + (D(hi) - D(lo)) * D((1 - math.cos(math.pi * (i + 0.5) / M)) / 2)
            for i in range(M)]


# ---------------------------------------------------------------- fits
def fit_z_form(lo, hi, n, M=3000):
    """r = x * P(z)/Q(z), z = x^2, for lo <= x <= hi; fit g = r/x, weight 1/g."""
    grid = []
    for z in cheb_grid(D(lo) ** 2, D(hi) ** 2, M):
        x = z.sqrt()
        r, _ = ratio_and_defect(x)
        g = r / x
        grid.append((z, g, 1 / g))
    if lo == 0:
        grid.insert(0, (D(0), D("0.5"), D(2)))
    p, q, E, _ = remez(grid, n, n)
    pd, qd = to_double(p), to_double([ONE] + q)
    worst = max(abs(w * (poly([D(v) for v in pd], z) / poly([D(v) for v in qd], z) - f))
                for z, f, w in grid)
    return pd, qd, float(E), float(worst)


def fit_t_form(lo, n, M=3000):
    """1 - r = t*Pt(t)/Qt(t), t = 1/x in (0, 1/lo]; weight t/r = relative error of r."""
    grid = []
    for t in cheb_grid(0, ONE / D(lo), M):
        r, d = ratio_and_defect(ONE / t)
        grid.append((t, d / t, t / r))
    p, q, E, _ = remez(grid, n, n)
    pd, qd = to_double(p), to_double([ONE] + q)
    worst = max(abs(w * (poly([D(v) for v in pd], t) / poly([D(v) for v in qd], t) - f))
                for t, f, w in grid)
    return pd, qd, float(E), float(worst)


def main():
    A1, N1 = 3, 5    # |x| <= A1
    A2, N2 = 18, 9   # A1 < |x| <= A2
    N3 = 4           # |x| > A2
    print("// Tables printed by tools/fit_bessel_ratio.py; ascending powers.")
    for name, lo, hi, n in (("Low", 0, A1, N1), ("Mid", A1, A2, N2)):
        pd, qd, E, worst = fit_z_form(lo, hi, n)
        print(f"// {lo:g} <= |x| <= {hi:g}: r = x*P(z)/Q(z), z = x^2, degrees {n}/{n}; minimax relative")
        print(f"// error {abs(E):.2e}, {worst:.2e} with the coefficients rounded to double.")
        print(fmt(f"k{name}P", pd))
        print(fmt(f"k{name}Q", qd))
    pd, qd, E, worst = fit_t_form(A2, N3)
    # t*Pt(t)/Qt(t) = P(x)/(x*Q(x)) with P(x) = sum_j pt_j x^(n-j), Q(x) = sum_k qt_k x^(n-k):
    # ascending powers of x are the t-coefficients reversed.
    print(f"// |x| > {A2:g}: r = 1 - P(x)/(x*Q(x)), degrees {N3}/{N3}; minimax relative error")
    print(f"// {abs(E):.2e}, {worst:.2e} with the coefficients rounded to double.")
    print(fmt("kHighP", list(reversed(pd))))
    print(fmt("kHighQ", list(reversed(qd))))


if __name__ == "__main__":
    main()
