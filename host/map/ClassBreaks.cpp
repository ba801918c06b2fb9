#include "host/map/ClassBreaks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {

namespace {

// Natural breaks are computed on at most this many values.
constexpr size_t kJenksSample = 3000;

std::string Number(double v, int decimals) {
    std::string s = fmt::format("{:.{}f}", v, decimals);
    // "-0.000" is zero for a reader.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string Label(double lower, double upper, int decimals, const std::string& unit) {
    const std::string lo = Number(lower, decimals), hi = Number(upper, decimals);
    std::string text = lo == hi ? hi : lo + " \u2013 " + hi;
    if (!unit.empty()) text += " " + unit;
    return text;
}

// The upper bounds of `count` classes holding about as many values each.
std::vector<double> QuantileBreaks(const std::vector<double>& sorted, int count) {
    std::vector<double> uppers;
    const size_t n = sorted.size();
    for (int i = 1; i <= count; ++i) {
        const size_t rank =
            (n * static_cast<size_t>(i) + static_cast<size_t>(count) - 1) / static_cast<size_t>(count);
        const double upper = sorted[std::max<size_t>(rank, 1) - 1];
        if (uppers.empty() || upper > uppers.back()) uppers.push_back(upper);
    }
    if (uppers.empty() || uppers.back() < sorted.back()) uppers.push_back(sorted.back());
    return uppers;
}

// Evenly spaced order statistics of sorted values, the smallest and the
// largest among them.
std::vector<double> Sample(const std::vector<double>& sorted, size_t size) {
    if (sorted.size() <= size) return sorted;
    std::vector<double> sample;
    sample.reserve(size);
    const double step = static_cast<double>(sorted.size() - 1) / static_cast<double>(size - 1);
    for (size_t i = 0; i < size; ++i)
        sample.push_back(sorted[static_cast<size_t>(std::llround(static_cast<double>(i) * step))]);
    return sample;
}

}  // namespace

std::vector<double> JenksBreaks(const std::vector<double>& sorted, int count) {
    // Distinct values with their multiplicities: ties never straddle a break,
    // and the optimisation runs over fewer points.
    std::vector<double> v;
    std::vector<double> w;
    for (double x : sorted) {
        if (!v.empty() && x == v.back()) {
            w.back() += 1.0;
        } else {
            v.push_back(x);
            w.push_back(1.0);
        }
    }
    const size_t m = v.size();
    if (m == 0 || count < 1) return {};
    const size_t k = std::min(static_cast<size_t>(count), m);

    // Prefix sums of the weights, the values and their squares, taken about
    // the mean so that large values lose no precision to the squares.
    double mean = 0.0, total = 0.0;
    for (size_t i = 0; i < m; ++i) {
        mean += w[i] * v[i];
        total += w[i];
    }
    mean /= total;
    std::vector<double> W(m + 1, 0.0), S(m + 1, 0.0), Q(m + 1, 0.0);
    for (size_t i = 0; i < m; ++i) {
        const double d = v[i] - mean;
        W[i + 1] = W[i] + w[i];
        S[i + 1] = S[i] + w[i] * d;
        Q[i + 1] = Q[i] + w[i] * d * d;
    }
    // Sum of squared deviations of the values i..j (inclusive) from their mean.
    const auto cost = [&](size_t i, size_t j) {
        const double ww = W[j + 1] - W[i], s = S[j + 1] - S[i], q = Q[j + 1] - Q[i];
        return std::max(0.0, q - s * s / ww);
    };

    // best[c][j]: the least cost of c + 1 classes over the values 0..j;
    // first[c][j]: where the last of those classes starts.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> best(k, std::vector<double>(m, inf));
    std::vector<std::vector<size_t>> first(k, std::vector<size_t>(m, 0));
    for (size_t j = 0; j < m; ++j) best[0][j] = cost(0, j);
    for (size_t c = 1; c < k; ++c) {
        for (size_t j = c; j < m; ++j) {
            for (size_t i = c; i <= j; ++i) {
                const double candidate = best[c - 1][i - 1] + cost(i, j);
                if (candidate < best[c][j]) {
                    best[c][j] = candidate;
                    first[c][j] = i;
                }
            }
        }
    }
    std::vector<double> uppers(k);
    size_t j = m - 1;
    for (size_t c = k; c-- > 0;) {
        uppers[c] = v[j];
        if (c > 0) j = first[c][j] - 1;
    }
    return uppers;
}

std::vector<ClassBin> ComputeClasses(std::vector<double> values, ClassMethod method, int count, int decimals,
                                     const std::string& unit) {
    decimals = std::clamp(decimals, 0, 10);
    count = std::max(count, 1);
    std::erase_if(values, [](double x) { return std::isnan(x); });
    std::vector<ClassBin> bins;
    if (values.empty()) return bins;
    const bool hasZero = std::find(values.begin(), values.end(), 0.0) != values.end();
    std::erase(values, 0.0);
    std::sort(values.begin(), values.end());
    if (hasZero) bins.push_back({0.0, 0.0, Label(0.0, 0.0, decimals, unit), true});
    if (values.empty()) return bins;

    const int wanted = std::max(1, count - (hasZero ? 1 : 0));
    const std::vector<double> uppers = method == ClassMethod::Quantiles
                                           ? QuantileBreaks(values, wanted)
                                           : JenksBreaks(Sample(values, kJenksSample), wanted);
    double lower = values.front();
    double smallest = values.front();  // of the class, for its label
    for (size_t i = 0; i < uppers.size(); ++i) {
        // The sample keeps the largest value, but guard the last bound anyway.
        const double upper = i + 1 == uppers.size() ? values.back() : uppers[i];
        bins.push_back({lower, upper, Label(smallest, upper, decimals, unit), false});
        lower = upper;
        const auto next = std::upper_bound(values.begin(), values.end(), upper);
        if (next == values.end()) break;
        smallest = *next;
    }
    return bins;
}

int ClassOf(const std::vector<ClassBin>& bins, double value) {
    if (std::isnan(value)) return -1;
    int last = -1;
    for (size_t i = 0; i < bins.size(); ++i) {
        if (bins[i].zero) {
            if (value == 0.0) return static_cast<int>(i);
            continue;
        }
        if (value <= bins[i].upper) return static_cast<int>(i);
        last = static_cast<int>(i);
    }
    return last;
}

}  // namespace host
