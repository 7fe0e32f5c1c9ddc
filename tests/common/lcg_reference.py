#!/usr/bin/env python3
"""Reference values for the random-source tests, computed independently of the C++ code."""
import math


def lcg(seed, count):
    state = seed % 2**32
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) % 2**32
        out.append((state >> 16) & 0x7FFF)
    return out


def gauss_pair(draws):
    """Polar method on a stream of 15-bit draws: returns (first, second, draws used)."""
    k = 0
    while True:
        v1 = 2 * (draws[k] / 32767.0) - 1
        v2 = 2 * (draws[k + 1] / 32767.0) - 1
        k += 2
        s = v1 * v1 + v2 * v2
        if 0 < s < 1:
            f = math.sqrt(-2 * math.log(s) / s)
            return v1 * f, v2 * f, k


if __name__ == "__main__":
    for seed in (1, 12345, 2**32 + 7):
        print(seed, lcg(seed, 6))
    first, second, used = gauss_pair(lcg(42, 20))
    print(repr(first), repr(second), used)
