#include "forestgen/ForestGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/Errors.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureLayer.h"
#include "host/map/FeatureRenderer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"
#include "host/project/ProjectFile.h"
#include "sedmodel/Hydrology.h"

namespace forestgen {

ForestParams ForestParams::Small(uint64_t seed) {
    ForestParams p;
    p.cols = 400;
    p.rows = 400;
    p.seed = seed;
    return p;
}

ForestParams ForestParams::Forest(uint64_t seed) {
    ForestParams p;
    p.cols = 1600;
    p.rows = 1600;
    p.seed = seed;
    return p;
}

ForestParams ForestParams::Bench(int segments, int crossings, int culverts, uint64_t seed) {
    ForestParams p;
    p.layout = RoadLayout::Grid;
    p.cell = 20.0;
    p.cols = 0;  // sized to the road layout
    p.rows = 0;
    p.seed = seed;
    p.targetSegments = segments;
    p.targetCrossings = crossings;
    p.targetCulverts = culverts;
    return p;
}

namespace {

namespace fs = std::filesystem;
constexpr double kPi = std::numbers::pi;

// --- plane geometry, in metres from the south-west corner --------------------

struct V2 {
    double x = 0.0;
    double y = 0.0;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, double k) { return {a.x * k, a.y * k}; }
double Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
double Cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
double Len(V2 a) { return std::hypot(a.x, a.y); }
double Dist(V2 a, V2 b) { return Len(a - b); }
V2 Unit(V2 a) {
    const double l = Len(a);
    return l > 0.0 ? a * (1.0 / l) : V2{1.0, 0.0};
}
V2 Perp(V2 a) { return {-a.y, a.x}; }  // the left normal
V2 Rotate(V2 a, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {a.x * c - a.y * s, a.x * s + a.y * c};
}
V2 Lerp(V2 a, V2 b, double t) { return a + (b - a) * t; }
double SignedAngle(V2 from, V2 to) { return std::atan2(Cross(from, to), Dot(from, to)); }

struct Projection {
    double t = 0.0;  // along the segment, 0..1
    double d = 0.0;  // distance from the point
    V2 at;
};
Projection Project(V2 p, V2 a, V2 b) {
    const V2 ab = b - a;
    const double l2 = Dot(ab, ab);
    const double t = l2 > 0.0 ? std::clamp(Dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
    const V2 at = a + ab * t;
    return {t, Dist(p, at), at};
}

// Proper crossing of ab and cd with both parameters in [0, 1), so that a
// crossing at a vertex shared by two consecutive segments counts once.
bool SegmentsCross(V2 a, V2 b, V2 c, V2 d, double& t, double& u) {
    const V2 r = b - a, s = d - c;
    const double den = Cross(r, s);
    if (std::abs(den) < 1e-12) return false;
    t = Cross(c - a, s) / den;
    u = Cross(c - a, r) / den;
    return t >= 0.0 && t < 1.0 && u >= 0.0 && u < 1.0;
}

using Path = std::vector<V2>;

std::vector<double> Cumulative(const Path& p) {
    std::vector<double> s(p.size(), 0.0);
    for (size_t i = 1; i < p.size(); ++i) s[i] = s[i - 1] + Dist(p[i - 1], p[i]);
    return s;
}

double PathLength(const Path& p) { return p.empty() ? 0.0 : Cumulative(p).back(); }

// The point at distance s along the path; seg receives the segment it lies on.
V2 PointAt(const Path& p, const std::vector<double>& cum, double s, int* seg = nullptr) {
    if (p.size() == 1) {
        if (seg != nullptr) *seg = 0;
        return p[0];
    }
    s = std::clamp(s, 0.0, cum.back());
    const auto it = std::upper_bound(cum.begin(), cum.end(), s);
    size_t i = static_cast<size_t>(std::max<std::ptrdiff_t>(1, it - cum.begin()));
    i = std::min(i, p.size() - 1);
    if (seg != nullptr) *seg = static_cast<int>(i - 1);
    const double l = cum[i] - cum[i - 1];
    return l > 0.0 ? Lerp(p[i - 1], p[i], (s - cum[i - 1]) / l) : p[i];
}

V2 DirectionAt(const Path& p, const std::vector<double>& cum, double s) {
    int seg = 0;
    PointAt(p, cum, s, &seg);
    return Unit(p[static_cast<size_t>(seg) + 1] - p[static_cast<size_t>(seg)]);
}

// Evenly spaced vertices, keeping both ends.
Path Resample(const Path& p, double step) {
    if (p.size() < 2) return p;
    const auto cum = Cumulative(p);
    const double len = cum.back();
    const int n = std::max(1, static_cast<int>(std::lround(len / step)));
    Path out;
    out.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) out.push_back(PointAt(p, cum, len * i / n));
    out.front() = p.front();
    out.back() = p.back();
    return out;
}

// The part of the path between two distances along it.
Path SubPath(const Path& p, double from, double to) {
    const auto cum = Cumulative(p);
    Path out{PointAt(p, cum, from)};
    for (size_t i = 1; i + 1 < p.size(); ++i)
        if (cum[i] > from && cum[i] < to) out.push_back(p[i]);
    out.push_back(PointAt(p, cum, to));
    return out;
}

// --- random numbers ----------------------------------------------------------
// The engine's sequence is fixed by the C++ standard; the distributions are our own
// so that the same seed gives the same data with every standard library.

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

class Rng {
public:
    Rng(uint64_t seed, uint64_t stream) : m_engine(Mix(seed ^ Mix(stream))) {}
    double U() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }
    double U(double a, double b) { return a + (b - a) * U(); }
    int Int(int lo, int hi) {  // inclusive
        return std::min(hi, lo + static_cast<int>(U() * (hi - lo + 1)));
    }
    bool Chance(double p) { return U() < p; }
    double Normal() {
        const double u1 = 1.0 - U();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * U());
    }
    double Sign() { return Chance(0.5) ? 1.0 : -1.0; }
    template <size_t N>
    size_t Pick(const std::array<double, N>& weights) {
        double total = 0.0;
        for (double w : weights) total += w;
        double x = U() * total;
        for (size_t i = 0; i < N; ++i) {
            if (x < weights[i]) return i;
            x -= weights[i];
        }
        return N - 1;
    }

private:
    std::mt19937_64 m_engine;
};

// Value noise on an integer lattice, hashed from the seed.
double Lattice(uint64_t seed, int64_t ix, int64_t iy) {
    const uint64_t h = Mix(seed ^ Mix(static_cast<uint64_t>(ix) * 0x9E3779B97F4A7C15ULL +
                                      static_cast<uint64_t>(iy) * 0xC2B2AE3D27D4EB4FULL));
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

// One octave of value noise over a rectangle, its lattice computed once:
// smooth (quintic) interpolation between hashed values at x / wavelength + dx,
// y / wavelength + dy.
class NoiseLayer {
public:
    NoiseLayer(uint64_t seed, double wavelength, double dx, double dy, double width, double height)
        : m_inv(1.0 / wavelength), m_dx(dx), m_dy(dy) {
        m_x0 = static_cast<int64_t>(std::floor(std::min(0.0, -wavelength) * m_inv + dx)) - 1;
        m_y0 = static_cast<int64_t>(std::floor(std::min(0.0, -wavelength) * m_inv + dy)) - 1;
        m_nx =
            static_cast<int>(static_cast<int64_t>(std::floor((width + wavelength) * m_inv + dx)) - m_x0 + 3);
        m_ny =
            static_cast<int>(static_cast<int64_t>(std::floor((height + wavelength) * m_inv + dy)) - m_y0 + 3);
        m_v.resize(static_cast<size_t>(m_nx) * m_ny);
        for (int j = 0; j < m_ny; ++j)
            for (int i = 0; i < m_nx; ++i)
                m_v[static_cast<size_t>(j) * m_nx + i] = Lattice(seed, m_x0 + i, m_y0 + j);
    }
    [[nodiscard]] double At(V2 p) const {
        const double x = p.x * m_inv + m_dx, y = p.y * m_inv + m_dy;
        const double fx = std::floor(x), fy = std::floor(y);
        const int i = std::clamp(static_cast<int>(static_cast<int64_t>(fx) - m_x0), 0, m_nx - 2);
        const int j = std::clamp(static_cast<int>(static_cast<int64_t>(fy) - m_y0), 0, m_ny - 2);
        const auto fade = [](double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); };
        const double tx = fade(x - fx), ty = fade(y - fy);
        const double* row = &m_v[static_cast<size_t>(j) * m_nx + i];
        const double a = row[0], b = row[1], c = row[m_nx], d = row[m_nx + 1];
        return (a + (b - a) * tx) * (1.0 - ty) + (c + (d - c) * tx) * ty;
    }

private:
    double m_inv, m_dx, m_dy;
    int64_t m_x0 = 0, m_y0 = 0;
    int m_nx = 0, m_ny = 0;
    std::vector<double> m_v;
};

// --- terrain -----------------------------------------------------------------

struct Terrain {
    int cols = 0;
    int rows = 0;
    double cell = 10.0;
    double width = 0.0;
    double height = 0.0;
    std::vector<float> z;  // row-major, row 0 at the north edge

    [[nodiscard]] V2 Centre(int c, int r) const { return {(c + 0.5) * cell, height - (r + 0.5) * cell}; }
    [[nodiscard]] bool Inside(V2 p, double margin) const {
        return p.x >= margin && p.y >= margin && p.x <= width - margin && p.y <= height - margin;
    }
    // Bilinear between cell centres, clamped at the edges.
    [[nodiscard]] double Sample(V2 p) const {
        const double fc = std::clamp(p.x / cell - 0.5, 0.0, cols - 1.0);
        const double fr = std::clamp((height - p.y) / cell - 0.5, 0.0, rows - 1.0);
        const int c0 = std::min(static_cast<int>(fc), cols - 2),
                  r0 = std::min(static_cast<int>(fr), rows - 2);
        const double tx = fc - c0, ty = fr - r0;
        const auto at = [&](int c, int r) {
            return static_cast<double>(z[static_cast<size_t>(r) * cols + c]);
        };
        const double top = at(c0, r0) * (1 - tx) + at(c0 + 1, r0) * tx;
        const double bottom = at(c0, r0 + 1) * (1 - tx) + at(c0 + 1, r0 + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    }
    [[nodiscard]] V2 Gradient(V2 p, double h) const {
        return {(Sample({p.x + h, p.y}) - Sample({p.x - h, p.y})) / (2 * h),
                (Sample({p.x, p.y + h}) - Sample({p.x, p.y - h})) / (2 * h)};
    }
};

// Exact Euclidean distance transform (squared, in cells) of one row or column:
// the lower envelope of the parabolas rooted at each cell (Felzenszwalb and
// Huttenlocher). v and z are scratch space of n + 1 and n + 2 entries.
void DistanceTransform1D(const std::vector<double>& f, std::vector<double>& d, std::vector<int>& v,
                         std::vector<double>& z) {
    const int n = static_cast<int>(f.size());
    const auto at = [](const auto& vec, int i) -> decltype(auto) { return vec[static_cast<size_t>(i)]; };
    int k = 0;
    v[0] = 0;
    z[0] = -1e300;
    z[1] = 1e300;
    for (int q = 1; q < n; ++q) {
        double s = 0.0;
        while (true) {
            const int p = at(v, k);
            s = ((at(f, q) + 1.0 * q * q) - (at(f, p) + 1.0 * p * p)) / (2.0 * (q - p));
            if (s > at(z, k)) break;
            --k;  // never below 0: z[0] is below every s
        }
        ++k;
        v[static_cast<size_t>(k)] = q;
        z[static_cast<size_t>(k)] = s;
        z[static_cast<size_t>(k) + 1] = 1e300;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (at(z, k + 1) < q) ++k;
        const int p = at(v, k);
        d[static_cast<size_t>(q)] = 1.0 * (q - p) * (q - p) + at(f, p);
    }
}

// Distance in metres from every cell to the nearest marked cell.
std::vector<float> DistanceToMarked(const std::vector<uint8_t>& marked, int cols, int rows, double cell) {
    constexpr double kFar = 1e20;
    std::vector<double> grid(marked.size());
    for (size_t i = 0; i < marked.size(); ++i) grid[i] = marked[i] ? 0.0 : kFar;
    const int n = std::max(cols, rows);
    std::vector<double> f, d;
    std::vector<int> v(static_cast<size_t>(n) + 1);
    std::vector<double> z(static_cast<size_t>(n) + 2);
    f.resize(static_cast<size_t>(rows));
    d.resize(static_cast<size_t>(rows));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) f[static_cast<size_t>(r)] = grid[static_cast<size_t>(r) * cols + c];
        DistanceTransform1D(f, d, v, z);
        for (int r = 0; r < rows; ++r) grid[static_cast<size_t>(r) * cols + c] = d[static_cast<size_t>(r)];
    }
    f.resize(static_cast<size_t>(cols));
    d.resize(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) f[static_cast<size_t>(c)] = grid[static_cast<size_t>(r) * cols + c];
        DistanceTransform1D(f, d, v, z);
        for (int c = 0; c < cols; ++c) grid[static_cast<size_t>(r) * cols + c] = d[static_cast<size_t>(c)];
    }
    std::vector<float> out(marked.size());
    for (size_t i = 0; i < grid.size(); ++i) out[i] = static_cast<float>(std::sqrt(grid[i]) * cell);
    return out;
}

