// The interval forms of bessel_ratio's fits, written once for a double and for a
// SIMD vector of doubles alike (k turns a coefficient into the argument's type),
// so that the scalar ratio and every lane evaluate the same operations in the
// same order and round alike to the last bit.
//
// No include guard, on purpose: it is included inside a namespace, once by
// bessel_ratio.cpp and once per instruction set by channel_batch.cpp, where the
// templates must be defined under that instruction set's target attributes
// (a template defined outside them could not inline the SIMD operators).

// Degree 5 in z by Estrin's scheme (short dependency chains); z2 = z^2, z4 = z^4.
template <class T, class K>
T low_poly(const double (&c)[6], T z, T z2, T z4, K k)
{
    return (k(c[0]) + k(c[1]) * z) + (k(c[2]) + k(c[3]) * z) * z2 + (k(c[4]) + k(c[5]) * z) * z4;
}

// Degree 9 in z by Estrin's scheme; z8 = z^8.
template <class T, class K>
T mid_poly(const double (&c)[10], T z, T z2, T z4, T z8, K k)
{
    return ((k(c[0]) + k(c[1]) * z) + (k(c[2]) + k(c[3]) * z) * z2)
           + ((k(c[4]) + k(c[5]) * z) + (k(c[6]) + k(c[7]) * z) * z2) * z4
           + (k(c[8]) + k(c[9]) * z) * z8;
}

// P(ax) of the high interval by Horner's rule.
template <class T, class K>
T high_num(T ax, K k)
{
    const double* p = bessel_ratio_fit::kHighP;
    return (((k(p[4]) * ax + k(p[3])) * ax + k(p[2])) * ax + k(p[1])) * ax + k(p[0]);
}

// ax * Q(ax) of the high interval by Horner's rule.
template <class T, class K>
T high_den(T ax, K k)
{
    const double* q = bessel_ratio_fit::kHighQ;
    return ((((k(q[4]) * ax + k(q[3])) * ax + k(q[2])) * ax + k(q[1])) * ax + k(q[0])) * ax;
}
