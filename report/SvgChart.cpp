#include "report/SvgChart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr double kWidth = 640, kHeight = 300;
constexpr double kLeft = 64, kRight = 16, kTop = 14, kBottom = 52;

// About five round steps between lo and hi.
std::vector<double> Ticks(double lo, double hi) {
    if (!(hi > lo)) return {lo};
    const double raw = (hi - lo) / 5.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = m * mag;
        if (step >= raw) break;
    }
    std::vector<double> out;
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

std::string Frame(const std::string& body, const std::string& xLabel, const std::string& yLabel) {
    std::string s = fmt::format(
        "<svg viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" "
        "font-family=\"sans-serif\" font-size=\"11\" role=\"img\">\n",
        kWidth, kHeight);
    s += body;
    s += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"#333\"/>\n", kLeft,
                     kHeight - kBottom, kWidth - kRight);
    s += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#333\"/>\n", kLeft, kTop,
                     kHeight - kBottom);
    s += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n", (kLeft + kWidth - kRight) / 2,
                     kHeight - 8, Escape(xLabel));
    s += fmt::format("<text transform=\"translate(14 {}) rotate(-90)\" text-anchor=\"middle\">{}</text>\n",
                     (kTop + kHeight - kBottom) / 2, Escape(yLabel));
    s += "</svg>\n";
    return s;
}

std::string YAxis(double lo, double hi, double plotTop, double plotBottom) {
    std::string s;
    for (double t : Ticks(lo, hi)) {
        const double y = plotBottom - (t - lo) / (hi - lo) * (plotBottom - plotTop);
        s += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"#ddd\"/>\n", kLeft, y,
                         kWidth - kRight);
        s += fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n", kLeft - 4, y + 4, Short(t));
    }
    return s;
}

}  // namespace

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Short(double v, int digits) {
    if (!std::isfinite(v)) return "-";
    std::string s = fmt::format("{:.{}f}", v, digits);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::vector<HistogramBin> MakeBins(const std::vector<double>& values, int bins) {
    std::vector<double> v;
    for (double x : values)
        if (x > 0.0 && std::isfinite(x)) v.push_back(x);
    std::vector<HistogramBin> out;
    if (v.empty() || bins < 1) return out;
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    const double lo = *mn, hi = *mx;
    const bool logScale = hi / lo > 100.0;
    out.resize(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i) {
        const double a = static_cast<double>(i) / bins, b = static_cast<double>(i + 1) / bins;
        if (logScale) {
            out[i].Lower = lo * std::pow(hi / lo, a);
            out[i].Upper = lo * std::pow(hi / lo, b);
        } else {
            out[i].Lower = lo == hi ? lo : lo + (hi - lo) * a;
            out[i].Upper = lo == hi ? hi : lo + (hi - lo) * b;
        }
    }
    for (double x : v) {
        double f = 0.0;
        if (hi > lo) f = logScale ? std::log(x / lo) / std::log(hi / lo) : (x - lo) / (hi - lo);
        const int i = std::clamp(static_cast<int>(f * bins), 0, bins - 1);
        ++out[static_cast<size_t>(i)].Count;
    }
    return out;
}

std::string HistogramSvg(const std::vector<HistogramBin>& bins, const std::string& xLabel, const std::string& yLabel) {
    std::string body;
    const double plotTop = kTop, plotBottom = kHeight - kBottom;
    const double plotWidth = kWidth - kLeft - kRight;
    int most = 1;
    for (const HistogramBin& b : bins) most = std::max(most, b.Count);
    const std::vector<double> ticks = Ticks(0, most);
    const double top = std::max(static_cast<double>(most), ticks.empty() ? most : ticks.back());
    body += YAxis(0, top, plotTop, plotBottom);
    const double w = bins.empty() ? plotWidth : plotWidth / static_cast<double>(bins.size());
    for (size_t i = 0; i < bins.size(); ++i) {
        const double h = bins[i].Count / top * (plotBottom - plotTop);
        const double x = kLeft + i * w;
        body += fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#c0392b\"><title>{} to {}: "
            "{}</title></rect>\n",
            x + 1, plotBottom - h, std::max(w - 2, 1.0), h, Short(bins[i].Lower), Short(bins[i].Upper),
            bins[i].Count);
        // Every other bin edge is labelled, so the labels do not run together.
        if (i % 2 == 0)
            body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n", x,
                                plotBottom + 14, Short(bins[i].Lower, bins[i].Lower < 1 ? 3 : 1));
    }
    if (!bins.empty())
        body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n", kLeft + plotWidth,
                            plotBottom + 14, Short(bins.back().Upper, bins.back().Upper < 1 ? 3 : 1));
    return Frame(body, xLabel, yLabel);
}

std::string LineChartSvg(const std::vector<ChartPoint>& points, const std::string& xLabel, const std::string& yLabel) {
    std::string body;
    const double plotTop = kTop, plotBottom = kHeight - kBottom;
    const double plotLeft = kLeft + 8, plotRight = kWidth - kRight - 8;
    if (points.empty()) return Frame(body, xLabel, yLabel);
    double xlo = points.front().X, xhi = xlo, ylo = 0.0, yhi = points.front().Y;
    for (const ChartPoint& p : points) {
        xlo = std::min(xlo, p.X);
        xhi = std::max(xhi, p.X);
        ylo = std::min(ylo, p.Y);
        yhi = std::max(yhi, p.Y);
    }
    if (xhi == xlo) xhi = xlo + 1;
    if (yhi == ylo) yhi = ylo + 1;
    const std::vector<double> yt = Ticks(ylo, yhi);
    if (!yt.empty() && yt.back() < yhi) yhi = yt.back() + (yt.size() > 1 ? yt[1] - yt[0] : 1.0);
    body += YAxis(ylo, yhi, plotTop, plotBottom);
    const auto sx = [&](double x) { return plotLeft + (x - xlo) / (xhi - xlo) * (plotRight - plotLeft); };
    const auto sy = [&](double y) { return plotBottom - (y - ylo) / (yhi - ylo) * (plotBottom - plotTop); };
    for (double t : Ticks(xlo, xhi))
        body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n", sx(t),
                            plotBottom + 14, Short(t));
    std::string path;
    for (const ChartPoint& p : points) path += fmt::format("{}{:.1f},{:.1f}", path.empty() ? "" : " ", sx(p.X), sy(p.Y));
    body += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"#1f6fb2\" stroke-width=\"2\"/>\n", path);
    for (const ChartPoint& p : points)
        body += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3\" fill=\"#1f6fb2\"><title>{}: {}</title></circle>\n",
                            sx(p.X), sy(p.Y), Short(p.X), Short(p.Y));
    return Frame(body, xLabel, yLabel);
}

}  // namespace report