// A valley below the main one: its floor line from the mouth up to the head
// and the floor's elevation.
struct Valley {
    Path pts;
    std::vector<double> floor;
    double room = 0.0;  // lateral space before the next valley of the same rank
    int level = 2;
};

// Wandering line from start, heading roughly along dir, of about length metres.
Path ValleyLine(V2 start, V2 dir, double length, double step, const Terrain& t, Rng& rng) {
    Path pts{start};
    const double base = std::atan2(dir.y, dir.x);
    double heading = base;
    double walked = 0.0;
    while (walked < length) {
        heading += 0.1 * rng.Normal() + 0.05 * (base - heading);
        const V2 next = pts.back() + V2{std::cos(heading), std::sin(heading)} * step;
        if (!t.Inside(next, walked < 200.0 && !t.Inside(start, 100.0) ? 0.0 : 100.0)) break;
        pts.push_back(next);
        walked += step;
    }
    return pts;
}

// Distance from p along dir to the edge of the area, less a margin.
double RoomToEdge(V2 p, V2 dir, double w, double h, double margin) {
    double best = 1e300;
    if (dir.x > 1e-9) best = std::min(best, (w - margin - p.x) / dir.x);
    if (dir.x < -1e-9) best = std::min(best, (margin - p.x) / dir.x);
    if (dir.y > 1e-9) best = std::min(best, (h - margin - p.y) / dir.y);
    if (dir.y < -1e-9) best = std::min(best, (margin - p.y) / dir.y);
    return std::max(0.0, best);
}

// Drains every depression by lowering a path out of it: a priority flood
// from the edges (by 1 cm buckets, cells found below the cell they were
// reached from first); such a cell has the cell it was reached from, and the
// path back towards the edge, lowered to just below it. Channels cut through
// the rims instead of lakes filling the hollows, and every cell off the edge
// ends with a lower neighbour.
void Breach(std::vector<float>& z, int cols, int rows) {
    const size_t n = z.size();
    if (n == 0) return;
    const float zMin = *std::min_element(z.begin(), z.end());
    const float zMax = *std::max_element(z.begin(), z.end());
    constexpr double kBucket = 0.01;
    const auto bucketOf = [&](float v) { return static_cast<size_t>(std::max(0.0, (v - zMin) / kBucket)); };
    // Each bucket a list threaded through next[]: no allocation per bucket.
    std::vector<int32_t> head(bucketOf(zMax) + 1, -1), next(n, -1);
    const auto push = [&](size_t bucket, size_t i) {
        next[i] = head[bucket];
        head[bucket] = static_cast<int32_t>(i);
    };
    std::vector<int32_t> pits;
    std::vector<uint8_t> closed(n, 0);
    std::vector<int32_t> from(n, -1);
    const auto seed = [&](int c, int r) {
        const size_t i = static_cast<size_t>(r) * cols + c;
        if (!closed[i]) push(bucketOf(z[i]), i);
        closed[i] = 1;
    };
    for (int c = 0; c < cols; ++c) {
        seed(c, 0);
        seed(c, rows - 1);
    }
    for (int r = 1; r + 1 < rows; ++r) {
        seed(0, r);
        seed(cols - 1, r);
    }
    constexpr float kDrop = 1e-3f;
    size_t current = 0;  // the bucket being expanded
    const auto expand = [&](int32_t cur) {
        const int c = cur % cols, r = cur / cols;
        for (int d = 0; d < 8; ++d) {
            const int nc = c + sedmodel::kD8Dc[d], nr = r + sedmodel::kD8Dr[d];
            if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
            const size_t ni = static_cast<size_t>(nr) * cols + nc;
            if (closed[ni]) continue;
            closed[ni] = 1;
            from[ni] = cur;
            if (z[ni] <= z[static_cast<size_t>(cur)]) {
                float level = z[ni];
                for (int32_t p = cur; p >= 0 && z[static_cast<size_t>(p)] >= level;
                     p = from[static_cast<size_t>(p)]) {
                    level -= kDrop;
                    z[static_cast<size_t>(p)] = level;
                }
                pits.push_back(static_cast<int32_t>(ni));
            } else if (const size_t bk = bucketOf(z[ni]); bk <= current) {
                pits.push_back(static_cast<int32_t>(ni));  // at or below the bucket being expanded
            } else {
                push(bk, ni);
            }
        }
    };
    for (size_t b = 0; b < head.size(); ++b) {
        current = b;
        while (head[b] >= 0) {
            const int32_t cur = head[b];
            head[b] = next[static_cast<size_t>(cur)];
            expand(cur);
            while (!pits.empty()) {
                const int32_t p = pits.back();
                pits.pop_back();
                expand(p);
            }
        }
    }
}

// The ground rises from every valley floor at about this slope.
constexpr double kSideSlope = 0.65;
// Ground not reached yet by the sweep from the floors.
constexpr float kNone = 1e30f;
// The step of a valley's line, metres.
constexpr double kValleyStep = 25.0;

// The cell holding p, row-major; -1 outside the grid.
long CellIndex(const Terrain& t, V2 p) {
    const int c = static_cast<int>(std::floor(p.x / t.cell)),
              r = static_cast<int>(std::floor((t.height - p.y) / t.cell));
    if (c < 0 || r < 0 || c >= t.cols || r >= t.rows) return -1;
    return static_cast<long>(r) * t.cols + c;
}

// The main valley from west to east across the middle, and the hillside
// rising from it towards the divides.
struct MainValley {
    double width = 0.0;                                                           // of the area
    double xHead = 0.0;                                                           // where the valley begins
    double lam1 = 0.0, amp1 = 0.0, lam2 = 0.0, amp2 = 0.0, ph1 = 0.0, ph2 = 0.0;  // its meanders
    double yMid = 0.0;
    double floorBase = 0.0;  // the floor at the outlet
    double floorSlope = 0.015;
    double relief = 0.0;  // of the hillside
    double divide = 0.0;  // distance from the valley at which the hillside levels off

    [[nodiscard]] double Y(double x) const {
        return yMid + amp1 * std::sin(2 * kPi * x / lam1 + ph1) + amp2 * std::sin(2 * kPi * x / lam2 + ph2);
    }
    [[nodiscard]] double Floor(double x) const {
        return floorBase + floorSlope * (width - std::clamp(x, xHead, width));
    }
    // The hillside at distance d from the valley line, above its floor.
    [[nodiscard]] double Hill(double d) const {
        const double u = 1.0 - std::min(d / divide, 1.0);
        return relief * (1.0 - std::pow(u, 1.6)) + 0.02 * std::max(0.0, d - divide);
    }
};

MainValley PlanMainValley(const ForestParams& prm, const Terrain& t, Rng& rng) {
    const double W = t.width, H = t.height;
    MainValley m;
    m.width = W;
    m.xHead = W * rng.U(0.04, 0.08);
    m.lam1 = std::clamp(0.9 * W, 1500.0, 9000.0) * rng.U(0.9, 1.1);
    m.amp1 = std::min(0.07 * H, 0.08 * m.lam1) * rng.U(0.7, 1.0);
    m.lam2 = m.lam1 * rng.U(0.3, 0.45);
    m.amp2 = std::min(0.03 * H, 0.06 * m.lam2) * rng.U(0.6, 1.0);
    m.ph1 = rng.U(0, 2 * kPi);
    m.ph2 = rng.U(0, 2 * kPi);
    m.yMid = H * rng.U(0.45, 0.55);
    m.floorBase = rng.U(80.0, 120.0);
    // Larger areas rise higher; the hillside levels off at the divide.
    m.relief = prm.relief * std::clamp(std::sqrt(H / 4000.0), 1.0, 2.0);
    m.divide = std::min(0.5 * H, 2500.0);
    return m;
}

// The valley's line, a vertex every 20 m.
Path MainValleyLine(const MainValley& m) {
    Path line;
    for (double x = m.xHead; x < m.width + 20.0; x += 20.0) line.push_back({x, m.Y(x)});
    return line;
}

// Distance to the main valley line: a distance transform, made exact
// near the line where the hillside would show its steps.
std::vector<float> DistanceToMainValley(const MainValley& m, const Path& mainLine, const Terrain& t) {
    const int cols = t.cols, rows = t.rows;
    const double cell = t.cell;
    std::vector<uint8_t> onMain(static_cast<size_t>(cols) * rows, 0);
    for (double x = m.xHead; x <= m.width; x += cell * 0.5)
        if (const long i = CellIndex(t, {x, m.Y(x)}); i >= 0) onMain[static_cast<size_t>(i)] = 1;
    std::vector<float> dMain = DistanceToMarked(onMain, cols, rows, cell);
    constexpr double kStep = 20.0, kNear = 300.0, kFar = 400.0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t idx = static_cast<size_t>(r) * cols + c;
            const double approx = dMain[idx];
            if (approx >= kFar) continue;
            const V2 p = t.Centre(c, r);
            const long lo = std::max(0L, static_cast<long>((p.x - approx - 2 * kStep - m.xHead) / kStep));
            const long hi = std::min(static_cast<long>(mainLine.size()) - 1,
                                     static_cast<long>((p.x + approx + 2 * kStep - m.xHead) / kStep) + 1);
            double exact = approx;
            for (long i = lo; i < hi; ++i)
                exact = std::min(
                    exact,
                    Project(p, mainLine[static_cast<size_t>(i)], mainLine[static_cast<size_t>(i) + 1]).d);
            if (lo >= hi) exact = std::min(exact, Dist(p, mainLine.front()));
            const double w = std::clamp((approx - kNear) / (kFar - kNear), 0.0, 1.0);
            dMain[idx] = static_cast<float>(exact + (approx - exact) * w * w * (3 - 2 * w));
        }
    }
    return dMain;
}

// The main valley's floor and hillside in every cell.
std::vector<float> HillsideHeights(const MainValley& m, const std::vector<float>& dMain, const Terrain& t) {
    std::vector<float> zMain(dMain.size());
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.cols; ++c) {
            const size_t idx = static_cast<size_t>(r) * t.cols + c;
            zMain[idx] = static_cast<float>(m.Floor(t.Centre(c, r).x) + m.Hill(dMain[idx]));
        }
    return zMain;
}

// The ground a valley's floor must stay below: the main hillside, or the
// side of the valley it branches from.
double GroundUnder(V2 p, const Valley* parent, const std::vector<float>& zMain, const Terrain& t) {
    const long i = CellIndex(t, p);
    double z = i >= 0 ? zMain[static_cast<size_t>(i)] : 1e30;
    if (parent != nullptr) {
        for (size_t k = 0; k + 1 < parent->pts.size(); ++k) {
            const Projection pr = Project(p, parent->pts[k], parent->pts[k + 1]);
            const double f = parent->floor[k] + (parent->floor[k + 1] - parent->floor[k]) * pr.t;
            z = std::min(z, f + kSideSlope * pr.d);
        }
    }
    return z;
}

// Floors rise from the mouth, slowly at first, to a little below the ground
// at the head; false when the head lies too low for that.
bool SetFloor(Valley& v, double mouth, const Valley* parent, const std::vector<float>& zMain,
              const Terrain& t) {
    const auto cum = Cumulative(v.pts);
    const double head = GroundUnder(v.pts.back(), parent, zMain, t) - 12.0;
    if (head < mouth + 8.0) return false;
    for (double s : cum) {
        const double u = s / cum.back();
        v.floor.push_back(mouth + (head - mouth) * (0.2 * u + 0.8 * u * u));
    }
    return true;
}

