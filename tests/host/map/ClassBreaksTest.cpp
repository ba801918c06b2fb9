#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <regex>

#include "host/map/ClassBreaks.h"

using namespace host;

namespace {

// Sum of squared deviations from the class means of sorted values split
// after the given upper bounds.
double Cost(const std::vector<double>& sorted, const std::vector<double>& uppers) {
    double total = 0.0;
    size_t i = 0;
    for (double upper : uppers) {
        std::vector<double> cls;
        while (i < sorted.size() && sorted[i] <= upper) cls.push_back(sorted[i++]);
        if (cls.empty()) continue;
        const double mean = std::accumulate(cls.begin(), cls.end(), 0.0) / static_cast<double>(cls.size());
        for (double x : cls) total += (x - mean) * (x - mean);
    }
    EXPECT_EQ(i, sorted.size()) << "the last bound leaves values out";
    return total;
}

// The least cost of any split of the distinct values into k classes, by
// trying every one.
double BruteForce(const std::vector<double>& sorted, int k) {
    std::vector<double> distinct(sorted);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const int m = static_cast<int>(distinct.size());
    k = std::min(k, m);
    double best = std::numeric_limits<double>::infinity();
    // Choose k - 1 cut positions among the m - 1 gaps.
    std::vector<int> pick(static_cast<size_t>(m - 1), 0);
    std::fill(pick.end() - (k - 1), pick.end(), 1);
    do {
        std::vector<double> uppers;
        for (int g = 0; g < m - 1; ++g) {
            if (pick[static_cast<size_t>(g)]) uppers.push_back(distinct[static_cast<size_t>(g)]);
        }
        uppers.push_back(distinct.back());
        best = std::min(best, Cost(sorted, uppers));
    } while (std::next_permutation(pick.begin(), pick.end()));
    return best;
}

std::vector<int> Counts(const std::vector<ClassBin>& bins, const std::vector<double>& values) {
    std::vector<int> counts(bins.size(), 0);
    for (double v : values) ++counts.at(static_cast<size_t>(ClassOf(bins, v)));
    return counts;
}

}  // namespace

TEST(ClassBreaks, NaturalBreaksAreTheLeastSquaresSplit) {
    // Worked by hand: {1 2 4 5} {7 9 10} {20} costs 10 + 4.67 + 0, less than any other split.
    EXPECT_EQ(JenksBreaks({1, 2, 4, 5, 7, 9, 10, 20}, 3), (std::vector<double>{5, 10, 20}));
    EXPECT_EQ(JenksBreaks({0.1, 0.2, 0.3, 5, 5.5, 6, 40, 41}, 3), (std::vector<double>{0.3, 6, 41}));
    // Ties never straddle a break; fewer distinct values than classes give fewer classes.
    EXPECT_EQ(JenksBreaks({3, 3, 3, 3, 8, 8}, 4), (std::vector<double>{3, 8}));

    // Against every possible split of random sets, with repeated values.
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> size(1, 10), value(0, 40);
    for (int round = 0; round < 150; ++round) {
        std::vector<double> sorted;
        const int n = size(rng);
        for (int i = 0; i < n; ++i) sorted.push_back(value(rng) * 0.25);
        std::sort(sorted.begin(), sorted.end());
        for (int k = 1; k <= 4; ++k) {
            const std::vector<double> uppers = JenksBreaks(sorted, k);
            ASSERT_FALSE(uppers.empty());
            EXPECT_TRUE(std::is_sorted(uppers.begin(), uppers.end()));
            EXPECT_EQ(uppers.back(), sorted.back());
            EXPECT_NEAR(Cost(sorted, uppers), BruteForce(sorted, k), 1e-9) << "round " << round << " k " << k;
        }
    }
}

