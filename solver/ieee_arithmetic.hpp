#pragma once
// Included by every solver source whose NaN tests, infinities (the infinite
// sig of an empty column) or floors carry the algorithm: -ffast-math, -Ofast
// and -ffinite-math-only let the compiler drop them. A consumer may build its
// own code that way; the solver itself must not be.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "the solver needs IEEE NaN and infinity semantics: build without -ffast-math, -Ofast or -ffinite-math-only"
#endif