// Side valleys leaving the main valley, one or two at each mouth.
void AddSideValleys(std::vector<Valley>& valleys, const MainValley& m, double sideSpacing,
                    const std::vector<float>& zMain, const Terrain& t, Rng& rng) {
    const double W = t.width, H = t.height;
    for (double x = m.xHead + rng.U(150.0, 300.0); x < W - 200.0; x += sideSpacing * rng.U(0.7, 1.2)) {
        const V2 mouth{x, m.Y(x)};
        const V2 tangent = Unit(V2{1.0, (m.Y(x + 1.0) - m.Y(x - 1.0)) / 2.0});
        const double first = rng.Sign();
        const int count = rng.Chance(0.7) ? 2 : 1;
        for (int k = 0; k < count; ++k) {
            const double side = k == 0 ? first : -first;
            const V2 normal = Perp(tangent) * side;
            const double tilt = rng.U(15.0, 40.0) * kPi / 180.0;
            const V2 dir = Unit(normal * std::cos(tilt) - tangent * std::sin(tilt));
            const double length = RoomToEdge(mouth, dir, W, H, 100.0) * rng.U(0.85, 1.0);
            if (length < 250.0) continue;
            Valley v;
            v.pts = ValleyLine(mouth, dir, length, kValleyStep, t, rng);
            v.room = sideSpacing / 2;
            v.level = 2;
            if (v.pts.size() >= 4 && SetFloor(v, m.Floor(x), nullptr, zMain, t))
                valleys.push_back(std::move(v));
        }
    }
}

// Valleys of the neighbouring watersheds, draining off the edges beyond the divides.
void AddEdgeValleys(std::vector<Valley>& valleys, const MainValley& m, double sideSpacing,
                    const std::vector<float>& dMain, const std::vector<float>& zMain, const Terrain& t,
                    Rng& rng) {
    const double W = t.width, H = t.height, cell = t.cell;
    for (int edge = 0; edge < 4; ++edge) {
        const double along = edge < 2 ? W : H;
        for (double s = sideSpacing * rng.U(0.3, 0.8); s < along - 150.0;
             s += sideSpacing * rng.U(0.6, 1.0)) {
            V2 mouth, inward;
            switch (edge) {
                case 0:
                    mouth = {s, H - 0.5 * cell};
                    inward = {0.0, -1.0};
                    break;
                case 1:
                    mouth = {s, 0.5 * cell};
                    inward = {0.0, 1.0};
                    break;
                case 2:
                    mouth = {0.5 * cell, s};
                    inward = {1.0, 0.0};
                    break;
                default:
                    mouth = {W - 0.5 * cell, s};
                    inward = {-1.0, 0.0};
                    break;
            }
            if (std::abs(mouth.y - m.Y(mouth.x)) < 600.0 && edge >= 2) continue;  // the outlet and the head
            const long mi = CellIndex(t, mouth);
            if (mi < 0 || dMain[static_cast<size_t>(mi)] < 0.6 * m.divide) continue;
            const V2 dir = Rotate(inward, rng.U(-0.35, 0.35));
            const double length = std::min(3000.0, rng.U(0.25, 0.45) * dMain[static_cast<size_t>(mi)]);
            if (length < 150.0) continue;
            Valley v;
            v.pts = ValleyLine(mouth, dir, length, kValleyStep, t, rng);
            v.room = sideSpacing / 2;
            v.level = 2;
            const double mouthFloor = zMain[static_cast<size_t>(mi)] - rng.U(0.25, 0.45) * m.relief;
            if (v.pts.size() >= 4 && SetFloor(v, mouthFloor, nullptr, zMain, t))
                valleys.push_back(std::move(v));
        }
    }
}

// Branches of every valley (the new ones included), down to the sixth rank.
void AddBranchValleys(std::vector<Valley>& valleys, const std::vector<float>& zMain, const Terrain& t,
                      Rng& rng) {
    for (size_t vi = 0; vi < valleys.size(); ++vi) {
        if (valleys[vi].level >= 6 || valleys[vi].room < 100.0) continue;
        const Valley parent = valleys[vi];  // copied: valleys grows below
        const auto cum = Cumulative(parent.pts);
        const double len = cum.back();
        const double spacing = std::clamp(0.8 * parent.room, 180.0, 1500.0);
        for (double s = spacing * rng.U(0.4, 1.0); s < len - 100.0; s += spacing * rng.U(0.7, 1.2)) {
            if (!rng.Chance(0.9)) continue;
            const double length = rng.U(0.8, 1.2) * parent.room;
            if (length < 100.0) continue;
            int seg = 0;
            const V2 mouth = PointAt(parent.pts, cum, s, &seg);
            const V2 tangent = DirectionAt(parent.pts, cum, s);
            const V2 dir = Rotate(tangent, rng.Sign() * rng.U(45.0, 75.0) * kPi / 180.0);
            const size_t i = static_cast<size_t>(seg);
            const double u = (s - cum[i]) / std::max(1e-9, cum[i + 1] - cum[i]);
            Valley v;
            v.pts = ValleyLine(mouth, dir, length, kValleyStep, t, rng);
            v.room = spacing / 2;
            v.level = parent.level + 1;
            const double mouthFloor = parent.floor[i] + (parent.floor[i + 1] - parent.floor[i]) * u;
            if (v.pts.size() >= 4 && SetFloor(v, mouthFloor, &parent, zMain, t))
                valleys.push_back(std::move(v));
        }
    }
}

// Side valleys branching from the main valley and from each other, and those
// of the neighbouring watersheds; their floors rise towards their heads.
std::vector<Valley> PlanValleys(const MainValley& m, const std::vector<float>& dMain,
                                const std::vector<float>& zMain, const Terrain& t, Rng& rng) {
    std::vector<Valley> valleys;
    const double sideSpacing = std::clamp(0.25 * t.height / 2, 400.0, 2000.0);
    AddSideValleys(valleys, m, sideSpacing, zMain, t, rng);
    AddEdgeValleys(valleys, m, sideSpacing, dMain, zMain, t, rng);
    AddBranchValleys(valleys, zMain, t, rng);
    return valleys;
}

// The cells of every valley floor: their heights (kNone elsewhere) and where they are.
struct Floors {
    std::vector<float> ground;
    std::vector<uint8_t> on;
};

Floors MarkFloors(const MainValley& m, const Path& mainLine, const std::vector<Valley>& valleys,
                  const Terrain& t) {
    const size_t n = static_cast<size_t>(t.cols) * t.rows;
    Floors out{std::vector<float>(n, kNone), std::vector<uint8_t>(n, 0)};
    const auto markFloor = [&](const Path& pts, const std::vector<double>& floor) {
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            const int steps =
                std::max(1, static_cast<int>(std::ceil(Dist(pts[i], pts[i + 1]) / (t.cell * 0.4))));
            for (int k = 0; k <= steps; ++k) {
                const double u = static_cast<double>(k) / steps;
                const long idx = CellIndex(t, Lerp(pts[i], pts[i + 1], u));
                if (idx < 0) continue;
                const auto f = static_cast<float>(floor[i] + (floor[i + 1] - floor[i]) * u);
                out.ground[static_cast<size_t>(idx)] = std::min(out.ground[static_cast<size_t>(idx)], f);
                out.on[static_cast<size_t>(idx)] = 1;
            }
        }
    };
    {
        std::vector<double> f;
        for (const V2& p : mainLine) f.push_back(m.Floor(p.x));
        markFloor(mainLine, f);
    }
    for (const Valley& v : valleys) markFloor(v.pts, v.floor);
    return out;
}

// Valley sides: a weighted distance from the floors (a 5x5 chamfer sweep
// each way), the weight being the local side slope.
void RaiseValleySides(std::vector<float>& ground, const Terrain& t, uint64_t seed) {
    const int cols = t.cols, rows = t.rows;
    const NoiseLayer slopeNoise(Mix(seed ^ 0x51DEULL), 450.0, 0.0, 0.0, t.width, t.height);
    std::vector<float> slope(ground.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const V2 p = t.Centre(c, r);
            const double v = 0.3 * slopeNoise.At(p);
            slope[static_cast<size_t>(r) * cols + c] = static_cast<float>(kSideSlope * (1.0 + v) * t.cell);
        }
    struct Step {
        int dc, dr;
        float len;
    };
    const std::array<Step, 8> back{{{-1, 0, 1.0f},
                                    {-1, -1, 1.41421356f},
                                    {0, -1, 1.0f},
                                    {1, -1, 1.41421356f},
                                    {-2, -1, 2.23606798f},
                                    {-1, -2, 2.23606798f},
                                    {1, -2, 2.23606798f},
                                    {2, -1, 2.23606798f}}};
    const auto relax = [&](int c, int r, int sign) {
        const size_t idx = static_cast<size_t>(r) * cols + c;
        float best = ground[idx];
        for (const Step& s : back) {
            const int nc = c + sign * s.dc, nr = r + sign * s.dr;
            if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
            const float from = ground[static_cast<size_t>(nr) * cols + nc];
            if (from < kNone) best = std::min(best, from + slope[idx] * s.len);
        }
        ground[idx] = best;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) relax(c, r, 1);
    for (int r = rows - 1; r >= 0; --r)
        for (int c = cols - 1; c >= 0; --c) relax(c, r, -1);
}

// Round off the ridges and facets the sweep leaves (passes of a 3x3 mean,
// each a row pass and a column pass).
void RoundOff(std::vector<float>& ground, int cols, int rows) {
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<float> next = ground;
        for (int r = 0; r < rows; ++r)
            for (int c = 1; c + 1 < cols; ++c) {
                const size_t i = static_cast<size_t>(r) * cols + c;
                next[i] = (ground[i - 1] + ground[i] + ground[i + 1]) / 3.0f;
            }
        for (int r = 1; r + 1 < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const size_t i = static_cast<size_t>(r) * cols + c;
                ground[i] =
                    (next[i - static_cast<size_t>(cols)] + next[i] + next[i + static_cast<size_t>(cols)]) /
                    3.0f;
            }
    }
}

// Fractal noise: octaves from 1.6 km down to two cells, each half as strong.
std::vector<float> FractalNoise(const ForestParams& prm, const Terrain& t) {
    std::vector<float> noise(static_cast<size_t>(t.cols) * t.rows, 0.0f);
    const uint64_t noiseSeed = Mix(prm.seed ^ 0x5EEDULL);
    double amp = 40.0 * prm.relief / 420.0;
    int octave = 0;
    for (double lam = 1600.0; lam >= std::max(2.0 * t.cell, 25.0); lam *= 0.5, amp *= 0.5, ++octave) {
        const double off = 17.31 * octave;
        const NoiseLayer layer(noiseSeed + static_cast<uint64_t>(octave), lam, off, -off, t.width, t.height);
        for (int r = 0; r < t.rows; ++r)
            for (int c = 0; c < t.cols; ++c)
                noise[static_cast<size_t>(r) * t.cols + c] +=
                    static_cast<float>(amp * layer.At(t.Centre(c, r)));
    }
    return noise;
}

// Main valley from west to east across the middle, a hillside rising from it
// towards the divides, and side valleys branching from it and from each
// other, whose floors rise towards their heads. The ground is the lower of the
// hillside and the valleys' sides, which rise from every floor at a slope that
// varies from place to place; so every valley drains into the one it joins
// and ridges form where the sides of two valleys meet. Fractal noise roughens
// the hillside and, more gently and less so on valley floors, everything.
Terrain BuildTerrain(const ForestParams& prm, int cols, int rows) {
    Rng rng(prm.seed, 1);
    Terrain t;
    t.cols = cols;
    t.rows = rows;
    t.cell = prm.cell;
    t.width = cols * prm.cell;
    t.height = rows * prm.cell;

    const MainValley main = PlanMainValley(prm, t, rng);
    const Path mainLine = MainValleyLine(main);
    const std::vector<float> dMain = DistanceToMainValley(main, mainLine, t);
    const std::vector<float> zMain = HillsideHeights(main, dMain, t);
    const std::vector<Valley> valleys = PlanValleys(main, dMain, zMain, t, rng);

    Floors floors = MarkFloors(main, mainLine, valleys, t);
    RaiseValleySides(floors.ground, t, prm.seed);
    RoundOff(floors.ground, cols, rows);
    const std::vector<float> dFloor = DistanceToMarked(floors.on, cols, rows, prm.cell);
    const std::vector<float> noise = FractalNoise(prm, t);

    // The lower of hillside and valley sides, with the noise damped near valley floors.
    const size_t n = static_cast<size_t>(cols) * rows;
    t.z.resize(n);
    for (size_t idx = 0; idx < n; ++idx) {
        const double nearMain = std::exp(-dMain[idx] / 150.0);
        const double nearFloor = std::exp(-dFloor[idx] / 100.0);
        const double damp = 1.0 - 0.92 * std::max(nearMain, nearFloor);
        t.z[idx] = static_cast<float>(std::min<double>(zMain[idx], floors.ground[idx]) + noise[idx] * damp);
    }
    Breach(t.z, cols, rows);
    return t;
}

