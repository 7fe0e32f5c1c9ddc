// I1(x)/I0(x) as the two GSL scaled functions give it, under the fast ratio's
// name (compiled with bessel_ratio=gsl_bessel_ratio).

#include "bessel_ratio.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_bessel.h>

namespace velmora {

namespace {
// GSL's default handler aborts on underflow, which I1 reaches for tiny x; the
// value returned then is the one wanted.
const bool handler_off = (gsl_set_error_handler_off(), true);
}  // namespace

double bessel_ratio(double x)
{
    (void)handler_off;
    return gsl_sf_bessel_I1_scaled(x) / gsl_sf_bessel_I0_scaled(x);
}

}  // namespace velmora