TEST(ClassBreaks, ZeroIsAClassOfItsOwnAndLabelsShareOnePrecisionAndTheUnit) {
    // Like culverts after an analysis: many receive nothing, a few a lot.
    std::vector<double> values(68, 0.0);
    for (int i = 1; i <= 94; ++i) values.push_back(0.01 * std::pow(1.1, i));
    for (ClassMethod method : {ClassMethod::Quantiles, ClassMethod::NaturalBreaks}) {
        const std::vector<ClassBin> bins = ComputeClasses(values, method, 6, 3, "t/yr");
        ASSERT_EQ(bins.size(), 6u) << "the zero class counts among the six";
        EXPECT_TRUE(bins[0].zero);
        EXPECT_EQ(bins[0].lower, 0.0);
        EXPECT_EQ(bins[0].upper, 0.0);
        EXPECT_EQ(bins[0].label, "0.000 t/yr");
        EXPECT_DOUBLE_EQ(bins[1].lower, 0.011);
        EXPECT_DOUBLE_EQ(bins.back().upper, values.back());
        const std::regex label(std::string(R"(\d+\.\d{3} )") + "\u2013" + R"( \d+\.\d{3} t/yr)");
        for (size_t i = 1; i < bins.size(); ++i) {
            EXPECT_FALSE(bins[i].zero);
            EXPECT_TRUE(std::regex_match(bins[i].label, label)) << bins[i].label;
            EXPECT_LT(bins[i].lower, bins[i].upper);
            if (i > 1) {
                EXPECT_EQ(bins[i].lower, bins[i - 1].upper) << "contiguous";
                // The label starts at the class's own smallest value, above the bound.
                EXPECT_GT(std::stod(bins[i].label), bins[i].lower) << bins[i].label;
            }
        }
        const std::vector<int> counts = Counts(bins, values);
        EXPECT_EQ(counts[0], 68) << "exactly the zeros";
        if (method == ClassMethod::Quantiles) {
            for (size_t i = 1; i < counts.size(); ++i) EXPECT_NEAR(counts[i], 94 / 5.0, 1.0) << "class " << i;
        }
    }
    // The natural breaks put the long tail apart from the many small values.
    const std::vector<ClassBin> jenks = ComputeClasses(values, ClassMethod::NaturalBreaks, 6, 3, "t/yr");
    const std::vector<int> counts = Counts(jenks, values);
    EXPECT_LT(counts[5], counts[1]);
}

TEST(ClassBreaks, SmallAndOddInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> values;
        int count, decimals;
        std::string unit;
        std::vector<std::string> labels;
    } cases[] = {
        {"no values", {}, 5, 3, "t/yr", {}},
        {"only NaN", {nan, nan}, 5, 3, "t/yr", {}},
        {"all zero", {0, 0, 0}, 5, 3, "t/yr", {"0.000 t/yr"}},
        {"one value", {2.5}, 5, 1, "t/yr", {"2.5 t/yr"}},
        {"fewer distinct values than classes", {1, 1, 2, 0}, 5, 0, "", {"0", "1", "2"}},
        {"NaN left out", {nan, 4, 8}, 2, 2, "m", {"4.00 m", "8.00 m"}},
        {"zero counts among the classes", {-2, 0, 3}, 2, 1, "", {"0.0", "-2.0 \u2013 3.0"}},
        {"negative values around zero", {-2, 0, 3}, 3, 1, "", {"0.0", "-2.0", "3.0"}},
        {"count below one takes one class", {1, 9}, 0, 0, "t", {"1 \u2013 9 t"}},
    };
    for (const Case& c : cases) {
        for (ClassMethod method : {ClassMethod::Quantiles, ClassMethod::NaturalBreaks}) {
            std::vector<std::string> labels;
            for (const ClassBin& b : ComputeClasses(c.values, method, c.count, c.decimals, c.unit))
                labels.push_back(b.label);
            EXPECT_EQ(labels, c.labels) << c.name;
        }
    }
}

TEST(ClassBreaks, ClassOfAValue) {
    const std::vector<ClassBin> bins =
        ComputeClasses({0, 1, 2, 3, 10, 11, 12}, ClassMethod::NaturalBreaks, 3, 0, "");
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(ClassOf(bins, 0.0), 0);
    EXPECT_EQ(ClassOf(bins, 3.0), 1) << "a bound belongs to the class below it";
    EXPECT_EQ(ClassOf(bins, 3.5), 2);
    EXPECT_EQ(ClassOf(bins, 0.5), 1) << "between zero and the smallest value";
    EXPECT_EQ(ClassOf(bins, 99.0), 2) << "above the last bound";
    EXPECT_EQ(ClassOf(bins, std::numeric_limits<double>::quiet_NaN()), -1);
    EXPECT_EQ(ClassOf({}, 1.0), -1);
    EXPECT_EQ(ClassOf(ComputeClasses({0.0}, ClassMethod::Quantiles, 3, 0, ""), 1.0), -1)
        << "the zero class takes nothing else";
}

TEST(ClassBreaks, ManyValuesAreClassedOnASampleThatKeepsTheExtremes) {
    std::mt19937 rng(7);
    std::lognormal_distribution<double> sed(0.0, 1.5);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) values.push_back(sed(rng));
    const std::vector<ClassBin> a = ComputeClasses(values, ClassMethod::NaturalBreaks, 5, 3, "t/yr");
    const std::vector<ClassBin> b = ComputeClasses(values, ClassMethod::NaturalBreaks, 5, 3, "t/yr");
    ASSERT_EQ(a.size(), 5u);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].label, b[i].label) << "the same every time";
    EXPECT_EQ(a.front().lower, *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(a.back().upper, *std::max_element(values.begin(), values.end()));
    for (int n : Counts(a, values)) EXPECT_GT(n, 0);
}