// --- segment index -----------------------------------------------------------

// Line segments bucketed on a uniform grid, for "what is near here".
class SegmentIndex {
public:
    SegmentIndex(double width, double height, double bucket)
        : m_bucket(bucket),
          m_nx(std::max(1, static_cast<int>(std::ceil(width / bucket)))),
          m_ny(std::max(1, static_cast<int>(std::ceil(height / bucket)))),
          m_cells(static_cast<size_t>(m_nx) * m_ny) {}

    struct Segment {
        int owner;
        int seg;
        V2 a, b;
    };
    struct Hit {
        int owner = -1;
        int seg = -1;
        Projection proj;
    };

    void Add(int owner, int seg, V2 a, V2 b) {
        const int id = static_cast<int>(m_segs.size());
        m_segs.push_back({owner, seg, a, b});
        m_stamp.push_back(0);
        int x0, y0, x1, y1;
        Range({std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}, x0, y0, x1,
              y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) m_cells[static_cast<size_t>(y) * m_nx + x].push_back(id);
    }
    void AddPath(int owner, const Path& p) {
        for (size_t i = 0; i + 1 < p.size(); ++i) Add(owner, static_cast<int>(i), p[i], p[i + 1]);
    }

    // Every segment whose bucket meets the box, once each.
    template <class F>
    void Visit(V2 lo, V2 hi, F&& f) const {
        int x0, y0, x1, y1;
        Range(lo, hi, x0, y0, x1, y1);
        ++m_visit;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                for (int id : m_cells[static_cast<size_t>(y) * m_nx + x]) {
                    if (m_stamp[static_cast<size_t>(id)] == m_visit) continue;
                    m_stamp[static_cast<size_t>(id)] = m_visit;
                    f(m_segs[static_cast<size_t>(id)]);
                }
            }
        }
    }

    // The nearest segment within radius of p whose owner skip does not refuse.
    template <class Skip>
    [[nodiscard]] std::optional<Hit> Nearest(V2 p, double radius, Skip&& skip) const {
        std::optional<Hit> best;
        Visit(p - V2{radius, radius}, p + V2{radius, radius}, [&](const Segment& s) {
            if (skip(s.owner)) return;
            const Projection pr = Project(p, s.a, s.b);
            if (pr.d <= radius && (!best || pr.d < best->proj.d)) best = Hit{s.owner, s.seg, pr};
        });
        return best;
    }
    [[nodiscard]] std::optional<Hit> Nearest(V2 p, double radius) const {
        return Nearest(p, radius, [](int) { return false; });
    }

private:
    void Range(V2 lo, V2 hi, int& x0, int& y0, int& x1, int& y1) const {
        x0 = std::clamp(static_cast<int>(std::floor(lo.x / m_bucket)), 0, m_nx - 1);
        y0 = std::clamp(static_cast<int>(std::floor(lo.y / m_bucket)), 0, m_ny - 1);
        x1 = std::clamp(static_cast<int>(std::floor(hi.x / m_bucket)), 0, m_nx - 1);
        y1 = std::clamp(static_cast<int>(std::floor(hi.y / m_bucket)), 0, m_ny - 1);
    }

    double m_bucket;
    int m_nx, m_ny;
    std::vector<std::vector<int>> m_cells;
    std::vector<Segment> m_segs;
    mutable std::vector<uint32_t> m_stamp;
    mutable uint32_t m_visit = 0;
};

// --- streams -----------------------------------------------------------------

struct Streams {
    std::vector<Path> lines;  // one per reach, upstream to downstream
    std::vector<std::vector<int>> cells;
    // Cells draining through the reach's last own cell (its end vertex is the next reach's first).
    std::vector<uint32_t> endAcc;
    std::vector<int> down;  // the reach it flows into, or -1
};

// Reaches between heads, junctions and outlets of the stream cells.
void TraceReaches(const std::vector<uint8_t>& stream, const std::vector<int8_t>& dirs, int cols, int rows,
                  std::vector<std::vector<int>>& reaches) {
    const size_t n = stream.size();
    const auto next = [&](size_t i) -> long {
        const int d = dirs[i];
        if (d < 0) return -1;
        const int c = static_cast<int>(i % cols) + sedmodel::kD8Dc[d];
        const int r = static_cast<int>(i / cols) + sedmodel::kD8Dr[d];
        if (c < 0 || r < 0 || c >= cols || r >= rows) return -1;
        return static_cast<long>(r) * cols + c;
    };
    std::vector<uint8_t> inflow(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!stream[i]) continue;
        const long j = next(i);
        if (j >= 0 && stream[static_cast<size_t>(j)] && inflow[static_cast<size_t>(j)] < 255)
            ++inflow[static_cast<size_t>(j)];
    }
    reaches.clear();
    for (size_t i = 0; i < n; ++i) {
        if (!stream[i] || inflow[i] == 1) continue;
        std::vector<int> cells{static_cast<int>(i)};
        size_t cur = i;
        while (true) {
            const long j = next(cur);
            if (j < 0 || !stream[static_cast<size_t>(j)]) break;
            cells.push_back(static_cast<int>(j));
            if (inflow[static_cast<size_t>(j)] >= 2) break;
            cur = static_cast<size_t>(j);
        }
        if (cells.size() >= 2) reaches.push_back(std::move(cells));
    }
}

Streams BuildStreams(const Terrain& t, double thresholdM2) {
    sedmodel::Grid g;
    g.cols = t.cols;
    g.rows = t.rows;
    g.cellSize = t.cell;
    g.z = t.z;
    // The terrain is breached: every cell off the edge already has a lower neighbour.
    const std::vector<int8_t> dirs = sedmodel::FlowDirectionsD8(g);
    const std::vector<uint32_t> acc = sedmodel::FlowAccumulation(dirs, t.cols, t.rows);
    std::vector<uint8_t> stream = sedmodel::StreamCells(acc, t.cell * t.cell, thresholdM2);

    // Drop short first-order reaches that only touch a larger stream.
    std::vector<std::vector<int>> reaches;
    TraceReaches(stream, dirs, t.cols, t.rows, reaches);
    {
        std::vector<uint8_t> endsReach(stream.size(), 0), startsReach(stream.size(), 0);
        for (const auto& r : reaches) {
            endsReach[static_cast<size_t>(r.back())] = 1;
            startsReach[static_cast<size_t>(r.front())] = 1;
        }
        constexpr double kMinHeadReach = 80.0;
        for (const auto& r : reaches) {
            const bool fromHead = !endsReach[static_cast<size_t>(r.front())];
            const bool toJunction = startsReach[static_cast<size_t>(r.back())];
            if (fromHead && toJunction && static_cast<double>(r.size() - 1) * t.cell < kMinHeadReach)
                for (size_t k = 0; k + 1 < r.size(); ++k) stream[static_cast<size_t>(r[k])] = 0;
        }
        TraceReaches(stream, dirs, t.cols, t.rows, reaches);
    }

    Streams s;
    std::map<int, int> byStart;
    for (size_t i = 0; i < reaches.size(); ++i) byStart[reaches[i].front()] = static_cast<int>(i);
    for (const auto& r : reaches) {
        Path p;
        for (int idx : r) p.push_back(t.Centre(idx % t.cols, idx / t.cols));
        for (int pass = 0; pass < 2; ++pass) {
            Path q = p;
            for (size_t k = 1; k + 1 < p.size(); ++k) q[k] = (p[k - 1] + p[k] * 2.0 + p[k + 1]) * 0.25;
            p = std::move(q);
        }
        s.lines.push_back(std::move(p));
        s.endAcc.push_back(acc[static_cast<size_t>(r[r.size() - 2])]);  // the last is the next reach's
        const auto it = byStart.find(r.back());
        s.down.push_back(it == byStart.end() ? -1 : it->second);
        s.cells.push_back(r);
    }
    return s;
}

// --- roads -------------------------------------------------------------------

// Mainline: along the main valleys; collector: up a side valley; spur: climbing
// from either; sub-spur: branching from a spur.
enum class RoadClass { Mainline, Collector, Spur, SubSpur };

// How a road's vertex may move.
constexpr uint8_t kFree = 0;
constexpr uint8_t kFixed = 1;   // a junction point or the end of a segment hosting one
constexpr uint8_t kOnLine = 2;  // inside a segment hosting a junction: only along it

struct Road {
    Path pts;
    std::vector<uint8_t> fixed;  // kFree or kFixed
    std::vector<uint8_t> cut;    // a feature must end here (a noded junction)
    RoadClass cls = RoadClass::Spur;
    struct Insert {
        int seg;
        double t;
        V2 at;
    };
    std::vector<Insert> inserts;  // noded junctions inside a segment, added as vertices at the end
    std::vector<V2> junctions;    // every junction on this road, for spacing
};

struct RoadNet {
    std::vector<Road> roads;
    SegmentIndex index;

    bool indexed = true;

    // Unindexed: for layouts that never ask what is near.
    RoadNet(double w, double h, bool withIndex = true)
        : index(withIndex ? w : 1.0, withIndex ? h : 1.0, 50.0), indexed(withIndex) {}

    int Add(Road road) {
        const int id = static_cast<int>(roads.size());
        road.fixed.resize(road.pts.size(), 0);
        road.cut.resize(road.pts.size(), 0);
        if (indexed) index.AddPath(id, road.pts);
        roads.push_back(std::move(road));
        return id;
    }

    [[nodiscard]] bool NearJunction(int host, V2 q, double radius) const {
        for (const V2& j : roads[static_cast<size_t>(host)].junctions)
            if (Dist(j, q) < radius) return true;
        return false;
    }

    // Junction of another road's end at q on segment seg of host. Noded: q
    // becomes a vertex of host where a feature ends (an existing vertex when
    // one is within 3 m). Unnoded: q is moved to the inner part of the segment
    // and the segment's ends are pinned so that q stays on it. Returns the
    // point the other road must end at.
    V2 Attach(int host, int seg, V2 q, bool noded) {
        Road& r = roads[static_cast<size_t>(host)];
        const size_t i = static_cast<size_t>(seg);
        const V2 a = r.pts[i], b = r.pts[i + 1];
        const Projection pr = Project(q, a, b);
        if (noded) {
            if (Dist(pr.at, a) < 3.0) {
                r.cut[i] = 1;
                r.fixed[i] = kFixed;
                q = a;
            } else if (Dist(pr.at, b) < 3.0) {
                r.cut[i + 1] = 1;
                r.fixed[i + 1] = kFixed;
                q = b;
            } else {
                q = pr.at;
                r.inserts.push_back({seg, pr.t, q});
            }
        } else {
            q = Lerp(a, b, std::clamp(pr.t, 0.2, 0.8));
            r.fixed[i] = r.fixed[i + 1] = kFixed;
        }
        r.junctions.push_back(q);
        return q;
    }
};

struct Finished {
    Path pts;
    std::vector<uint8_t> fixed;  // kFree, kFixed or kOnLine
    std::vector<uint8_t> cut;
    std::vector<V2> junctions;  // junction points on the road
};

