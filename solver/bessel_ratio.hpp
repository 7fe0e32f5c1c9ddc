#pragma once

// bessel_ratio(x) = I1(x)/I0(x), modified Bessel functions of the first kind; odd in x.
// Range: all doubles; 0 -> 0, +-inf -> +-1, NaN -> NaN, |result| <= 1, never NaN for finite x.
// Accuracy: <= 1e-15 relative to the exact ratio (x*rational in x^2 for |x| <= 18, 1 - rational in x above).
double bessel_ratio(double x);
