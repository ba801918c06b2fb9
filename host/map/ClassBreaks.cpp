#include "host/map/ClassBreaks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {

namespace {

std::string Number(double v, int decimals) {
    std::string s = fmt::format("{:.{}f}", v, std::max(decimals, 0));
    if (s.find_first_not_of("-0.") == std::string::npos && s.front() == '-') s.erase(0, 1);  // no "-0.000"
    return s;
}

std::string Label(double lower, double upper, int decimals, const std::string& unit) {
    const std::string a = Number(lower, decimals), b = Number(upper, decimals);
    const std::string range = a == b ? a : a + " \u2013 " + b;
    return unit.empty() ? range : range + " " + unit;
}

// Upper bounds of k classes holding equal shares of the sorted values.
std::vector<double> QuantileBreaks(const std::vector<double>& sorted, int k) {
    std::vector<double> breaks;
    const size_t n = sorted.size();
    for (int i = 1; i <= k; ++i) {
        const size_t at = std::max<size_t>(1, (n * static_cast<size_t>(i) + static_cast<size_t>(k) - 1) / k) - 1;
        breaks.push_back(sorted[std::min(at, n - 1)]);
    }
    return breaks;
}

// Upper bounds of the k classes of least squared deviation within classes
// (Jenks' natural breaks, by dynamic programming over the sorted values).
std::vector<double> NaturalBreaks(const std::vector<double>& all, int k) {
    // Large inputs are thinned to evenly spaced ranks; the breaks stay values of the data.
    constexpr size_t kMaxValues = 2000;
    std::vector<double> v;
    if (all.size() > kMaxValues) {
        for (size_t i = 0; i < kMaxValues; ++i) v.push_back(all[i * (all.size() - 1) / (kMaxValues - 1)]);
    } else {
        v = all;
    }
    const size_t n = v.size();
    const size_t classes = std::min<size_t>(static_cast<size_t>(k), n);
    std::vector<double> prefix(n + 1, 0.0), prefix2(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + v[i];
        prefix2[i + 1] = prefix2[i] + v[i] * v[i];
    }
    // Squared deviation of v[a..b] (inclusive).
    const auto cost = [&](size_t a, size_t b) {
        const double m = static_cast<double>(b - a + 1);
        const double s = prefix[b + 1] - prefix[a];
        return (prefix2[b + 1] - prefix2[a]) - s * s / m;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // best[c][i]: least cost of v[0..i] in c+1 classes; from[c][i]: where the last class begins.
    std::vector<std::vector<double>> best(classes, std::vector<double>(n, inf));
    std::vector<std::vector<size_t>> from(classes, std::vector<size_t>(n, 0));
    for (size_t i = 0; i < n; ++i) best[0][i] = cost(0, i);
    for (size_t c = 1; c < classes; ++c) {
        for (size_t i = c; i < n; ++i) {
            for (size_t j = c; j <= i; ++j) {
                const double total = best[c - 1][j - 1] + cost(j, i);
                if (total < best[c][i]) {
                    best[c][i] = total;
                    from[c][i] = j;
                }
            }
        }
    }
    std::vector<double> breaks(classes);
    size_t end = n - 1;
    for (size_t c = classes; c-- > 0;) {
        breaks[c] = v[end];
        if (c > 0) end = from[c][end] - 1;
    }
    return breaks;
}

}  // namespace

std::vector<ClassBin> ComputeClasses(std::vector<double> values, ClassMethod method, int count, int decimals,
                                     const std::string& unit) {
    std::erase_if(values, [](double v) { return std::isnan(v); });
    std::vector<ClassBin> bins;
    if (values.empty()) return bins;
    const bool zeros = std::any_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
    std::erase_if(values, [](double v) { return v == 0.0; });
    if (zeros) bins.push_back({0.0, 0.0, Label(0.0, 0.0, decimals, unit), true});
    if (values.empty()) return bins;

    std::sort(values.begin(), values.end());
    size_t distinct = 1;
    for (size_t i = 1; i < values.size(); ++i) distinct += values[i] != values[i - 1] ? 1 : 0;
    const int wanted = std::max(1, count - (zeros ? 1 : 0));
    const int k = static_cast<int>(std::min<size_t>(static_cast<size_t>(wanted), distinct));
    std::vector<double> breaks =
        method == ClassMethod::NaturalBreaks ? NaturalBreaks(values, k) : QuantileBreaks(values, k);
    breaks.back() = values.back();
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

    double lower = values.front();
    for (const double upper : breaks) {
        bins.push_back({lower, upper, Label(lower, upper, decimals, unit), false});
        // The next class begins at the first value above this one.
        const auto next = std::upper_bound(values.begin(), values.end(), upper);
        if (next == values.end()) break;
        lower = *next;
    }
    // The labels show each class's smallest value; the bounds leave no gap
    // between classes, so a value between two of the data still has one.
    for (size_t i = 1; i < bins.size(); ++i) bins[i].lower = bins[i - 1].upper;
    return bins;
}

}  // namespace host