// The road with its noded junction points inserted as vertices.
Finished Finish(const Road& r) {
    std::vector<Road::Insert> ins = r.inserts;
    std::sort(ins.begin(), ins.end(), [](const Road::Insert& a, const Road::Insert& b) {
        return a.seg != b.seg ? a.seg < b.seg : a.t < b.t;
    });
    Finished f;
    size_t k = 0;
    for (size_t i = 0; i < r.pts.size(); ++i) {
        f.pts.push_back(r.pts[i]);
        f.fixed.push_back(r.fixed[i]);
        f.cut.push_back(r.cut[i]);
        for (; k < ins.size() && ins[k].seg == static_cast<int>(i); ++k) {
            if (Dist(ins[k].at, f.pts.back()) < 1e-6) {
                f.cut.back() = 1;
                f.fixed.back() = kFixed;
                continue;
            }
            f.pts.push_back(ins[k].at);
            f.fixed.push_back(kFixed);
            f.cut.push_back(1);
        }
    }
    f.junctions = r.junctions;
    // No segment longer than 30 m, so that every feature has several vertices.
    // The new vertices lie on the segments, so unnoded junction points stay on
    // the road; none is put next to one.
    Finished dense;
    for (size_t i = 0; i < f.pts.size(); ++i) {
        if (i > 0) {
            const int pieces = static_cast<int>(std::ceil(Dist(f.pts[i - 1], f.pts[i]) / 30.0));
            for (int k = 1; k < pieces; ++k) {
                const V2 v = Lerp(f.pts[i - 1], f.pts[i], static_cast<double>(k) / pieces);
                if (std::any_of(r.junctions.begin(), r.junctions.end(),
                                [&](V2 j) { return Dist(j, v) < 2.0; }))
                    continue;
                dense.pts.push_back(v);
                dense.fixed.push_back(f.fixed[i - 1] && f.fixed[i] ? kOnLine : kFree);
                dense.cut.push_back(0);
            }
        }
        dense.pts.push_back(f.pts[i]);
        dense.fixed.push_back(f.fixed[i]);
        dense.cut.push_back(f.cut[i]);
    }
    dense.junctions = std::move(f.junctions);
    return dense;
}

// Moves road vertices that lie within a metre of a stream off it, so that
// crossings fall inside road segments; a vertex that must stay on its line
// slides along it.
void KeepVerticesOffStreams(Finished& f, const SegmentIndex& streams) {
    const size_t n = f.pts.size();
    for (size_t i = 0; i < n; ++i) {
        if (f.fixed[i] == kFixed) continue;
        if (f.fixed[i] == kOnLine) {  // never an end: the segment's ends are fixed
            const V2 along = Unit(f.pts[i + 1] - f.pts[i - 1]);
            const double room = std::min(Dist(f.pts[i - 1], f.pts[i]), Dist(f.pts[i], f.pts[i + 1]));
            for (double shift : {2.5, -2.5, 5.0, -5.0}) {
                if (!streams.Nearest(f.pts[i], 1.0) || std::abs(shift) > room - 1.0) break;
                const V2 q = f.pts[i] + along * shift;
                const bool nearJunction = std::any_of(f.junctions.begin(), f.junctions.end(),
                                                      [&](V2 j) { return Dist(j, q) < 2.0; });
                if (!nearJunction && !streams.Nearest(q, 1.0)) f.pts[i] = q;
            }
            continue;
        }
        for (int attempt = 0; attempt < 4; ++attempt) {
            const auto hit = streams.Nearest(f.pts[i], 1.0);
            if (!hit) break;
            const V2 away = hit->proj.d > 1e-9 ? Unit(f.pts[i] - hit->proj.at)
                                               : Perp(Unit(hit->proj.at - f.pts[i == 0 ? 1 : i - 1]));
            f.pts[i] = hit->proj.at + away * 1.5;
        }
    }
}

struct WalkParams {
    double grade = 0.08;
    double legMin = 150.0;
    double legMax = 400.0;
    double maxLength = 1500.0;
    double step = 20.0;
};

struct WalkEnd {
    bool hit = false;
    int road = -1;
    int seg = -1;
    V2 at;
};

// A road climbing from start at about the given grade: along the slope while
// it is steep, turning back in a hairpin at the end of each leg, straight up
// where the slope is gentle. It stops at a ridge, near the edge of the area,
// at its length, or where it comes within 30 m of another road (end then names
// that road and the nearest point on it).
Path Walk(const Terrain& t, const RoadNet& net, V2 start, V2 heading, const WalkParams& wp, int parent,
          Rng& rng, WalkEnd& end) {
    constexpr double kReach = 30.0;
    constexpr double kMargin = 60.0;
    Path pts{start};
    V2 p = start;
    V2 h = Unit(heading);
    double total = 0.0, leg = 0.0;
    double legTarget = rng.U(wp.legMin, wp.legMax);
    const auto blocked = [&](V2 q, double walked) {
        return net.index.Nearest(q, kReach, [&](int owner) { return owner == parent && walked < 100.0; });
    };
    // Leave the parent road first.
    {
        const V2 q = p + h * 25.0;
        if (!t.Inside(q, kMargin) || blocked(q, 0.0)) return pts;
        pts.push_back(q);
        p = q;
        total = leg = 25.0;
    }
    double sigma = 0.0;
    while (total < wp.maxLength) {
        const V2 grad = t.Gradient(p, 2.0 * t.cell);
        const double slope = Len(grad);
        if (slope < 0.02 && total > 300.0) break;
        const V2 up = slope > 1e-9 ? grad * (1.0 / slope) : h;
        if (sigma == 0.0) sigma = Dot(Perp(up), h) >= 0.0 ? 1.0 : -1.0;
        const V2 across = Perp(up) * sigma;
        V2 want = up;
        if (slope > wp.grade) {
            const double a = std::asin(wp.grade / slope);
            want = Unit(across * std::cos(a) + up * std::sin(a));
        }
        if (leg >= legTarget && slope > wp.grade * 1.4 && total + 80.0 < wp.maxLength) {
            // Hairpin: turn through the uphill direction onto the next leg.
            const double a = std::asin(wp.grade / slope);
            const V2 next = Unit(across * -std::cos(a) + up * std::sin(a));
            const double turn = SignedAngle(h, next);
            const double radius = 14.0;
            const V2 centre = p + Perp(h) * (turn > 0 ? radius : -radius);
            Path arc;
            bool ok = true;
            for (int k = 1; k <= 5 && ok; ++k) {
                const V2 q = centre + Rotate(p - centre, turn * k / 5.0);
                ok = t.Inside(q, kMargin) && !blocked(q, total);
                arc.push_back(q);
            }
            if (!ok) break;
            for (const V2& q : arc) pts.push_back(q);
            total += std::abs(turn) * radius;
            p = arc.back();
            h = Rotate(h, turn);
            sigma = -sigma;
            leg = 0.0;
            legTarget = rng.U(wp.legMin, wp.legMax);
            continue;
        }
        const double turn = std::clamp(SignedAngle(h, want), -0.35, 0.35);
        h = Unit(Rotate(h, turn));
        const V2 q = p + h * wp.step;
        if (!t.Inside(q, kMargin)) break;
        // Curling back onto itself (round a knoll or a valley head): stop.
        bool curls = false;
        for (size_t k = 0; k + 8 < pts.size() && !curls; ++k) curls = Dist(pts[k], q) < 20.0;
        if (curls) break;
        if (const auto hit = blocked(q, total)) {
            end.hit = true;
            end.road = hit->owner;
            end.seg = hit->seg;
            end.at = hit->proj.at;
            break;
        }
        pts.push_back(q);
        p = q;
        total += wp.step;
        leg += wp.step;
    }
    return pts;
}

// A road along a stream path (cells from head to outlet), on one side of the
// valley floor: the path smoothed, offset, and cut to a share of its length,
// from the outlet up.
Path ValleyRoad(const Terrain& t, const std::vector<int>& cells, double side, double share, bool mayCross,
                Rng& rng) {
    Path base;
    for (auto it = cells.rbegin(); it != cells.rend(); ++it)
        base.push_back(t.Centre(*it % t.cols, *it / t.cols));
    const int k = std::max(3, static_cast<int>(std::lround(80.0 / t.cell)));
    for (int pass = 0; pass < 3; ++pass) {
        Path q = base;
        for (size_t i = 0; i < base.size(); ++i) {
            V2 sum;
            int cnt = 0;
            for (int d = -k; d <= k; ++d) {
                const long j = static_cast<long>(i) + d;
                if (j < 0 || j >= static_cast<long>(base.size())) continue;
                sum = sum + base[static_cast<size_t>(j)];
                ++cnt;
            }
            q[i] = sum * (1.0 / cnt);
        }
        q.front() = base.front();
        q.back() = base.back();
        base = std::move(q);
    }
    base = Resample(base, 20.0);
    if (base.size() < 4) return {};
    const auto cum = Cumulative(base);
    const double len = cum.back();
    const double offset = rng.U(38.0, 50.0), wobble = rng.U(5.0, 12.0), lam = rng.U(400.0, 900.0);
    const double phase = rng.U(0.0, 2.0 * kPi);
    const double swap = mayCross && len > 2500.0 && rng.Chance(0.6) ? rng.U(0.3, 0.6) * len : -1.0;
    Path out;
    for (size_t i = 0; i < base.size(); ++i) {
        if (cum[i] > share * len) break;
        const V2 tangent = Unit(base[std::min(i + 1, base.size() - 1)] - base[i > 0 ? i - 1 : 0]);
        double f = side;
        if (swap > 0.0) f = side * std::clamp((swap - cum[i]) / 80.0, -1.0, 1.0);
        const V2 q =
            base[i] + Perp(tangent) * (f * (offset + wobble * std::sin(2 * kPi * cum[i] / lam + phase)));
        if (!t.Inside(q, 2.0)) continue;
        if (!out.empty() && Dot(q - out.back(), tangent) <= 1.0) continue;  // no backtracking on tight bends
        out.push_back(q);
    }
    return out.size() >= 3 ? Resample(out, 20.0) : Path{};
}

// The reaches from a reach up its largest branches, downstream first.
std::vector<int> StemChain(const Streams& s, const std::vector<std::vector<int>>& ups, int reach) {
    std::vector<int> chain{reach};
    for (int r = reach;;) {
        int best = -1;
        for (int u : ups[static_cast<size_t>(r)])
            if (best < 0 || s.endAcc[static_cast<size_t>(u)] > s.endAcc[static_cast<size_t>(best)]) best = u;
        if (best < 0) break;
        chain.push_back(best);
        r = best;
    }
    return chain;
}

// The cells along a chain of reaches, head first.
std::vector<int> StemCells(const Streams& s, const std::vector<int>& chain) {
    std::vector<int> cells;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto& c = s.cells[static_cast<size_t>(*it)];
        cells.insert(cells.end(), cells.empty() ? c.begin() : c.begin() + 1, c.end());
    }
    return cells;
}

bool ClearOfStreams(const SegmentIndex& streams, V2 p, double radius) { return !streams.Nearest(p, radius); }

