#pragma once

namespace velmora {

// bessel_ratio(x) = I1(x)/I0(x), modified Bessel functions of the first kind; odd in x (rationals, no exp).
// Range: any double; 0 -> 0, +-inf -> +-1, NaN -> NaN; for finite x never NaN and |result| <= 1.
// Accuracy: <= 8e-16 relative to the exact ratio; <= 1.4e-15 relative to GSL's I1_scaled/I0_scaled (but see .cpp).
double bessel_ratio(double x);

}  // namespace velmora
