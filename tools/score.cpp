/*
 * Reads lists of complex entries and measures how far each row of an estimate is from the truth
 * once a global phase, and a conjugation if it helps, is taken out. score_rows cuts both lists
 * into rows, score_row rates one row, and summarize reduces the ratings to a median, a mean and
 * counts; likely_row_length runs that chain for one row length after another. Ordinary rows use
 * plain sums of squares, while rows whose squares overflow or underflow take a slower path that
 * rescales first. Nothing is kept between calls.
 */
#include "score.hpp"

#include "h5_result_file.hpp"
#include "scaled_norm.hpp"
#include "text_input.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora {

std::vector<std::complex<double>> read_complex_file(const std::string& path)
{
    TextInput in;
    open_input(in, path);
    std::vector<double> v;
    try {
        for (std::string_view tok = next_token(in); !tok.empty(); tok = next_token(in)) {
            double x = 0;
            if (!parse_real(tok, x)) {
                throw input_error(path + ": value " + std::to_string(v.size() + 1) + ": " +
                                  quoted(tok) + " is not a number");
            }
            v.push_back(x);
        }
    } catch (...) {
        // The input is closed on the error path too, before the exception goes on to the caller.
        close_input(in);
        throw;
    }
    close_input(in);
    if (v.size() % 2 != 0)
        throw input_error(path + ": " + std::to_string(v.size()) +
                          " values: complex entries take two each (real part, imaginary part)");
    std::vector<std::complex<double>> z(v.size() / 2);
    for (std::size_t k = 0; k < z.size(); ++k)
        z[k] = {v[2 * k], v[2 * k + 1]};
    return z;
}

std::vector<std::complex<double>> read_result_entries(const std::string& path,
                                                      std::size_t& matrix_n)
{
    matrix_n = 0;
    // A .mat name goes to the HDF5 reader whatever the contents, so it is never parsed as text.
    if (!is_h5_file(path) && !has_mat_name(path))
        return read_complex_file(path);
    ResultShape shape;
    std::vector<std::complex<double>> x;
    read_h5_result_file(path, shape, x);
    if (shape.matrix)
        matrix_n = static_cast<std::size_t>(shape.n);
    return x;
}

namespace {

// ||x - u f(x_hat)||^2 with |u| = 1 aligning f(x_hat) to x.
template <class F>
double aligned_distance2(std::span<const std::complex<double>> x,
                         std::span<const std::complex<double>> xh, F f)
{
    std::complex<double> s{0, 0};
    for (std::size_t i = 0; i < x.size(); ++i)
        s += x[i] * std::conj(f(xh[i]));
    const double as = std::abs(s);
    // A zero or NaN sum has no direction, so u = 1 leaves the estimate unrotated.
    const std::complex<double> u = as > 0 ? s / as : std::complex<double>{1, 0};
    double d2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        d2 += std::norm(x[i] - u * f(xh[i]));
    return d2;
}

// ||v||, scaled, over the real and imaginary parts.
double scaled_norm_of(std::span<const std::complex<double>> v)
{
    return scaled_norm(2 * v.size(), [&](std::size_t k) {
        return k % 2 == 0 ? v[k / 2].real() : v[k / 2].imag();
    });
}

// 2^-e with max |component of v| * 2^-e in [0.5, 1): a scaling that is exact
// for every normal result. 1 for a zero or non-finite v.
double unit_scale(std::span<const std::complex<double>> v)
{
    double big = 0;
    for (const auto& z : v)
        big = std::max({big, std::fabs(z.real()), std::fabs(z.imag())});
    if (!(big > 0) || !std::isfinite(big))
        return 1;
    int e = 0;
    // For big = 6, frexp gives 0.75 * 2^3, so e = 3 and the scale is 1/8.
    std::frexp(big, &e);
    return std::ldexp(1.0, -e);
}

// The score of a row whose squares leave the range of a double (entries below
// about 1e-154 or above 1e154): truth and estimate are brought to the truth's
// unit scale by one exact power of two, which changes no ratio, the aligning
// phase is taken from both at their own unit scale, and the norms are scaled.
RowScore score_row_scaled(std::span<const std::complex<double>> truth,
                          std::span<const std::complex<double>> est)
{
    // st multiplies both rows, which keeps the ratio; se serves only the phase sum, where the
    // estimate's size does not matter because s is divided by its own modulus. Truth 3e200 with
    // estimate 1.5e200 scores 0.5, as 3 with 1.5 does.
    const double st = unit_scale(truth), se = unit_scale(est);
    std::vector<std::complex<double>> x(truth.size()), xh(est.size()), d(truth.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = truth[i] * st;
        xh[i] = est[i] * st;
    }
    // score_row sends no all-zero truth here, so tn can be the divisor below.
    const double tn = scaled_norm_of(x);
    const auto distance = [&](bool conjugate) {
        std::complex<double> s{0, 0};
        for (std::size_t i = 0; i < x.size(); ++i)
            s += x[i] * std::conj((conjugate ? std::conj(est[i]) : est[i]) * se);
        const double as = std::abs(s);
        const std::complex<double> u = as > 0 ? s / as : std::complex<double>{1, 0};
        for (std::size_t i = 0; i < x.size(); ++i)
            d[i] = x[i] - u * (conjugate ? std::conj(xh[i]) : xh[i]);
        return scaled_norm_of(d);
    };
    const double plain = distance(false), conj = distance(true);
    if (conj < plain)
        return {conj / tn, true};
    return {plain / tn, false};
}

}  // namespace