// Mainline along the main stream, valley roads up the large side streams,
// switchback spurs from them and branch spurs from the spurs.
void BuildNaturalRoads(const Terrain& t, const Streams& s, const SegmentIndex& streamIndex, double cellArea,
                       RoadNet& net, Rng& rng) {
    if (s.lines.empty()) return;
    std::vector<std::vector<int>> ups(s.lines.size());
    int outlet = -1;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        if (s.down[i] >= 0)
            ups[static_cast<size_t>(s.down[i])].push_back(static_cast<int>(i));
        else if (outlet < 0 || s.endAcc[i] > s.endAcc[static_cast<size_t>(outlet)])
            outlet = static_cast<int>(i);
    }
    std::vector<int> valleyRoads;
    const double mainSide = rng.Sign();
    {
        Road main;
        main.pts =
            ValleyRoad(t, StemCells(s, StemChain(s, ups, outlet)), mainSide, rng.U(0.82, 0.9), true, rng);
        main.cls = RoadClass::Mainline;
        if (main.pts.size() < 3) return;
        valleyRoads.push_back(net.Add(std::move(main)));
    }
    // A junction point on host at distance along: clear of streams, of other
    // junctions and of the host's ends.
    const auto junctionOn = [&](int host, double along, int& seg, V2& at) {
        const Road& r = net.roads[static_cast<size_t>(host)];
        const auto cum = Cumulative(r.pts);
        if (along < 60.0 || along > cum.back() - 60.0) return false;
        at = PointAt(r.pts, cum, along, &seg);
        const V2 a = r.pts[static_cast<size_t>(seg)], b = r.pts[static_cast<size_t>(seg) + 1];
        return !net.NearJunction(host, at, 60.0) && ClearOfStreams(streamIndex, at, 15.0) &&
               ClearOfStreams(streamIndex, a, 2.0) && ClearOfStreams(streamIndex, b, 2.0);
    };

    // Valley roads up the larger tributaries, and up theirs.
    {
        struct Item {
            std::vector<int> chain;  // reaches of the stream the road follows, downstream first
            int depth;
        };
        std::vector<Item> work{{StemChain(s, ups, outlet), 0}};
        for (size_t w = 0; w < work.size(); ++w) {
            if (work[w].depth >= 2) continue;
            const std::vector<int> chain = work[w].chain;
            for (size_t k = 0; k + 1 < chain.size(); ++k) {
                for (int u : ups[static_cast<size_t>(chain[k])]) {
                    const double area = s.endAcc[static_cast<size_t>(u)] * cellArea;
                    if (u == chain[k + 1] || area < 6e5) continue;
                    const std::vector<int> sub = StemChain(s, ups, u);
                    Path pts = ValleyRoad(t, StemCells(s, sub), rng.Sign(), rng.U(0.7, 0.85), false, rng);
                    // Start where the valley road has left the road it joins behind.
                    size_t first = 0;
                    while (first < pts.size() && net.index.Nearest(pts[first], 60.0)) ++first;
                    if (first >= pts.size() || pts.size() - first < 10) continue;
                    const auto hit = net.index.Nearest(pts[first], 160.0);
                    if (!hit) continue;
                    // The nearest point of the road it joins, or one a little along it
                    // where that is too near a stream or another junction.
                    const Road& host = net.roads[static_cast<size_t>(hit->owner)];
                    const auto hostCum = Cumulative(host.pts);
                    const size_t hs = static_cast<size_t>(hit->seg);
                    const double hitAlong = hostCum[hs] + hit->proj.t * (hostCum[hs + 1] - hostCum[hs]);
                    int seg = -1;
                    V2 at;
                    for (double shift : {0.0, 20.0, -20.0, 40.0, -40.0, 60.0, -60.0, 80.0, -80.0})
                        if (junctionOn(hit->owner, hitAlong + shift, seg, at))
                            break;
                        else
                            seg = -1;
                    if (seg < 0) continue;
                    Road v;
                    v.pts.push_back(net.Attach(hit->owner, seg, at, rng.Chance(0.6)));
                    v.pts.insert(v.pts.end(), pts.begin() + static_cast<long>(first), pts.end());
                    v.cls = area >= 2.5e6 ? RoadClass::Mainline : RoadClass::Collector;
                    const int id = net.Add(std::move(v));
                    net.roads[static_cast<size_t>(id)].fixed[0] = kFixed;
                    valleyRoads.push_back(id);
                    work.push_back({sub, work[w].depth + 1});
                }
            }
        }
    }

    // Accepts a walked road from a junction on host: the junction at its start,
    // and at its end when it ran into another road.
    const auto accept = [&](int host, int seg, V2 startAt, bool noded, Path path, const WalkEnd& end,
                            RoadClass cls, double minLength) -> int {
        if (PathLength(path) < minLength) return -1;
        path.front() = net.Attach(host, seg, startAt, noded);
        bool endFixed = false;
        if (end.hit && end.road >= 0) {
            const bool nodedEnd = rng.Chance(0.4) && !net.NearJunction(end.road, end.at, 60.0);
            const Road& other = net.roads[static_cast<size_t>(end.road)];
            const V2 a = other.pts[static_cast<size_t>(end.seg)],
                     b = other.pts[static_cast<size_t>(end.seg) + 1];
            const bool farFromEnds =
                Dist(end.at, other.pts.front()) > 60.0 && Dist(end.at, other.pts.back()) > 60.0;
            if (farFromEnds && !net.NearJunction(end.road, end.at, 10.0) &&
                ClearOfStreams(streamIndex, end.at, 8.0) && ClearOfStreams(streamIndex, a, 2.0) &&
                ClearOfStreams(streamIndex, b, 2.0)) {
                path.push_back(net.Attach(end.road, end.seg, end.at, nodedEnd));
                endFixed = true;
            }
        }
        Road r;
        r.pts = std::move(path);
        r.cls = cls;
        const int id = net.Add(std::move(r));
        Road& added = net.roads[static_cast<size_t>(id)];
        added.fixed.front() = kFixed;
        if (endFixed) added.fixed.back() = kFixed;
        return id;
    };

    std::vector<int> spurs;
    for (int host : valleyRoads) {
        const double len = PathLength(net.roads[static_cast<size_t>(host)].pts);
        for (double along = rng.U(100.0, 250.0); along < len - 100.0; along += rng.U(200.0, 420.0)) {
            int seg = 0;
            V2 at;
            if (!junctionOn(host, along, seg, at)) continue;
            const Road& r = net.roads[static_cast<size_t>(host)];
            const V2 dir = Unit(r.pts[static_cast<size_t>(seg) + 1] - r.pts[static_cast<size_t>(seg)]);
            // Mostly up the hillside the valley road runs on; now and then across the stream.
            const V2 upHill = Unit(t.Gradient(at, 30.0));
            double side = Dot(Perp(dir), upHill) >= 0.0 ? 1.0 : -1.0;
            if (rng.Chance(0.25)) side = -side;
            WalkParams wp;
            wp.grade = rng.U(0.06, 0.12);
            wp.legMin = 150.0;
            wp.legMax = rng.U(250.0, 450.0);
            wp.maxLength = rng.U(700.0, 2500.0);
            WalkEnd end;
            Path path = Walk(t, net, at, Perp(dir) * side, wp, host, rng, end);
            const int id =
                accept(host, seg, at, rng.Chance(0.55), std::move(path), end, RoadClass::Spur, 150.0);
            if (id >= 0) spurs.push_back(id);
        }
    }
    for (size_t k = 0; k < spurs.size(); ++k) {
        const int host = spurs[k];
        const double len = PathLength(net.roads[static_cast<size_t>(host)].pts);
        const int branches = len > 700.0 ? rng.Int(1, 3) : (len > 400.0 ? rng.Int(0, 1) : 0);
        for (int b = 0; b < branches; ++b) {
            const double along = rng.U(150.0, len - 120.0);
            int seg = 0;
            V2 at;
            if (!junctionOn(host, along, seg, at)) continue;
            const Road& r = net.roads[static_cast<size_t>(host)];
            const V2 dir = Unit(r.pts[static_cast<size_t>(seg) + 1] - r.pts[static_cast<size_t>(seg)]);
            WalkParams wp;
            wp.grade = rng.U(0.02, 0.06);
            wp.legMin = 350.0;
            wp.legMax = 700.0;
            wp.maxLength = rng.U(250.0, 900.0);
            WalkEnd end;
            Path path = Walk(t, net, at, Rotate(dir, rng.Sign() * rng.U(50.0, 80.0) * kPi / 180.0), wp, host,
                             rng, end);
            const int id =
                accept(host, seg, at, rng.Chance(0.5), std::move(path), end, RoadClass::SubSpur, 100.0);
            if (id >= 0 && rng.Chance(0.3)) spurs.push_back(id);
        }
    }
}

// --- features ----------------------------------------------------------------

struct RoadAttrs {
    std::string surface;
    std::string traffic;
    double width = 5.0;
    int age = 0;
};

struct RoadFeature {
    std::vector<Path> parts;
    RoadAttrs attrs;
};

std::string DrawSurface(RoadClass cls, Rng& rng) {
    static const std::array<const char*, 5> kCodes{"P", "DO", "G2", "G6", "N"};
    switch (cls) {
        case RoadClass::Mainline:
            return kCodes[rng.Pick(std::array<double, 5>{0.35, 0.05, 0.15, 0.45, 0.0})];
        case RoadClass::Collector:
            return kCodes[rng.Pick(std::array<double, 5>{0.05, 0.10, 0.40, 0.45, 0.0})];
        case RoadClass::Spur:
            return kCodes[rng.Pick(std::array<double, 5>{0.0, 0.20, 0.35, 0.15, 0.30})];
        case RoadClass::SubSpur:
            return kCodes[rng.Pick(std::array<double, 5>{0.0, 0.30, 0.25, 0.0, 0.45})];
    }
    return "G2";
}

RoadAttrs DrawAttrs(RoadClass cls, Rng& rng) {
    static const std::array<const char*, 4> kTraffic{"H", "M", "L", "A"};
    // Per class: the traffic shares (H, M, L, A), the width range (m) and
    // the share of roads 3 years old (the others are new).
    struct Draws {
        std::array<double, 4> traffic;
        double widthMin, widthMax, oldShare;
    };
    static const std::array<Draws, 4> kDraws{{
        {{0.55, 0.45, 0.0, 0.0}, 6.0, 8.0, 0.15},  // Mainline
        {{0.0, 0.70, 0.30, 0.0}, 5.0, 6.5, 0.25},  // Collector
        {{0.0, 0.15, 0.60, 0.25}, 4.0, 6.0, 0.4},  // Spur
        {{0.0, 0.0, 0.45, 0.55}, 4.0, 5.0, 0.55},  // SubSpur
    }};
    const Draws& d = kDraws[static_cast<size_t>(cls)];
    RoadAttrs a;
    a.surface = DrawSurface(cls, rng);
    a.traffic = kTraffic[rng.Pick(d.traffic)];
    a.width = std::round(rng.U(d.widthMin, d.widthMax) * 2.0) / 2.0;
    a.age = rng.Chance(d.oldShare) ? 3 : 0;
    return a;
}

// Cuts a finished road into features: at every noded junction, and where a
// drawn length is reached unless a cut or the road's end is near ahead.
std::vector<std::pair<size_t, size_t>> CutRoad(const Finished& f, double minLen, double maxLen, Rng& rng) {
    std::vector<std::pair<size_t, size_t>> out;
    if (f.pts.size() < 2) return out;
    const auto cum = Cumulative(f.pts);
    const size_t n = f.pts.size();
    std::vector<double> nextCut(n, cum.back());
    for (size_t i = n - 1; i-- > 0;) nextCut[i] = f.cut[i + 1] ? cum[i + 1] : nextCut[i + 1];
    const auto draw = [&] {
        return rng.Chance(0.7) ? rng.U(minLen, 0.6 * maxLen) : rng.U(0.6 * maxLen, maxLen);
    };
    size_t start = 0;
    double target = draw();
    for (size_t i = 1; i < n; ++i) {
        const bool last = i + 1 == n;
        const bool forced = f.cut[i];
        const bool drawn = cum[i] - cum[start] >= target && nextCut[i] - cum[i] >= minLen;
        if (last || forced || drawn) {
            out.emplace_back(start, i);
            start = i;
            target = draw();
        }
    }
    // A short last piece joins the one before unless a junction separates them.
    if (out.size() >= 2) {
        const auto [a, b] = out.back();
        if (cum[b] - cum[a] < minLen && !f.cut[a] && cum[b] - cum[out[out.size() - 2].first] <= 500.0) {
            out.pop_back();
            out.back().second = b;
        }
    }
    return out;
}

struct Crossing {
    int reach;
    double along;  // on the reach, from its upstream end
    V2 at;
    V2 roadDir;
};

// The segments of the road features, owned by feature.
SegmentIndex IndexRoads(const std::vector<RoadFeature>& roads, double w, double h) {
    SegmentIndex idx(w, h, 100.0);
    for (size_t f = 0; f < roads.size(); ++f)
        for (const Path& part : roads[f].parts) idx.AddPath(static_cast<int>(f), part);
    return idx;
}

std::vector<Crossing> FindCrossings(const std::vector<Path>& streams, const SegmentIndex& idx) {
    std::vector<Crossing> out;
    for (size_t r = 0; r < streams.size(); ++r) {
        const Path& p = streams[r];
        const auto cum = Cumulative(p);
        for (size_t k = 0; k + 1 < p.size(); ++k) {
            const V2 a = p[k], b = p[k + 1];
            std::vector<Crossing> here;
            idx.Visit({std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)},
                      [&](const SegmentIndex::Segment& s) {
                          double u = 0.0, v = 0.0;
                          if (SegmentsCross(a, b, s.a, s.b, u, v))
                              here.push_back({static_cast<int>(r), cum[k] + u * (cum[k + 1] - cum[k]),
                                              Lerp(a, b, u), Unit(s.b - s.a)});
                      });
            std::sort(here.begin(), here.end(),
                      [](const Crossing& x, const Crossing& y) { return x.along < y.along; });
            out.insert(out.end(), here.begin(), here.end());
        }
    }
    return out;
}

