#pragma once

namespace velmora {

// What one solve allocates beyond the caller's arrays, for the drivers' memory
// checks before anything is allocated. It must follow the work arrays of
// cgamp and solve_row: a check that counts less than they take lets a problem
// that does not fit end in an allocation failure instead of a clear refusal.

// Bytes of work arrays one solve_row call holds at once for n unknowns and m
// measurements (reals, so that sizes near INT_MAX do not overflow), with the
// options of RowOptions that allocate.
inline double solve_work_bytes(double n, double m, bool normalize, bool accelerate,
                               bool mean_removal)
{
    constexpr double c16 = 16, d8 = 8, i4 = 4;  // complex, double, int
    // cgamp: o, g, g_old and v, dg per measurement; r, sig, c and the visiting
    // order seq per unknown.
    double sweep = m * (3 * c16 + 2 * d8) + n * (c16 + 2 * d8 + i4);
    if (accelerate) {
        // cgamp_mean_removed instead: o, g, g_old, v, dg and the column's
        // coefficients per measurement, x, r, sig, c, seq per unknown, one more
        // of each for the tie and for s.
        if (mean_removal)
            sweep = (m + 1) * (3 * c16 + 3 * d8) + (n + 1) * (2 * c16 + 2 * d8 + i4);
        // The snapshot a rejected sweep is undone from (x, r, g, o; c, sig, v),
        // and the try's start kept for the fallback try.
        sweep += (n + 1) * (2 * c16 + 2 * d8) + (m + 1) * (2 * c16 + d8) + n * c16;
    }
    // solve_row: the current and the best try per unknown; F x for the
    // residual, and under --normalize the scaled magnitudes, per measurement.
    const double row = n * 2 * c16 + m * (c16 + (normalize ? d8 : 0));
    return sweep + row;
}

}  // namespace velmora
