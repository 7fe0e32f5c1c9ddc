#!/usr/bin/env python3
"""Reference values for the channel and prior tests.

The Bessel ratio comes from the power series of I0 and I1 summed in 50-digit
decimal arithmetic (and from the asymptotic series for large arguments), so
nothing here depends on GSL or on the C++ code under test.
"""
from decimal import Decimal, getcontext
import math

getcontext().prec = 50


def ratio_series(x):
    x = Decimal(x)
    q = x * x / 4
    term0, term1 = Decimal(1), x / 2
    i0, i1 = term0, term1
    k = 0
    while True:
        k += 1
        term0 = term0 * q / (k * k)
        term1 = term1 * q / (k * (k + 1))
        i0 += term0
        i1 += term1
        if term0 < i0 * Decimal(10) ** -45:
            return i1 / i0


def ratio_asymptotic(x):
    # I1/I0 = 1 - 1/(2x) - 1/(8x^2) - 1/(8x^3) - 25/(128x^4) ... for large x
    x = Decimal(x)
    return 1 - 1 / (2 * x) - 1 / (8 * x * x) - 1 / (8 * x ** 3) - Decimal(25) / (128 * x ** 4)


def channel(y, o, v, delta, R0):
    w = Decimal(delta) + Decimal(v)
    ao = abs(o)
    bracket = Decimal(y) * R0 / Decimal(ao) - 1
    g = (complex(float(Decimal(o.real) / w * bracket)), float(Decimal(o.imag) / w * bracket))
    q = 1 + Decimal(delta) / Decimal(v)
    var = Decimal(y) ** 2 * (1 - R0 * R0) / (q * q) + Decimal(v) * Decimal(delta) / w
    dg = (1 / Decimal(v)) * (var / Decimal(v) - 1)
    return g, float(dg)


if __name__ == "__main__":
    print("ratio(1) =", ratio_series(1))
    print("ratio(1e-12) =", ratio_series(Decimal("1e-12")))
    print("ratio(1e10) =", ratio_asymptotic(Decimal("1e10")))
    # o = 0 -> 1e-12, y = 1, v = delta = 1: phi = 1e-12
    print("o=0:", channel(1, complex(1e-12, 0), 1, 1, ratio_series(Decimal("1e-12"))))
    # y = 1e5, o = 1e5, v = delta = 1: phi = 1e10
    print("large:", channel(Decimal(10) ** 5, complex(1e5, 0), 1, 1, ratio_asymptotic(Decimal("1e10"))))
    # y = -1, o = 1, v = delta = 1: phi = -1, ratio odd
    print("negative y:", channel(-1, complex(1, 0), 1, 1, -ratio_series(1)))
    # y = 2, o = 0.3 - 0.4i, v = 0.7, delta = 0.1: phi = 2*2*0.5/0.8 = 2.5
    print("generic:", channel(2, complex(0.3, -0.4), 0.7, 0.1, ratio_series(Decimal("2.5"))))
    # prior worked example, in exact terms: a = 0.125 / (0.5 e^-0.25 + 0.25)
    z = Decimal("0.5") * Decimal("-0.25").exp() + Decimal("0.25")
    a = Decimal("0.25") * Decimal("0.5") / z
    c = (Decimal("0.5") / (2 * z) * (Decimal("0.25") + 1) - a * a) / 2
    print("prior worked: z =", z, "a =", a, "c =", c)