RowScore score_row(std::span<const std::complex<double>> truth,
                   std::span<const std::complex<double>> est)
{
    double tn2 = 0, en2 = 0;
    for (const auto& z : truth)
        tn2 += std::norm(z);
    for (const auto& z : est)
        en2 += std::norm(z);
    // The entries are tested, not tn2, because the square of an entry such as 1e-170 underflows to
    // 0.
    const bool zero_truth =
        std::all_of(truth.begin(), truth.end(), [](std::complex<double> z) { return z == 0.0; });
    if (zero_truth)
        return {en2 == HUGE_VAL || (en2 > 0 && en2 < plain_sum_floor) ? scaled_norm_of(est)
                                                                      : std::sqrt(en2),
                false};
    // The plain sums wherever they hold: ordinary scales keep their bits.
    if (!plain_sum_safe(tn2) || en2 == HUGE_VAL)
        return score_row_scaled(truth, est);
    // Take truth (1, i) and estimate (1, -i): the plain fit has s = 0, so u = 1 and the squared
    // distance is 4; conjugated, the rows agree and it is 0. The row scores 0 with conjugated set.
    const double plain = aligned_distance2(truth, est, [](std::complex<double> z) { return z; });
    const double conj =
        aligned_distance2(truth, est, [](std::complex<double> z) { return std::conj(z); });
    const double tn = std::sqrt(tn2);
    // A NaN never compares smaller, so a failed estimate keeps its plain NaN.
    if (conj < plain)
        return {std::sqrt(conj) / tn, true};
    return {std::sqrt(plain) / tn, false};
}

ScoreSummary summarize(std::span<const RowScore> rows, double threshold)
{
    ScoreSummary s;
    s.rows = rows.size();
    if (rows.empty())
        return s;
    std::vector<double> e;
    e.reserve(rows.size());
    double sum = 0;
    for (const RowScore& r : rows) {
        const bool finite = std::isfinite(r.error);
        // NaN would break the ordering std::sort needs, so non-finite errors are sorted as
        // infinity. The mean takes the raw error, so one NaN makes it NaN.
        e.push_back(finite ? r.error : HUGE_VAL);
        sum += r.error;
        s.below += r.error < threshold ? 1 : 0;
        s.conjugated += r.conjugated ? 1 : 0;
        s.non_finite += finite ? 0 : 1;
    }
    std::sort(e.begin(), e.end());
    // Errors 0.1, 0.3, NaN, 0.2 sort to 0.1, 0.2, 0.3, infinity: k = 2 and the median is 0.25.
    const std::size_t k = e.size() / 2;
    s.median = e.size() % 2 != 0 ? e[k] : 0.5 * (e[k - 1] + e[k]);
    s.mean = sum / static_cast<double>(rows.size());
    return s;
}

std::vector<RowScore> score_rows(std::span<const std::complex<double>> truth,
                                 std::span<const std::complex<double>> est, std::size_t n)
{
    if (truth.size() != est.size())
        throw std::invalid_argument("the truth has " + std::to_string(truth.size()) +
                                    " entries, the estimate " + std::to_string(est.size()));
    // n == 0 is tested first so the remainder never divides by zero.
    if (n == 0 || truth.size() % n != 0)
        throw std::invalid_argument(std::to_string(truth.size()) +
                                    " entries do not make rows of length " + std::to_string(n));
    std::vector<RowScore> out;
    out.reserve(truth.size() / n);
    for (std::size_t k = 0; k < truth.size(); k += n)
        out.push_back(score_row(truth.subspan(k, n), est.subspan(k, n)));
    return out;
}

std::size_t likely_row_length(std::span<const std::complex<double>> truth,
                              std::span<const std::complex<double>> est, double threshold)
{
    // Starting at half the size ensures at least two rows, and going down makes the first hit the
    // longest: 12 entries try 6, 4, 3, 2, 1. Sizes 0 and 1 start at n = 0 and return 0 at once. A
    // try scores the whole data again.
    for (std::size_t n = truth.size() / 2; n >= 1; --n) {
        if (truth.size() % n != 0)
            continue;
        const std::vector<RowScore> rows = score_rows(truth, est, n);
        if (summarize(rows, threshold).median < threshold)
            return n;
    }
    return 0;
}

}  // namespace velmora
