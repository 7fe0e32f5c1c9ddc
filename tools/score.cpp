#include "score.hpp"

#include "h5_result_file.hpp"
#include "text_input.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

std::vector<std::complex<double>> read_complex_file(const std::string& path)
{
    TextInput in;
    open_input(in, path);
    std::vector<double> v;
    try {
        for (std::string_view tok = next_token(in); !tok.empty(); tok = next_token(in)) {
            double x = 0;
            if (!parse_real(tok, x)) {
                std::string shown(tok.substr(0, 40));
                throw input_error(path + ": value " + std::to_string(v.size() + 1) + ": \"" +
                                  shown + "\" is not a number");
            }
            v.push_back(x);
        }
    } catch (...) {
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
    if (!is_h5_file(path))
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
    const std::complex<double> u = as > 0 ? s / as : std::complex<double>{1, 0};
    double d2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        d2 += std::norm(x[i] - u * f(xh[i]));
    return d2;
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
    if (tn2 == 0)
        return {std::sqrt(en2), false};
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
        e.push_back(finite ? r.error : HUGE_VAL);
        sum += r.error;
        s.below += r.error < threshold ? 1 : 0;
        s.conjugated += r.conjugated ? 1 : 0;
        s.non_finite += finite ? 0 : 1;
    }
    std::sort(e.begin(), e.end());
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
    for (std::size_t n = truth.size() / 2; n >= 1; --n) {
        if (truth.size() % n != 0)
            continue;
        const std::vector<RowScore> rows = score_rows(truth, est, n);
        if (summarize(rows, threshold).median < threshold)
            return n;
    }
    return 0;
}
