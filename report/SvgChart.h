#pragma once
// The report's charts as inline SVG: a histogram and a line chart, with axes,
// ticks and labels, in plain SVG 1.1 that any browser draws offline.

#include <string>
#include <vector>

namespace report {

struct HistogramBin {
    double Lower = 0.0, Upper = 0.0;
    int Count = 0;
};

// Bins for the positive values: equal widths, or equal ratios (log10) when the
// values span more than two orders of magnitude. Values <= 0 are left out.
[[nodiscard]] std::vector<HistogramBin> MakeBins(const std::vector<double>& values, int bins = 12);

[[nodiscard]] std::string HistogramSvg(const std::vector<HistogramBin>& bins, const std::string& xLabel,
                                       const std::string& yLabel);

struct ChartPoint {
    double X = 0.0, Y = 0.0;
};
[[nodiscard]] std::string LineChartSvg(const std::vector<ChartPoint>& points, const std::string& xLabel,
                                       const std::string& yLabel);

// Text for HTML and SVG: & < > " ' escaped.
[[nodiscard]] std::string Escape(const std::string& text);

// A number for a table or an axis: up to `digits` decimals, no trailing zeros.
[[nodiscard]] std::string Short(double v, int digits = 3);

}  // namespace report