// A road cut into features: each feature a list of vertex ranges (parts) of
// the finished road.
struct CutPlan {
    Finished road;
    RoadClass cls = RoadClass::Spur;
    std::vector<std::vector<std::pair<size_t, size_t>>> features;
};

// Length of features k and k + 1 of the plan together.
double MergedLength(const CutPlan& plan, size_t k) {
    const auto cum = Cumulative(plan.road.pts);
    double len = 0.0;
    for (size_t f = k; f <= k + 1; ++f)
        for (const auto& [a, b] : plan.features[f]) len += cum[b] - cum[a];
    return len;
}

CutPlan PlanRoad(const Road& r, double minLen, double maxLen, double multipartChance, Rng& rng) {
    CutPlan plan;
    plan.road = Finish(r);
    plan.cls = r.cls;
    for (const auto& range : CutRoad(plan.road, minLen, maxLen, rng)) plan.features.push_back({range});
    // Now and then two pieces of a road were digitised as one feature.
    if (plan.features.size() >= 2 && rng.Chance(multipartChance)) {
        const size_t k = static_cast<size_t>(rng.Int(0, static_cast<int>(plan.features.size()) - 2));
        if (!plan.road.cut[plan.features[k].back().second] && MergedLength(plan, k) <= 500.0) {
            plan.features[k].push_back(plan.features[k + 1].front());
            plan.features.erase(plan.features.begin() + static_cast<long>(k) + 1);
        }
    }
    return plan;
}

// Makes sure at least one road feature has two parts.
void EnsureMultipart(std::vector<CutPlan>& plans) {
    for (const auto& p : plans)
        for (const auto& f : p.features)
            if (f.size() > 1) return;
    for (auto& p : plans) {
        for (size_t k = 0; k + 1 < p.features.size(); ++k) {
            if (p.road.cut[p.features[k].back().second] || MergedLength(p, k) > 500.0) continue;
            p.features[k].push_back(p.features[k + 1].front());
            p.features.erase(p.features.begin() + static_cast<long>(k) + 1);
            return;
        }
    }
}

// Trunk roads across the area and branches between them, row after row of
// blocks until the wanted number of features is reached (and then trimmed to
// it from the last branches). Some branches end on the next trunk, some stop
// short; the junctions are a mix of noded and unnoded ones, and one block is
// left without branches. Returns the layout's width and height including the
// margin.
V2 BuildGridRoads(int target, double margin, RoadNet& net, std::vector<CutPlan>& plans, Rng& rng) {
    constexpr double kTrunkSpacing = 1000.0, kBranchSpacing = 100.0, kTrunkStep = 25.0;
    const double width = std::max(2000.0, std::round(std::sqrt(std::max(1, target) / 125.0) * 10.0) * 100.0);
    const auto trunk = [&](int k) {
        Road r;
        r.cls = RoadClass::Mainline;
        const double y0 = margin + k * kTrunkSpacing;
        const double ph1 = rng.U(0, 2 * kPi), ph2 = rng.U(0, 2 * kPi);
        for (double x = 0.0; x <= width + 1e-9; x += kTrunkStep)
            r.pts.push_back({margin + x, y0 + 35.0 * std::sin(2 * kPi * x / 1700.0 + ph1) +
                                             10.0 * std::sin(2 * kPi * x / 430.0 + ph2)});
        return net.Add(std::move(r));
    };
    const int branchesPerRow = static_cast<int>((width - 100.0) / kBranchSpacing);
    std::vector<int> trunks{trunk(0)};
    std::vector<std::vector<size_t>> rowPlans;  // plan indices of each row's branches
    int total = 0;
    for (int k = 0;; ++k) {
        trunks.push_back(trunk(k + 1));
        const int below = trunks[static_cast<size_t>(k)], above = trunks[static_cast<size_t>(k) + 1];
        rowPlans.emplace_back();
        for (int j = 0; j < branchesPerRow; ++j) {
            const bool reserve = k == 1 && std::abs(j - branchesPerRow / 2) <= 3;
            if (reserve || rng.Chance(0.03)) continue;
            const int seg = 2 + 4 * j;  // the branch starts half-way along this trunk segment
            const auto& lo = net.roads[static_cast<size_t>(below)].pts;
            const auto& hi = net.roads[static_cast<size_t>(above)].pts;
            const V2 s = Lerp(lo[static_cast<size_t>(seg)], lo[static_cast<size_t>(seg) + 1], 0.5);
            const V2 e = Lerp(hi[static_cast<size_t>(seg)], hi[static_cast<size_t>(seg) + 1], 0.5);
            const bool through = rng.Chance(0.8);
            const double stop = through ? 1.0 : rng.U(0.5, 0.9);
            const double a = rng.Sign() * rng.U(5.0, 25.0), b = rng.Sign() * rng.U(0.0, 8.0);
            Road br;
            br.cls = RoadClass::Spur;
            br.pts.push_back(net.Attach(below, seg, s, rng.Chance(0.6)));
            const int n = std::max(4, static_cast<int>(std::lround((e.y - s.y) / 25.0)));
            for (int i = 1; i < n; ++i) {
                const double f = static_cast<double>(i) / n;
                if (f > stop) break;
                br.pts.push_back(
                    {s.x + a * std::sin(kPi * f) + b * std::sin(2 * kPi * f), s.y + f * (e.y - s.y)});
            }
            if (through) br.pts.push_back(net.Attach(above, seg, e, rng.Chance(0.5)));
            const int id = net.Add(std::move(br));
            Road& added = net.roads[static_cast<size_t>(id)];
            added.fixed.front() = kFixed;
            if (through) added.fixed.back() = kFixed;
            rowPlans.back().push_back(plans.size());
            plans.push_back(PlanRoad(added, 50.0, 120.0, 0.01, rng));
            total += static_cast<int>(plans.back().features.size());
        }
        plans.push_back(PlanRoad(net.roads[static_cast<size_t>(below)], 50.0, 400.0, 0.0, rng));
        total += static_cast<int>(plans.back().features.size());
        if (total >= target) break;
    }
    plans.push_back(PlanRoad(net.roads[static_cast<size_t>(trunks.back())], 50.0, 400.0, 0.0, rng));
    EnsureMultipart(plans);
    total = 0;
    for (const CutPlan& p : plans) total += static_cast<int>(p.features.size());
    // Trim the last branches to the wanted count.
    for (auto row = rowPlans.rbegin(); row != rowPlans.rend() && total > target; ++row) {
        for (auto it = row->rbegin(); it != row->rend() && total > target; ++it) {
            auto& features = plans[*it].features;
            while (!features.empty() && total > target) {
                features.pop_back();
                --total;
            }
        }
    }
    const double height = margin + (static_cast<double>(trunks.size()) - 1) * kTrunkSpacing + margin;
    return {width + 2 * margin, height};
}

// Keeps the largest reaches, downstream first, until the wanted number of
// road crossings is reached; the last reach kept is cut just above the
// crossing that completes the count.
void PruneStreams(Streams& s, const SegmentIndex& roads, int target) {
    const auto crossings = FindCrossings(s.lines, roads);
    std::vector<std::vector<double>> along(s.lines.size());
    for (const auto& c : crossings) along[static_cast<size_t>(c.reach)].push_back(c.along);
    std::vector<int> order(s.lines.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return s.endAcc[static_cast<size_t>(a)] > s.endAcc[static_cast<size_t>(b)];
    });
    std::vector<std::optional<Path>> kept(s.lines.size());
    int total = 0;
    for (int r : order) {
        if (total >= target) break;
        const auto& al = along[static_cast<size_t>(r)];
        const int c = static_cast<int>(al.size());
        const Path& line = s.lines[static_cast<size_t>(r)];
        if (total + c <= target) {
            kept[static_cast<size_t>(r)] = line;
            total += c;
            continue;
        }
        const int need = target - total;
        const size_t first = static_cast<size_t>(c - need);  // the upstream-most crossing kept
        const double cutAt = (al[first - 1] + al[first]) / 2.0;
        kept[static_cast<size_t>(r)] = SubPath(line, cutAt, PathLength(line));
        total = target;
    }
    Streams out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) continue;
        out.lines.push_back(std::move(*kept[i]));
        out.endAcc.push_back(s.endAcc[i]);
        out.cells.push_back(s.cells[i]);
        out.down.push_back(-1);
    }
    s = std::move(out);
}

struct CulvertSet {
    std::vector<V2> points;
    int atCrossings = 0;
    int alongRoads = 0;
    int far = 0;
};

// Existing culverts: at some crossings, a few metres off the crossing; along
// roads, a few metres to one side; and a few far from every road, where an
// old road has gone.
CulvertSet PlaceCulverts(const Terrain& t, const Streams& s, const std::vector<RoadFeature>& roads,
                         const SegmentIndex& roadIndex, const std::vector<Crossing>& crossings, int target,
                         Rng& rng) {
    CulvertSet out;
    double roadLength = 0.0;
    std::vector<double> cumLen;
    std::vector<std::pair<size_t, size_t>> partOf;
    for (size_t f = 0; f < roads.size(); ++f) {
        for (size_t k = 0; k < roads[f].parts.size(); ++k) {
            roadLength += PathLength(roads[f].parts[k]);
            cumLen.push_back(roadLength);
            partOf.emplace_back(f, k);
        }
    }
    int far = 2, atCross = 0, along = 0;
    if (target > 0) {
        far = target >= 10 ? 2 : (target >= 3 ? 1 : 0);
        atCross =
            std::min(static_cast<int>(crossings.size()), static_cast<int>(std::lround(0.6 * (target - far))));
        along = target - far - atCross;
    } else {
        atCross = static_cast<int>(std::lround(0.45 * static_cast<double>(crossings.size())));
        along = static_cast<int>(std::lround(roadLength / 700.0));
    }

    SegmentIndex placed(t.width, t.height, 100.0);
    const auto add = [&](V2 p) {
        placed.Add(0, static_cast<int>(out.points.size()), p, p);
        out.points.push_back(p);
    };

    // Far from every road: on a stream, at least 220 m from any road.
    std::vector<V2> farPoints;
    {
        std::vector<V2> candidates;
        for (const Path& line : s.lines)
            for (size_t k = 0; k < line.size(); k += 5) candidates.push_back(line[k]);
        for (double y = 100.0; y < t.height - 100.0; y += 100.0)
            for (double x = 100.0; x < t.width - 100.0; x += 100.0) candidates.push_back({x, y});
        const size_t n = candidates.size();
        const size_t start = n > 0 ? static_cast<size_t>(rng.Int(0, static_cast<int>(n) - 1)) : 0;
        const size_t stride = n % 7919 == 0 ? 1 : 7919;  // a prime: visits every candidate once
        for (size_t i = 0; i < n && static_cast<int>(farPoints.size()) < far; ++i) {
            const V2 p = candidates[(start + i * stride) % n];
            if (!t.Inside(p, 50.0) || roadIndex.Nearest(p, 220.0)) continue;
            bool apart = true;
            for (const V2& q : farPoints) apart = apart && Dist(p, q) > 500.0;
            if (apart) farPoints.push_back(p);
        }
    }
    if (target > 0) along += far - static_cast<int>(farPoints.size());

    // At crossings.
    std::vector<size_t> order(crossings.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[static_cast<size_t>(rng.Int(0, static_cast<int>(i) - 1))]);
    SegmentIndex crossingIndex(t.width, t.height, 100.0);
    for (const auto& c : crossings) crossingIndex.Add(0, 0, c.at, c.at);
    for (int i = 0; i < atCross; ++i) {
        const Crossing& c = crossings[order[static_cast<size_t>(i)]];
        add(c.at + c.roadDir * rng.U(-3.0, 3.0) + Perp(c.roadDir) * rng.U(-2.0, 2.0));
        ++out.atCrossings;
    }
    // Along roads, away from crossings and from each other.
    for (int tries = 0; out.alongRoads < along && tries < 50 * (along + 1) && roadLength > 0.0; ++tries) {
        const double at = rng.U(0.0, roadLength);
        const size_t k =
            static_cast<size_t>(std::lower_bound(cumLen.begin(), cumLen.end(), at) - cumLen.begin());
        const auto [f, part] = partOf[std::min(k, partOf.size() - 1)];
        const Path& line = roads[f].parts[part];
        const auto cum = Cumulative(line);
        const double s = rng.U(0.0, cum.back());
        const V2 p = PointAt(line, cum, s);
        const V2 dir = DirectionAt(line, cum, s);
        const V2 q = p + Perp(dir) * (rng.Sign() * rng.U(1.0, 4.0));
        if (crossingIndex.Nearest(q, 30.0) || placed.Nearest(q, 15.0)) continue;
        add(q);
        ++out.alongRoads;
    }
    for (const V2& p : farPoints) {
        add(p);
        ++out.far;
    }
    return out;
}

// --- feature classes ---------------------------------------------------------

host::FeatureClassPtr NewClass(const std::string& name, host::ShapeType type,
                               const host::SpatialReference& srs, const std::vector<host::Field>& fields) {
    auto cls = std::make_shared<host::FeatureClass>(name, type);
    for (const auto& f : fields) cls->AddField(f);
    cls->SetSpatialReference(srs);
    return cls;
}

struct Loader {
    host::FeatureClassPtr cls;
    int shapePos;
    host::OID next = 1;

    explicit Loader(host::FeatureClassPtr c)
        : cls(std::move(c)), shapePos(cls->FindField(cls->ShapeFieldName())) {}
    [[nodiscard]] std::vector<host::Value> Blank() const {
        return std::vector<host::Value>(static_cast<size_t>(cls->GetFields().FieldCount()));
    }
    void Load(host::Geometry g, std::vector<host::Value> values) {
        values[static_cast<size_t>(shapePos)] = host::Value(std::move(g));
        cls->LoadRow(host::Row{next++, std::move(values)});
    }
};

struct Junctions {
    int noded = 0;
    int unnoded = 0;
};

// Noded junctions: points where three or more feature ends meet. Unnoded: a
// feature end lying inside a segment of another feature, half a metre or more
// from its vertices.
Junctions CountJunctions(const std::vector<RoadFeature>& roads, const SegmentIndex& idx) {
    Junctions j;
    std::vector<std::pair<double, double>> ends;
    for (const RoadFeature& f : roads) {
        const V2 a = f.parts.front().front(), b = f.parts.back().back();
        ends.emplace_back(a.x, a.y);
        ends.emplace_back(b.x, b.y);
    }
    std::sort(ends.begin(), ends.end());
    for (size_t i = 0; i < ends.size();) {
        size_t k = i;
        while (k < ends.size() && ends[k] == ends[i]) ++k;
        if (k - i >= 3) ++j.noded;
        i = k;
    }
    for (size_t f = 0; f < roads.size(); ++f) {
        for (const V2 p : {roads[f].parts.front().front(), roads[f].parts.back().back()}) {
            bool inside = false;
            idx.Visit(p - V2{1, 1}, p + V2{1, 1}, [&](const SegmentIndex::Segment& s) {
                if (s.owner == static_cast<int>(f)) return;
                const Projection pr = Project(p, s.a, s.b);
                if (pr.d < 1e-6 && Dist(p, s.a) > 0.5 && Dist(p, s.b) > 0.5) inside = true;
            });
            if (inside) ++j.unnoded;
        }
    }
    return j;
}

}  // namespace

ForestData GenerateForest(const ForestParams& prm) {
    if (prm.cell <= 0.0)
        host::Raise(host::err::InvalidArg, "GenerateForest", "the cell size must be positive");
    if (prm.layout == RoadLayout::Grid && prm.targetSegments <= 0)
        host::Raise(host::err::InvalidArg, "GenerateForest",
                    "the grid layout needs the number of road features");
    Rng roadRng(prm.seed, 2);
    Rng cutRng(prm.seed, 3);
    Rng culvertRng(prm.seed, 4);
    Rng attrRng(prm.seed, 5);

    const bool grid = prm.layout == RoadLayout::Grid;
    int cols = prm.cols, rows = prm.rows;
    std::vector<CutPlan> plans;
    std::optional<RoadNet> net;
    if (grid) {
        const double margin = 400.0;
        net.emplace(1.0, 1.0, false);
        const V2 size = BuildGridRoads(prm.targetSegments, margin, *net, plans, cutRng);
        cols = static_cast<int>(std::ceil(size.x / prm.cell));
        rows = static_cast<int>(std::ceil(size.y / prm.cell));
    }
    if (cols < 20 || rows < 20)
        host::Raise(host::err::InvalidArg, "GenerateForest", "the area must be at least 20 x 20 cells");

    const Terrain terrain = BuildTerrain(prm, cols, rows);
    Streams streams = BuildStreams(terrain, prm.streamAreaM2);
    SegmentIndex streamIndex(terrain.width, terrain.height, 50.0);
    for (size_t i = 0; i < streams.lines.size(); ++i)
        streamIndex.AddPath(static_cast<int>(i), streams.lines[i]);

    if (!grid) {
        net.emplace(terrain.width, terrain.height);
        BuildNaturalRoads(terrain, streams, streamIndex, prm.cell * prm.cell, *net, roadRng);
        double minLen = 60.0, maxLen = 450.0;
        if (prm.targetSegments > 0) {
            double length = 0.0;
            for (const Road& r : net->roads) length += PathLength(r.pts);
            const double scale = length / prm.targetSegments / 223.0;
            minLen = std::clamp(60.0 * scale, 20.0, 400.0);
            maxLen = std::max(minLen * 1.5, 450.0 * scale);
        }
        for (const Road& r : net->roads) plans.push_back(PlanRoad(r, minLen, maxLen, 0.06, cutRng));
        EnsureMultipart(plans);
    }

    // Features, with their vertices kept off the streams.
    std::vector<RoadFeature> roadFeatures;
    bool firstCollector = false;
    for (CutPlan& plan : plans) {
        KeepVerticesOffStreams(plan.road, streamIndex);
        RoadAttrs base = DrawAttrs(plan.cls, attrRng);
        // The valley mainline carries the heavy traffic, paved from the outlet
        // up; the first collector (up the largest side valley) moderate traffic.
        const bool mainline = !grid && &plan == &plans.front();
        if (mainline) base.traffic = "H";
        if (plan.cls == RoadClass::Collector && !firstCollector) base.traffic = "M";
        firstCollector = firstCollector || plan.cls == RoadClass::Collector;
        const auto cum = Cumulative(plan.road.pts);
        for (const auto& ranges : plan.features) {
            RoadFeature f;
            for (const auto& [a, b] : ranges)
                f.parts.emplace_back(plan.road.pts.begin() + static_cast<long>(a),
                                     plan.road.pts.begin() + static_cast<long>(b) + 1);
            f.attrs = base;
            if (mainline)
                f.attrs.surface = cum[ranges.front().first] < 0.4 * cum.back() ? "P" : "G6";
            else if (attrRng.Chance(0.12))
                f.attrs.surface = DrawSurface(plan.cls, attrRng);
            if (attrRng.Chance(0.1)) f.attrs.age = 3 - f.attrs.age;
            roadFeatures.push_back(std::move(f));
        }
    }

    const SegmentIndex roadIndex = IndexRoads(roadFeatures, terrain.width, terrain.height);
    if (prm.targetCrossings > 0) PruneStreams(streams, roadIndex, prm.targetCrossings);
    const std::vector<Crossing> crossings = FindCrossings(streams.lines, roadIndex);
    const CulvertSet culverts =
        PlaceCulverts(terrain, streams, roadFeatures, roadIndex, crossings, prm.targetCulverts, culvertRng);

    // Into the host's types, in the CRS.
    const host::SpatialReference srs = host::gdal::MakeSpatialReference(prm.crs);
    const auto world = [&](V2 p) { return host::Point{prm.west + p.x, prm.south + p.y}; };
    const auto worldPath = [&](const Path& p) {
        host::Path out;
        out.reserve(p.size());
        for (const V2& v : p) out.push_back(world(v));
        return out;
    };

    ForestData data{host::Raster(cols, rows, prm.west, prm.south + terrain.height, prm.cell),
                    nullptr,
                    nullptr,
                    nullptr,
                    {}};
    data.dem.Data() = terrain.z;
    data.dem.SetSpatialReference(srs);
    data.dem.SetName("dem");

    data.roads = NewClass("roads", host::ShapeType::Polyline, srs,
                          {{"SURFACE", host::FieldType::String, 2},
                           {"TRAFFIC", host::FieldType::String, 1},
                           {"WIDTH", host::FieldType::Double, 0},
                           {"AGE", host::FieldType::Integer, 0}});
    {
        Loader load(data.roads);
        const int surface = data.roads->FindField("SURFACE"), traffic = data.roads->FindField("TRAFFIC");
        const int width = data.roads->FindField("WIDTH"), age = data.roads->FindField("AGE");
        for (const RoadFeature& f : roadFeatures) {
            std::vector<host::Path> parts;
            for (const Path& p : f.parts) parts.push_back(worldPath(p));
            auto values = load.Blank();
            values[static_cast<size_t>(surface)] = host::Value(f.attrs.surface);
            values[static_cast<size_t>(traffic)] = host::Value(f.attrs.traffic);
            values[static_cast<size_t>(width)] = host::Value(f.attrs.width);
            values[static_cast<size_t>(age)] = host::Value(static_cast<int32_t>(f.attrs.age));
            load.Load(host::Polyline(std::move(parts)), std::move(values));
            if (f.parts.size() > 1) ++data.counts.multipartRoads;
            for (const Path& p : f.parts) data.counts.roadKm += PathLength(p) / 1000.0;
        }
        data.roads->BuildIndexes();
    }
    data.streams = NewClass("streams", host::ShapeType::Polyline, srs, {});
    {
        Loader load(data.streams);
        for (const Path& p : streams.lines) {
            load.Load(host::Polyline(worldPath(p)), load.Blank());
            data.counts.streamKm += PathLength(p) / 1000.0;
        }
        data.streams->BuildIndexes();
    }
    data.culverts = NewClass("culverts", host::ShapeType::Point, srs, {});
    {
        Loader load(data.culverts);
        for (const V2& p : culverts.points) load.Load(world(p), load.Blank());
        data.culverts->BuildIndexes();
    }

    const Junctions junctions = CountJunctions(roadFeatures, roadIndex);
    data.counts.roadSegments = static_cast<int>(roadFeatures.size());
    data.counts.streamReaches = static_cast<int>(streams.lines.size());
    data.counts.crossings = static_cast<int>(crossings.size());
    data.counts.culverts = static_cast<int>(culverts.points.size());
    data.counts.culvertsAtCrossings = culverts.atCrossings;
    data.counts.culvertsAlongRoads = culverts.alongRoads;
    data.counts.culvertsFarFromRoads = culverts.far;
    data.counts.nodedJunctions = junctions.noded;
    data.counts.unnodedJunctions = junctions.unnoded;
    return data;
}

ForestFiles WriteForest(const ForestData& data, const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) host::Raise(host::err::FileError, dir, "cannot create the folder: " + ec.message());
    const fs::path folder = fs::absolute(dir);
    ForestFiles files{(folder / "forest.gpkg").string(), (folder / "dem.tif").string(),
                      (folder / "forest.ktp").string()};
    host::gdal::WriteNewDataSource(files.gpkg, {data.roads, data.streams, data.culverts});
    host::gdal::WriteGeoTiff(data.dem, files.tif);

    // The project names the files just written, as the file layer opens them.
    const host::WorkspacePtr ws = host::gdal::OpenWorkspace(files.gpkg);
    host::RasterPtr dem = host::gdal::OpenRaster(files.tif);
    host::Map map;
    const std::pair<const char*, host::Symbol> layers[] = {
        {"culverts", host::Symbol::Marker({0, 160, 0}, 6.0)},
        {"roads", host::Symbol::Line({200, 30, 30}, 1.5)},
        {"streams", host::Symbol::Line({30, 90, 220}, 1.0)},
    };
    for (const auto& [name, symbol] : layers) {
        auto layer = std::make_shared<host::FeatureLayer>(ws->OpenFeatureClass(name), name);
        layer->SetRenderer(std::make_shared<host::SimpleRenderer>(symbol));
        map.AddLayer(layer);
    }
    map.AddLayer(std::make_shared<host::RasterLayer>(dem, "dem"));
    map.SetExtent(data.dem.Extent());
    host::ProjectFile::Write(files.project, map, {});
    return files;
}

}  // namespace forestgen
