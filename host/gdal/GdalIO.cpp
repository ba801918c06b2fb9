#include "host/gdal/GdalIO.h"

#include <fmt/format.h>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/Errors.h"
#include "host/Strings.h"
#include "host/gdal/DataColumns.h"
#include "host/geometry/BoostAdapt.h"
#include "host/gdal/FileCommit.h"
#include "host/gdal/PackedRtree.h"
#include "host/gdal/ShapefileRecords.h"

namespace host::gdal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "GdalIO";
constexpr size_t kShapefileFieldNameMax = 10;

static_assert(sizeof(Point) == 2 * sizeof(double), "paths are read from OGR straight into Point arrays");

// ---------------------------------------------------------------------------
// GDAL set-up and errors. GDAL reports through its error handler; while one of
// our entry points runs, an ErrorScope collects what it says (nothing reaches
// stderr), and the last failure goes into the HostError we raise.

void EnsureGdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        GDALAllRegister();
    });
}

class ErrorScope {
public:
    ErrorScope() {
        EnsureGdal();
        CPLPushErrorHandlerEx(&ErrorScope::Handle, this);
    }
    ~ErrorScope() { CPLPopErrorHandler(); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    [[nodiscard]] bool Failed() const { return m_failures > 0; }
    void Reset() {
        m_failures = 0;
        m_failure.clear();
        m_warning.clear();
    }
    // "<what>: <what GDAL said>" (GDAL's part only when it said something).
    [[nodiscard]] std::string With(const std::string& what) const {
        const std::string& said = m_failure.empty() ? m_warning : m_failure;
        return said.empty() ? what : what + ": " + said;
    }

private:
    static void CPL_STDCALL Handle(CPLErr level, CPLErrorNum, const char* msg) {
        auto* self = static_cast<ErrorScope*>(CPLGetErrorHandlerUserData());
        if (self == nullptr || msg == nullptr) return;
        if (level == CE_Failure || level == CE_Fatal) {
            ++self->m_failures;
            self->m_failure = msg;
        } else if (level == CE_Warning) {
            self->m_warning = msg;
        }
    }
    int m_failures = 0;
    std::string m_failure;
    std::string m_warning;
};

[[noreturn]] void Fail(int32_t number, const std::string& path, const std::string& what) {
    Raise(number, kSource, fmt::format("{}: {}", path, what));
}

// ---------------------------------------------------------------------------
// Temporary files beside a target, removed unless committed.

// ".<stem>.kestrune-<pid>-<token>-<n>": the next save or open in that folder
// removes what is left of it once this program is gone.
std::string TempStem(const fs::path& target) { return "." + target.stem().string() + "." + files::UniqueTag(); }

// Removes every file in the directory named <stem>.<anything> when it goes
// out of scope, unless released.
class TempFiles {
public:
    TempFiles(fs::path dir, std::string stem) : m_dir(std::move(dir)), m_stem(std::move(stem)) {}
    ~TempFiles() { RemoveAll(); }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    [[nodiscard]] fs::path PathWith(const std::string& extension) const {
        return m_dir / (m_stem + extension);
    }
    [[nodiscard]] std::vector<fs::path> List() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > m_stem.size() && name.compare(0, m_stem.size() + 1, m_stem + ".") == 0)
                out.push_back(entry.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    [[nodiscard]] const std::string& Stem() const { return m_stem; }
    void RemoveAll() const {
        files::IFileSystem& fileSystem = files::CurrentFileSystem();
        for (const auto& p : List()) {
            try {
                fileSystem.Remove(p);
            } catch (const std::exception&) {
                // left for the next save in this folder
            }
        }
    }

private:
    fs::path m_dir;
    std::string m_stem;
};

// Moves every temp file over its target and removes the stale files, all in
// one commit: a failure or a kill half way leaves the old set, or (once the
// folder is opened again) the new one, never a mix.
// expected: the file as it was read, which must not have been changed since.
void ReplaceFiles(const std::vector<std::pair<fs::path, fs::path>>& moves, const std::vector<fs::path>& stale = {},
                  const std::optional<std::pair<fs::path, files::FileIdentity>>& expected = std::nullopt) {
    files::FileCommit commit;
    for (const auto& [tmp, target] : moves)
        commit.Replace(tmp, target,
                       expected && expected->first == target ? std::optional(expected->second) : std::nullopt);
    for (const fs::path& p : stale) commit.Remove(p);
    commit.Commit();
}

// Finishes or undoes a save of a file set in the folder that was interrupted
// (a kill, a crash), so that what is read next is all old or all new.
void RecoverSaves(const fs::path& file) {
    try {
        (void)files::RecoverFolder(file.parent_path());
    } catch (const HostError& e) {
        Fail(err::FileError, file.string(), e.Description);
    }
}

// ---------------------------------------------------------------------------
// Spatial references.

Units UnitsOfLength(double metersPerUnit) {
    struct Known {
        double meters;
        Units units;
    };
    static constexpr Known kKnown[] = {
        {1.0, Units::Meters},           {0.3048, Units::Feet},       {0.3048006096012192, Units::Feet},
        {0.9144, Units::Yards},         {1609.344, Units::Miles},    {1609.347218694437, Units::Miles},
        {1852.0, Units::NauticalMiles}, {1000.0, Units::Kilometers}, {0.0254, Units::Inches},
        {0.001, Units::Millimeters},    {0.01, Units::Centimeters},  {0.1, Units::Decimeters},
    };
    for (const auto& k : kKnown)
        if (std::abs(metersPerUnit - k.meters) <= 1e-6 * k.meters) return k.units;
    return Units::Unknown;
}

void UseGisAxisOrder(OGRSpatialReference& srs) { srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER); }

// The EPSG definition when srs is equivalent to one, so that equivalent CRSs
// (a GeoPackage's and a Shapefile's .prj, say) end up with the same WKT.
OGRSpatialReference Canonical(const OGRSpatialReference& in) {
    OGRSpatialReference srs(in);
    auto epsgCode = [](const OGRSpatialReference& s) -> int {
        const char* auth = s.GetAuthorityName(nullptr);
        const char* code = s.GetAuthorityCode(nullptr);
        return (auth != nullptr && code != nullptr && EQUAL(auth, "EPSG")) ? std::atoi(code) : 0;
    };
    int code = epsgCode(srs);
    if (code == 0) {
        OGRSpatialReference probe(srs);
        if (probe.AutoIdentifyEPSG() == OGRERR_NONE) code = epsgCode(probe);
    }
    if (code == 0) {
        int count = 0;
        int* confidence = nullptr;
        OGRSpatialReferenceH* matches = srs.FindMatches(nullptr, &count, &confidence);
        if (count > 0 && confidence[0] >= 90) code = epsgCode(*OGRSpatialReference::FromHandle(matches[0]));
        OSRFreeSRSArray(matches);
        CPLFree(confidence);
    }
    if (code != 0) {
        OGRSpatialReference epsg;
        if (epsg.importFromEPSG(code) == OGRERR_NONE && epsg.IsSame(&srs)) srs = epsg;
    }
    UseGisAxisOrder(srs);
    return srs;
}

SpatialReference ToHost(const OGRSpatialReference* in) {
    if (in == nullptr || in->IsEmpty()) return {};
    // Identification asks the PROJ database; sources tend to share a few CRSs.
    static std::mutex mutex;
    static std::map<std::string, SpatialReference> cache;
    char* raw = nullptr;
    const char* const wktOptions[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
    in->exportToWkt(&raw, wktOptions);
    const std::string key = raw != nullptr ? raw : "";
    CPLFree(raw);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    const OGRSpatialReference srs = Canonical(*in);
    // One text for one coordinate system: a CRS without an EPSG code reads
    // differently from a GeoTIFF and from a GeoPackage, and the host compares
    // the text.
    static std::vector<std::pair<OGRSpatialReference, SpatialReference>> seen;
    {
        std::lock_guard lock(mutex);
        for (const auto& [known, host] : seen) {
            if (known.IsSame(&srs)) {
                cache.emplace(key, host);
                return host;
            }
        }
    }
    SpatialReference out;
    raw = nullptr;
    srs.exportToWkt(&raw, wktOptions);
    out.Wkt = raw != nullptr ? raw : key;
    CPLFree(raw);
    if (const char* name = srs.GetName()) out.Name = name;
    if (srs.IsGeographic()) {
        const double radians = srs.GetAngularUnits(nullptr);
        out.MapUnits =
            std::abs(radians - std::numbers::pi / 180.0) < 1e-12 ? Units::DecimalDegrees : Units::Unknown;
        out.MetersPerUnit = 0.0;
    } else if (srs.IsProjected() || srs.IsLocal()) {
        out.MetersPerUnit = srs.GetLinearUnits(nullptr);
        out.MapUnits = UnitsOfLength(out.MetersPerUnit);
    }
    std::lock_guard lock(mutex);
    cache.emplace(key, out);
    seen.emplace_back(srs, out);
    return out;
}

std::unique_ptr<OGRSpatialReference> ToOgr(const SpatialReference& srs) {
    if (srs.IsEmpty()) return nullptr;
    auto out = std::make_unique<OGRSpatialReference>();
    if (out->importFromWkt(srs.Wkt.c_str()) != OGRERR_NONE)
        Raise(err::InvalidArg, kSource,
              fmt::format("not a coordinate reference system GDAL understands: {}", srs.Wkt));
    UseGisAxisOrder(*out);
    return out;
}

// ---------------------------------------------------------------------------
// Geometry.

enum class ShapeKind { Empty, Point, MultiPoint, Line, Unsupported };

struct ReadShape {
    ShapeKind kind = ShapeKind::Empty;
    Geometry geometry;
};

Path ReadPath(const OGRSimpleCurve& curve) {
    Path path(static_cast<size_t>(curve.getNumPoints()));
    if (!path.empty()) curve.getPoints(&path[0].X, sizeof(Point), &path[0].Y, sizeof(Point));
    return path;
}

ReadShape ReadGeometry(const OGRGeometry* g) {
    if (g == nullptr || g->IsEmpty()) return {};
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint: {
            const OGRPoint* p = g->toPoint();
            return {ShapeKind::Point, Point{p->getX(), p->getY()}};
        }
        case wkbMultiPoint: {
            Multipoint mp;
            for (const OGRPoint* p : *g->toMultiPoint())
                if (!p->IsEmpty()) mp.AddPoint({p->getX(), p->getY()});
            return {ShapeKind::MultiPoint, std::move(mp)};
        }
        case wkbLineString:
            return {ShapeKind::Line, Polyline(ReadPath(*g->toLineString()))};
        case wkbMultiLineString: {
            std::vector<Path> parts;
            for (const OGRLineString* line : *g->toMultiLineString())
                if (line->getNumPoints() > 0) parts.push_back(ReadPath(*line));
            return {ShapeKind::Line, Polyline(std::move(parts))};
        }
        default:
            return {ShapeKind::Unsupported, {}};
    }
}

// The shape as the class holds it; nothing when it does not fit the class.
std::optional<Geometry> FitShape(ReadShape shape, ShapeType type) {
    switch (shape.kind) {
        case ShapeKind::Empty:
            return Geometry{};
        case ShapeKind::Point:
            if (type == ShapeType::Point) return std::move(shape.geometry);
            if (type == ShapeType::Multipoint) return Geometry{Multipoint({std::get<Point>(shape.geometry)})};
            break;
        case ShapeKind::MultiPoint: {
            const auto& mp = std::get<Multipoint>(shape.geometry);
            if (type == ShapeType::Multipoint) return std::move(shape.geometry);
            if (type == ShapeType::Point && mp.PointCount() == 1) return Geometry{mp.GetPoint(0)};
            break;
        }
        case ShapeKind::Line:
            if (type == ShapeType::Polyline) return std::move(shape.geometry);
            break;
        case ShapeKind::Unsupported:
            break;
    }
    return std::nullopt;
}

const char* KindName(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::Empty:
            return "empty";
        case ShapeKind::Point:
            return "point";
        case ShapeKind::MultiPoint:
            return "multipoint";
        case ShapeKind::Line:
            return "line";
        case ShapeKind::Unsupported:
            break;
    }
    return "unsupported (not a point or a line)";
}

// nullptr for an empty geometry. A single-part polyline is written as a
// LineString unless the layer holds MultiLineStrings.
std::unique_ptr<OGRGeometry> ToOgr(const Geometry& g, OGRwkbGeometryType layerType) {
    std::unique_ptr<OGRGeometry> out;
    if (const auto* p = std::get_if<Point>(&g)) {
        out = std::make_unique<OGRPoint>(p->X, p->Y);
    } else if (const auto* mp = std::get_if<Multipoint>(&g)) {
        auto multi = std::make_unique<OGRMultiPoint>();
        for (const Point& q : mp->Points()) multi->addGeometryDirectly(new OGRPoint(q.X, q.Y));
        out = std::move(multi);
    } else if (const auto* line = std::get_if<Polyline>(&g)) {
        auto toLine = [](const Path& path) {
            auto ls = std::make_unique<OGRLineString>();
            ls->setNumPoints(static_cast<int>(path.size()), FALSE);
            for (size_t i = 0; i < path.size(); ++i) ls->setPoint(static_cast<int>(i), path[i].X, path[i].Y);
            return ls;
        };
        if (line->IsEmpty()) return nullptr;
        if (line->PartCount() == 1 && wkbFlatten(layerType) != wkbMultiLineString) {
            out = toLine(line->PartPath(0));
        } else {
            auto multi = std::make_unique<OGRMultiLineString>();
            for (const Path& path : line->Parts()) multi->addGeometryDirectly(toLine(path).release());
            out = std::move(multi);
        }
    } else if (std::holds_alternative<Envelope>(g)) {
        Raise(err::WrongGeometryType, kSource, "an envelope cannot be stored as a feature's shape");
    } else {
        return nullptr;
    }
    if (wkbHasZ(layerType)) out->set3D(TRUE);
    if (wkbHasM(layerType)) out->setMeasured(TRUE);
    return out;
}

OGRwkbGeometryType LayerTypeOf(const FeatureClass& cls) {
    switch (cls.GetShapeType()) {
        case ShapeType::Point:
            return wkbPoint;
        case ShapeType::Multipoint:
            return wkbMultiPoint;
        case ShapeType::Polyline: {
            const int shapePos = cls.FindField(cls.ShapeFieldName());
            for (const auto& [id, row] : cls.Rows()) {
                const Value& v = row.Values[static_cast<size_t>(shapePos)];
                if (v.IsGeometry()) {
                    const auto* line = std::get_if<Polyline>(&v.AsGeometry());
                    if (line != nullptr && line->PartCount() > 1) return wkbMultiLineString;
                }
            }
            return wkbLineString;
        }
        case ShapeType::Null:
            break;
    }
    return wkbNone;
}

// ---------------------------------------------------------------------------
// Fields and values.

std::optional<ShapeType> ShapeTypeOf(OGRwkbGeometryType type) {
    switch (wkbFlatten(type)) {
        case wkbPoint:
            return ShapeType::Point;
        case wkbMultiPoint:
            return ShapeType::Multipoint;
        case wkbLineString:
        case wkbMultiLineString:
            return ShapeType::Polyline;
        case wkbNone:
            return ShapeType::Null;
        default:
            return std::nullopt;  // wkbUnknown and the rest: decided by the caller
    }
}

bool IsUnknownType(OGRwkbGeometryType type) {
    return wkbFlatten(type) == wkbUnknown || wkbFlatten(type) == wkbGeometryCollection;
}

FieldType HostType(OGRFieldType type) {
    switch (type) {
        case OFTInteger:
        case OFTInteger64:
            return FieldType::Integer;  // 64-bit: Double when a value needs it
        case OFTReal:
            return FieldType::Double;
        default:
            return FieldType::String;
    }
}

std::unique_ptr<OGRFieldDefn> OgrField(const Field& field) {
    OGRFieldType type = OFTString;
    switch (field.Type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
            type = OFTInteger;
            break;
        case FieldType::Single:
        case FieldType::Double:
            type = OFTReal;
            break;
        case FieldType::Date:
            type = OFTDate;
            break;
        default:
            type = OFTString;
            break;
    }
    auto defn = std::make_unique<OGRFieldDefn>(field.Name.c_str(), type);
    if (type == OFTString && field.Length > 0) defn->SetWidth(field.Length);
    return defn;
}

Value ReadValue(const OGRFeature& f, int index, FieldType type) {
    if (!f.IsFieldSetAndNotNull(index)) return {};
    switch (type) {
        case FieldType::SmallInteger:
        case FieldType::Integer: {
            const GIntBig v = f.GetFieldAsInteger64(index);
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                return Value(static_cast<int32_t>(v));
            return Value(static_cast<double>(v));
        }
        case FieldType::Single:
        case FieldType::Double:
            return Value(f.GetFieldAsDouble(index));
        default:
            return Value(std::string(f.GetFieldAsString(index)));
    }
}

void WriteValue(OGRFeature& f, int index, const Value& v) {
    if (v.IsNull() || v.IsGeometry())
        f.SetFieldNull(index);
    else if (v.IsInteger())
        f.SetField(index, static_cast<int>(v.ToInt32()));
    else if (v.IsDouble())
        f.SetField(index, v.ToDouble());
    else
        f.SetField(index, v.ToString().c_str());
}

Value OidValue(OID id) {
    if (id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max())
        return Value(static_cast<int32_t>(id));
    return Value(static_cast<double>(id));
}

// How a class's fields sit in one OGR layer.
struct LayerFields {
    struct Link {
        int pos;    // field position in the class
        int index;  // field index in the layer
        FieldType type;
    };
    std::vector<Link> links;
    int shapePos = -1;
    bool hasGeometry = false;
    OGRwkbGeometryType geomType = wkbNone;
    ShapeType shapeType = ShapeType::Null;
    const class ZmSource* zm = nullptr;  // the layer's Z and M, when it has them
};

// The Z and M values of a layer's shapes as the file holds them. The host's
// shapes carry X and Y only; a shape written back takes, at each vertex, the
// Z and M of the file's shape there: the feature's own shape first, any
// shape of the layer for a new feature (the pieces of a cut), interpolated
// along the segment a new vertex lies on.
class ZmSource {
public:
    explicit ZmSource(OGRLayer& layer) {
        layer.ResetReading();
        for (auto& f : layer) {
            const OGRGeometry* g = f->GetGeometryRef();
            if (g == nullptr) continue;
            std::vector<Part>& parts = m_parts[f->GetFID()];
            AddParts(*g, parts);
            for (size_t p = 0; p < parts.size(); ++p)
                for (size_t i = 0; i < parts[p].size(); ++i) {
                    const Vertex& a = parts[p][i];
                    const Vertex& b = parts[p][i + 1 < parts[p].size() ? i + 1 : i];
                    const Box box(Point{std::min(a.x, b.x), std::min(a.y, b.y)},
                                  Point{std::max(a.x, b.x), std::max(a.y, b.y)});
                    m_segments.push_back({a, b});
                    m_index.insert({box, m_segments.size() - 1});
                }
        }
        layer.ResetReading();
    }

    // Z and M into every vertex of g (a point or lines); fid: the feature's
    // id in the file, when it had one.
    void Fill(OGRGeometry& g, std::optional<GIntBig> fid) const {
        const std::vector<Part>* own = nullptr;
        if (fid)
            if (auto it = m_parts.find(*fid); it != m_parts.end()) own = &it->second;
        const auto fill = [&](double x, double y, const auto& set) {
            Vertex v{x, y, 0.0, 0.0};
            if (!(own && Nearest(*own, v)) && !NearestAnywhere(v) && own && !own->empty() && own->front().size() == 1)
                v = own->front().front();  // a point that moved keeps its height
            set(v.z, v.m);
        };
        const OGRwkbGeometryType type = wkbFlatten(g.getGeometryType());
        if (type == wkbPoint) {
            auto* p = g.toPoint();
            fill(p->getX(), p->getY(), [&](double z, double m) {
                if (p->Is3D()) p->setZ(z);
                if (p->IsMeasured()) p->setM(m);
            });
            return;
        }
        const auto line = [&](OGRSimpleCurve& c) {
            for (int i = 0; i < c.getNumPoints(); ++i)
                fill(c.getX(i), c.getY(i), [&](double z, double m) {
                    if (c.Is3D()) c.setZ(i, z);
                    if (c.IsMeasured()) c.setM(i, m);
                });
        };
        if (type == wkbLineString) line(*g.toLineString());
        if (type == wkbMultiLineString)
            for (OGRLineString* part : *g.toMultiLineString()) line(*part);
        if (type == wkbMultiPoint)
            for (OGRPoint* p : *g.toMultiPoint())
                fill(p->getX(), p->getY(), [&](double z, double m) {
                    if (p->Is3D()) p->setZ(z);
                    if (p->IsMeasured()) p->setM(m);
                });
    }

private:
    struct Vertex {
        double x, y, z, m;
    };
    using Part = std::vector<Vertex>;
    using Box = boost::geometry::model::box<Point>;
    struct Segment {
        Vertex a, b;
    };

    static void AddParts(const OGRGeometry& g, std::vector<Part>& parts) {
        const auto vertex = [](const OGRPoint& p) { return Vertex{p.getX(), p.getY(), p.getZ(), p.getM()}; };
        switch (wkbFlatten(g.getGeometryType())) {
            case wkbPoint:
                parts.push_back({vertex(*g.toPoint())});
                break;
            case wkbMultiPoint:
                for (const OGRPoint* p : *g.toMultiPoint()) parts.push_back({vertex(*p)});
                break;
            case wkbLineString:
            case wkbMultiLineString: {
                const auto add = [&](const OGRLineString& c) {
                    Part part;
                    OGRPoint p;
                    for (int i = 0; i < c.getNumPoints(); ++i) {
                        c.getPoint(i, &p);
                        part.push_back(vertex(p));
                    }
                    if (!part.empty()) parts.push_back(std::move(part));
                };
                if (wkbFlatten(g.getGeometryType()) == wkbLineString)
                    add(*g.toLineString());
                else
                    for (const OGRLineString* c : *g.toMultiLineString()) add(*c);
                break;
            }
            default:
                break;
        }
    }

    // How far a vertex may lie off a segment and still be on it.
    static double Tolerance(const Vertex& v) { return 1e-6 + 1e-9 * std::max(std::abs(v.x), std::abs(v.y)); }

    // Z and M at v along the segment, and the distance of v from it.
    static double Along(const Segment& s, Vertex& v) {
        const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0.0 ? ((v.x - s.a.x) * dx + (v.y - s.a.y) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        v.z = s.a.z + t * (s.b.z - s.a.z);
        v.m = s.a.m + t * (s.b.m - s.a.m);
        return std::hypot(s.a.x + t * dx - v.x, s.a.y + t * dy - v.y);
    }

    static bool Nearest(const std::vector<Part>& parts, Vertex& v) {
        double best = Tolerance(v);
        bool found = false;
        for (const Part& part : parts)
            for (size_t i = 0; i < part.size(); ++i) {
                Vertex probe = v;
                const double d = Along({part[i], part[i + 1 < part.size() ? i + 1 : i]}, probe);
                if (d <= best) {
                    best = d;
                    v = probe;
                    found = true;
                    if (d == 0.0) return true;
                }
            }
        return found;
    }

    bool NearestAnywhere(Vertex& v) const {
        const double tol = Tolerance(v);
        const Box around(Point{v.x - tol, v.y - tol}, Point{v.x + tol, v.y + tol});
        double best = tol;
        bool found = false;
        for (auto it = m_index.qbegin(boost::geometry::index::intersects(around)); it != m_index.qend(); ++it) {
            Vertex probe = v;
            const double d = Along(m_segments[it->second], probe);
            if (d <= best) {
                best = d;
                v = probe;
                found = true;
            }
        }
        return found;
    }

    std::unordered_map<GIntBig, std::vector<Part>> m_parts;
    std::vector<Segment> m_segments;
    boost::geometry::index::rtree<std::pair<Box, size_t>, boost::geometry::index::quadratic<16>> m_index;
};

LayerFields LinkFields(const FeatureClass& cls, OGRLayer& layer, const std::string& path) {
    LayerFields out;
    OGRFeatureDefn* defn = layer.GetLayerDefn();
    const Fields& fields = cls.GetFields();
    for (int pos = 0; pos < fields.FieldCount(); ++pos) {
        const Field& field = fields.GetField(pos);
        if (field.Type == FieldType::OID) continue;
        if (field.Type == FieldType::Geometry) {
            out.shapePos = pos;
            continue;
        }
        const int index = defn->GetFieldIndex(field.Name.c_str());
        if (index < 0)
            Fail(err::SaveFailed, path, fmt::format("layer {} has no field {}", layer.GetName(), field.Name));
        out.links.push_back({pos, index, field.Type});
    }
    out.hasGeometry = defn->GetGeomFieldCount() > 0;
    out.geomType = layer.GetGeomType();
    out.shapeType = cls.GetShapeType();
    return out;
}

const Geometry& EmptyGeometry() {
    static const Geometry empty;
    return empty;
}

// What ApplyRow wrote.
struct Applied {
    bool any = false;
    bool shape = false;
    // The shape's extent is not what it was (a reversed line keeps its
    // extent): the spatial index must learn of it.
    bool extent = false;
};

// Whether two shapes take the same entry in a spatial index: both empty, or
// the same extent.
bool SameExtent(const OGRGeometry* a, const OGRGeometry* b) {
    const bool emptyA = a == nullptr || a->IsEmpty();
    const bool emptyB = b == nullptr || b->IsEmpty();
    if (emptyA || emptyB) return emptyA == emptyB;
    OGREnvelope ea, eb;
    a->getEnvelope(&ea);
    b->getEnvelope(&eb);
    return ea.MinX == eb.MinX && ea.MaxX == eb.MaxX && ea.MinY == eb.MinY && ea.MaxY == eb.MaxY;
}

// Writes a stored row into an OGR feature. With onlyChanges, what already
// reads the same is left as it is (so Z values, dates and the like of
// unchanged values survive).
Applied ApplyRow(OGRFeature& f, const Row& row, const LayerFields& lf, bool onlyChanges) {
    Applied applied;
    for (const auto& link : lf.links) {
        const Value& v = row.Values[static_cast<size_t>(link.pos)];
        if (onlyChanges && ReadValue(f, link.index, link.type) == v) continue;
        WriteValue(f, link.index, v);
        applied.any = true;
    }
    if (lf.hasGeometry && lf.shapePos >= 0) {
        const Value& v = row.Values[static_cast<size_t>(lf.shapePos)];
        const Geometry& shape = v.IsGeometry() ? v.AsGeometry() : EmptyGeometry();
        if (onlyChanges) {
            const auto current = FitShape(ReadGeometry(f.GetGeometryRef()), lf.shapeType);
            if (current && *current == shape) return applied;
        }
        std::unique_ptr<OGRGeometry> g = ToOgr(shape, lf.geomType);
        if (g && lf.zm != nullptr)
            lf.zm->Fill(*g, f.GetFID() != OGRNullFID ? std::optional<GIntBig>(f.GetFID()) : std::nullopt);
        applied.extent = !onlyChanges || !SameExtent(f.GetGeometryRef(), g.get());
        f.SetGeometryDirectly(g.release());
        applied.any = applied.shape = true;
    }
    return applied;
}

// --- saving many rows of a GeoPackage table ----------------------------------
//
// GeoPackage keeps a table's spatial index (an SQLite R*Tree) current through
// triggers: one delete and one insert in the index for every row whose
// geometry column is written, changed or not. GDAL writes every column of a
// row it updates and prepares a statement for every row it deletes. For a
// save of many rows these cost several times the rows' own writes, so such a
// save suspends the index triggers inside its transaction, deletes rows in a
// few statements, notes the rows whose extent changed, brings the index up to
// date in a few statements (or builds it anew when most rows changed) and
// puts the very same triggers back, all before the commit: a failure anywhere
// rolls everything back, triggers included.

// An SQL identifier or text literal of a name that comes from the file.
std::string SqlName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
std::string SqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class BulkSave {
public:
    // From this many changed rows on, a save of a table goes this way.
    static constexpr size_t kRows = 256;

    BulkSave(GDALDataset& ds, OGRLayer& layer, const std::string& path)
        : m_ds(ds), m_db(static_cast<sqlite3*>(ds.GetInternalHandle("SQLITE_HANDLE"))), m_path(path),
          m_table(layer.GetName()), m_geometry(layer.GetGeometryColumn()), m_fid(layer.GetFIDColumn()) {
        if (m_fid.empty()) return;
        m_active = true;
        if (m_geometry.empty()) return;
        m_rtree = "rtree_" + m_table + "_" + m_geometry;
        const auto tables = Query(fmt::format("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = {}",
                                              SqlText(m_rtree)));
        if (tables.size() != 1 || tables.front().second.empty()) return;
        m_createIndex = tables.front().second;
        // Its triggers: named after the index, on the table.
        m_triggers = Query(fmt::format(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = {} AND "
            "substr(name, 1, {}) = {} ORDER BY name",
            SqlText(m_table), m_rtree.size() + 1, SqlText(m_rtree + "_")));
        for (const auto& [name, sql] : m_triggers) Execute("DROP TRIGGER " + SqlName(name));
        m_indexed = true;
    }
    BulkSave(const BulkSave&) = delete;
    BulkSave& operator=(const BulkSave&) = delete;

    // Whether the table can be saved this way (it has a row id column).
    [[nodiscard]] bool Active() const { return m_active; }
    // The row's shape is new, emptied or has another extent.
    void Changed(GIntBig fid) { m_changed.push_back(fid); }
    // These rows go, now, before the save writes any other row (ids the
    // table does not have are passed over).
    void Delete(std::vector<GIntBig> fids) {
        std::sort(fids.begin(), fids.end());
        fids.erase(std::unique(fids.begin(), fids.end()), fids.end());
        m_deleted.insert(m_deleted.end(), fids.begin(), fids.end());
        if (fids.empty() || EmptyTable(fids)) return;
        for (size_t i = 0; i < fids.size(); i += kChunk)
            Execute(fmt::format("DELETE FROM {} WHERE {} IN ({})", SqlName(m_table), SqlName(m_fid),
                                IdList(fids, i)));
    }

    // The largest row id the table holds (0 when it is empty); nothing when
    // it cannot be told.
    [[nodiscard]] std::optional<GIntBig> LargestId() {
        if (m_db == nullptr) return std::nullopt;
        const auto rows =
            SqliteRows(fmt::format("SELECT ifnull(max({}), 0) FROM {}", SqlName(m_fid), SqlName(m_table)));
        if (rows.size() != 1 || rows[0].size() != 1 || rows[0][0].empty()) return std::nullopt;
        return std::stoll(rows[0][0]);
    }

    // Brings the index up to date and restores the triggers. cls: the
    // table's rows after the save, its shape at shapePos.
    void Finish(const FeatureClass& cls, int shapePos) {
        if (!m_indexed) return;
        const std::string from = fmt::format("SELECT {0}, ST_MinX({1}), ST_MaxX({1}), ST_MinY({1}), ST_MaxY({1}) "
                                             "FROM {2} WHERE {1} NOT NULL AND NOT ST_IsEmpty({1})",
                                             SqlName(m_fid), SqlName(m_geometry), SqlName(m_table));
        const size_t changes = m_changed.size() + m_deleted.size();
        const size_t rows = cls.Rows().size();
        if (changes * 4 >= rows && Pack(cls, shapePos)) {
            // Many rows changed: the index written anew in one piece.
        } else if (changes * 2 >= rows) {
            // Most rows changed: the index made anew, as when the table was created.
            Execute("DROP TABLE " + SqlName(m_rtree));
            Execute(m_createIndex);
            Execute("INSERT INTO " + SqlName(m_rtree) + " " + from);
        } else {
            m_changed.insert(m_changed.end(), m_deleted.begin(), m_deleted.end());
            std::sort(m_changed.begin(), m_changed.end());
            for (size_t i = 0; i < m_changed.size(); i += kChunk) {
                const std::string ids = IdList(m_changed, i);
                Execute(fmt::format("DELETE FROM {} WHERE id IN ({})", SqlName(m_rtree), ids));
                Execute(fmt::format("INSERT INTO {} {} AND {} IN ({})", SqlName(m_rtree), from, SqlName(m_fid), ids));
            }
        }
        for (const auto& [name, sql] : m_triggers) Execute(sql);
        m_indexed = false;
    }

private:
    static constexpr size_t kChunk = 20000;  // ids per statement

    // When the rows that go (sorted) are every row of the table, empties it
    // in one step: SQLite then drops the table's pages instead of deleting
    // row by row, if no trigger is on the table. Besides the index triggers
    // (suspended already) that leaves GDAL's two that keep the row count,
    // which GDAL itself drops at its first insert: they are left out for the
    // moment and the count is set as they would have set it. False, having
    // done nothing, when some row stays or another trigger is on the table.
    bool EmptyTable(const std::vector<GIntBig>& fids) {
        if (m_db == nullptr) return false;
        // All go when the table's ids fill [min, max] and all of those go.
        const auto rows = SqliteRows(
            fmt::format("SELECT count(*), min({0}), max({0}) FROM {1}", SqlName(m_fid), SqlName(m_table)));
        if (rows.size() != 1 || rows[0].size() != 3 || rows[0][0].empty() || rows[0][1].empty()) return false;
        const long long count = std::stoll(rows[0][0]), low = std::stoll(rows[0][1]), high = std::stoll(rows[0][2]);
        if (count == 0 || high - low + 1 != count) return false;
        const auto from = std::lower_bound(fids.begin(), fids.end(), low);
        const auto to = std::upper_bound(fids.begin(), fids.end(), high);
        if (to - from != count) return false;
        const auto triggers = SqliteRows(fmt::format(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = {}", SqlText(m_table)));
        const std::set<std::string> counting{"trigger_insert_feature_count_" + m_table,
                                             "trigger_delete_feature_count_" + m_table};
        for (const auto& t : triggers)
            if (t.size() != 2 || counting.count(t[0]) == 0) return false;
        for (const auto& t : triggers) SqliteExecute("DROP TRIGGER " + SqlName(t[0]));
        // Through GDAL, which then forgets the row count it keeps.
        Execute("DELETE FROM " + SqlName(m_table));
        if (!triggers.empty()) {
            SqliteExecute(fmt::format("UPDATE gpkg_ogr_contents SET feature_count = feature_count - {} WHERE "
                                      "lower(table_name) = lower({}) AND feature_count IS NOT NULL",
                                      count, SqlText(m_table)));
            for (const auto& t : triggers) SqliteExecute(t[1]);
        }
        return true;
    }
    // Statements on GDAL's own connection, inside its transaction, that GDAL
    // need not know of.
    void SqliteExecute(const std::string& sql) {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(err::SaveFailed, m_path, "cannot write layer " + m_table + ": " + sqlite3_errmsg(m_db));
    }
    std::vector<std::vector<std::string>> SqliteRows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            Fail(err::SaveFailed, m_path, "cannot read layer " + m_table + ": " + sqlite3_errmsg(m_db));
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string>& row = out.emplace_back();
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(statement);
        return out;
    }

    // The whole index packed from the shapes in memory (which are the rows'
    // shapes in the file: the row ids are the object ids here). False when
    // the index cannot be written so.
    bool Pack(const FeatureClass& cls, int shapePos) {
        if (m_db == nullptr || shapePos < 0) return false;
        std::vector<RtreeEntry> entries;
        entries.reserve(cls.Rows().size());
        for (const auto& [id, row] : cls.Rows()) {
            const Value& v = row.Values[static_cast<size_t>(shapePos)];
            if (!v.IsGeometry()) continue;
            const Envelope box = EnvelopeOf(v.AsGeometry());
            if (!box.IsEmpty()) entries.push_back({id, box});
        }
        try {
            return FillPackedRtree(m_db, m_rtree, std::move(entries)) == RtreeFill::Written;
        } catch (const std::exception& e) {
            Fail(err::SaveFailed, m_path, std::string("cannot write the spatial index of layer ") + m_table + ": " +
                                              e.what());
        }
    }

    static std::string IdList(const std::vector<GIntBig>& ids, size_t from) {
        std::string out;
        for (size_t j = from; j < std::min(ids.size(), from + kChunk); ++j)
            out += (j > from ? "," : "") + std::to_string(ids[j]);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> Query(const std::string& sql) {
        std::vector<std::pair<std::string, std::string>> out;
        OGRLayer* result = m_ds.ExecuteSQL(sql.c_str(), nullptr, nullptr);
        if (result == nullptr) Fail(err::SaveFailed, m_path, "cannot read the schema of layer " + m_table);
        for (auto& f : *result) {
            const int n = f->GetFieldCount();
            out.emplace_back(n > 1 ? f->GetFieldAsString(0) : "", f->GetFieldAsString(n - 1));
        }
        m_ds.ReleaseResultSet(result);
        return out;
    }
    void Execute(const std::string& sql) {
        ErrorScope errors;
        OGRLayer* result = m_ds.ExecuteSQL(sql.c_str(), nullptr, nullptr);
        if (result != nullptr) m_ds.ReleaseResultSet(result);
        if (errors.Failed()) Fail(err::SaveFailed, m_path, errors.With("cannot write layer " + m_table));
    }

    GDALDataset& m_ds;
    sqlite3* m_db;  // GDAL's own connection to the file, when it tells it
    const std::string& m_path;
    std::string m_table, m_geometry, m_fid, m_rtree, m_createIndex;
    std::vector<std::pair<std::string, std::string>> m_triggers;  // name, sql
    std::vector<GIntBig> m_changed, m_deleted;
    bool m_active = false;
    bool m_indexed = false;  // the index triggers are suspended
};

// The vector driver whose files end in .shp, found by its metadata.
const std::string& ShapefileDriverName() {
    static const std::string name = [] {
        EnsureGdal();
        GDALDriverManager* manager = GetGDALDriverManager();
        for (int i = 0; i < manager->GetDriverCount(); ++i) {
            GDALDriver* d = manager->GetDriver(i);
            const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
            if (ext != nullptr && EQUAL(ext, "shp") && d->GetMetadataItem(GDAL_DCAP_VECTOR) != nullptr)
                return std::string(d->GetDescription());
        }
        return std::string();
    }();
    return name;
}

bool IsShapefileDriver(const std::string& driver) { return !driver.empty() && driver == ShapefileDriverName(); }

void CheckShapefileNames(const FeatureClass& cls, const std::string& path, int32_t number) {
    for (const Field& field : cls.GetFields().All()) {
        if (field.Type == FieldType::OID || field.Type == FieldType::Geometry) continue;
        if (field.Name.size() > kShapefileFieldNameMax)
            Fail(number, path,
                 fmt::format("field name \"{}\" is longer than the {} characters a Shapefile allows",
                             field.Name, kShapefileFieldNameMax));
    }
}

// A new layer holding every feature of the class.
void CreateLayerFrom(GDALDataset& ds, const FeatureClass& cls, const std::string& layerName,
                     const std::string& path, int32_t number) {
    CPLStringList options;
    const std::string driver = ds.GetDriverName();
    if (driver == "GPKG") {
        options.SetNameValue("FID", cls.OIDFieldName().c_str());
        options.SetNameValue("GEOMETRY_NAME", cls.ShapeFieldName().c_str());
    } else if (IsShapefileDriver(driver)) {
        options.SetNameValue("ENCODING", "UTF-8");
    }
    const auto srs = ToOgr(cls.GetSpatialReference());
    OGRLayer* layer = ds.CreateLayer(layerName.c_str(), srs.get(), LayerTypeOf(cls), options.List());
    if (layer == nullptr) Fail(number, path, fmt::format("cannot create layer {}", layerName));
    for (const Field& field : cls.GetFields().All()) {
        if (field.Type == FieldType::OID || field.Type == FieldType::Geometry) continue;
        if (layer->CreateField(OgrField(field).get()) != OGRERR_NONE)
            Fail(number, path, fmt::format("cannot create field {} in layer {}", field.Name, layerName));
    }
    const LayerFields lf = LinkFields(cls, *layer, path);
    for (const auto& [id, row] : cls.Rows()) {
        OGRFeature f(layer->GetLayerDefn());
        f.SetFID(id);
        ApplyRow(f, row, lf, false);
        if (layer->CreateFeature(&f) != OGRERR_NONE)
            Fail(number, path, fmt::format("cannot write feature {} of layer {}", id, layerName));
    }
    if (driver == "GPKG") WriteDataColumns(ds, layerName, cls.GetFields().All(), path);
}

std::string DriverForExtension(const fs::path& path) {
    const std::string ext = ToLower(path.extension().string());
    if (ext == ".gpkg") return "GPKG";
    if (ext == ".shp") return ShapefileDriverName();
    if (ext == ".geojson" || ext == ".json") return "GeoJSON";
    return {};
}

// Target name for a temp file: the original's stem, and the extension of an
// existing sidecar when it differs only in case (ROADS.SHX).
fs::path TargetFor(const fs::path& tmp, const std::string& tmpStem, const fs::path& original) {
    const std::string rest = tmp.filename().string().substr(tmpStem.size());  // ".shx", ".shp.xml", ...
    fs::path target = original.parent_path() / (original.stem().string() + rest);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(original.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name != target.filename().string() && EQUAL(name.c_str(), target.filename().string().c_str()))
            return entry.path();
    }
    return target;
}

// ---------------------------------------------------------------------------
// The store: writes pending changes back to the data source.

struct LayerLink {
    // The file's FID of each object id, when they differ (after a rewrite).
    std::unordered_map<OID, GIntBig> fidOf;
    bool identity = true;
    void Note(OID id, GIntBig fid) {
        fidOf[id] = fid;
        if (fid != id) identity = false;
    }
};

class GdalStore final : public IWorkspaceStore {
public:
    GdalStore(std::string path, std::string driver) : m_path(std::move(path)), m_driver(std::move(driver)) {}
    void Link(const std::string& layerName) { m_links[layerName] = LayerLink{}; }
    // The file as it was read: a rewrite refuses to replace it once another program has.
    void SetIdentity(std::optional<files::FileIdentity> id) { m_identity = std::move(id); }
    void Save(Workspace& ws) override;

private:
    // The fields of a rewritten layer: where the file's own go, and the links
    // of the class's.
    struct RewriteFields {
        std::vector<int> srcToDst;
        bool newFields = false;
        LayerFields lf;
    };
    // A Shapefile layer whose records are written after GDAL has closed it empty.
    struct LaterRecords {
        OGRLayer* src;
        const FeatureClass* cls;
        std::string layerName;
        std::string encoding;
        RewriteFields rf;
        OGRFeatureDefn* defn;  // a reference of its own
        ~LaterRecords() {
            if (defn != nullptr) defn->Release();
        }
        LaterRecords(OGRLayer* s, const FeatureClass* c, std::string n, std::string e, RewriteFields r,
                     OGRFeatureDefn* d)
            : src(s), cls(c), layerName(std::move(n)), encoding(std::move(e)), rf(std::move(r)), defn(d) {}
        LaterRecords(const LaterRecords&) = delete;
        LaterRecords& operator=(const LaterRecords&) = delete;
    };

    void SaveInTransaction(const std::vector<FeatureClass*>& dirty);
    void Rewrite(Workspace& ws);
    void WriteLayer(OGRLayer& src, GDALDataset& dst, const FeatureClass& cls, const std::string& layerName,
                    const std::string& extraOptions, LayerLink& newLink, std::optional<LaterRecords>* later);
    // Each feature of the rewritten layer, in the file's order, then the new ones.
    void WriteFeatures(OGRLayer& src, const FeatureClass& cls, OGRFeatureDefn& defn, const RewriteFields& rf,
                       const std::function<bool(OGRFeature&, OID)>& write);
    void WriteLaterRecords(LaterRecords& later, const fs::path& shp, LayerLink& newLink);
    // Each feature written into out by GDAL, its FID noted in newLink.
    [[nodiscard]] std::function<bool(OGRFeature&, OID)> CreateIn(OGRLayer& out, const std::string& layerName,
                                                                LayerLink& newLink) const;

    std::string m_path;
    std::string m_driver;
    std::map<std::string, LayerLink> m_links;
    std::optional<files::FileIdentity> m_identity;
};

void GdalStore::Save(Workspace& ws) {
    std::vector<FeatureClass*> dirty;
    for (int i = 0; i < ws.ClassCount(); ++i) {
        FeatureClass& cls = *ws.Class(i);
        // A class the file does not have yet is written whole.
        if (!cls.TouchedIds().empty() || !cls.SchemaChanges().empty() || m_links.count(cls.Name()) == 0)
            dirty.push_back(&cls);
    }
    if (dirty.empty()) return;
    try {
        RecoverSaves(m_path);
        if (m_driver == "GPKG" || m_driver == "SQLite")
            SaveInTransaction(dirty);
        else
            Rewrite(ws);
    } catch (const HostError& e) {
        if (e.Number == err::SaveFailed) throw;
        Fail(err::SaveFailed, m_path, e.Description);
    } catch (const std::exception& e) {
        Fail(err::SaveFailed, m_path, e.what());
    }
    for (int i = 0; i < ws.ClassCount(); ++i) ws.Class(i)->MarkSaved();
}

void GdalStore::SaveInTransaction(const std::vector<FeatureClass*>& dirty) {
    ErrorScope errors;
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(m_path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::SaveFailed, m_path, errors.With("cannot open it for writing"));
    if (ds->StartTransaction(FALSE) != OGRERR_NONE)
        Fail(err::SaveFailed, m_path, errors.With("cannot start a transaction"));
    std::vector<std::string> created;
    try {
        for (FeatureClass* cls : dirty) {
            OGRLayer* layer = ds->GetLayerByName(cls->Name().c_str());
            if (m_links.count(cls->Name()) == 0 || layer == nullptr) {
                if (layer != nullptr)
                    Fail(err::SaveFailed, m_path,
                         fmt::format("a layer named {} already exists", cls->Name()));
                CreateLayerFrom(*ds, *cls, cls->Name(), m_path, err::SaveFailed);
                created.push_back(cls->Name());
                continue;
            }
            for (const auto& change : cls->SchemaChanges()) {
                if (change.added) {
                    const auto defn = OgrField(change.field);
                    // Features already stored read 0 (or "") in a new field, as they do in memory.
                    if (change.field.IsNumeric())
                        defn->SetDefault("0");
                    else if (change.field.Type == FieldType::String)
                        defn->SetDefault("''");
                    if (layer->CreateField(defn.get()) != OGRERR_NONE)
                        Fail(err::SaveFailed, m_path, errors.With("cannot add field " + change.field.Name));
                } else {
                    const int index = layer->GetLayerDefn()->GetFieldIndex(change.field.Name.c_str());
                    if (index >= 0 && layer->DeleteField(index) != OGRERR_NONE)
                        Fail(err::SaveFailed, m_path,
                             errors.With("cannot delete field " + change.field.Name));
                }
            }
            // The fields added since the last save, as the class now defines them.
            std::vector<Field> described;
            std::set<std::string> seen;
            for (const auto& change : cls->SchemaChanges()) {
                const int pos = cls->FindField(change.field.Name);
                if (change.added && pos >= 0 && seen.insert(change.field.Name).second)
                    described.push_back(cls->GetFields().GetField(pos));
            }
            WriteDataColumns(*ds, cls->Name(), described, m_path);
            LayerFields lf = LinkFields(*cls, *layer, m_path);
            std::optional<ZmSource> zm;
            if (wkbHasZ(layer->GetGeomType()) || wkbHasM(layer->GetGeomType())) lf.zm = &zm.emplace(*layer);
            std::optional<BulkSave> bulk;
            if (cls->TouchedIds().size() >= BulkSave::kRows) {
                bulk.emplace(*ds, *layer, m_path);
                if (!bulk->Active()) bulk.reset();
            }
            if (bulk) {
                // The rows gone from memory leave the file first, which keeps
                // the table small while the rest is written.
                std::vector<GIntBig> gone;
                for (OID id : cls->TouchedIds())
                    if (cls->FindRow(id) == nullptr) gone.push_back(id);
                bulk->Delete(std::move(gone));
            }
            // Rows above the table's largest id are not in it: they are not
            // looked up (a new segment each, after the flow set-up).
            const std::optional<GIntBig> largest = bulk ? bulk->LargestId() : std::nullopt;
            for (OID id : cls->TouchedIds()) {
                const Row* row = cls->FindRow(id);
                OGRErr rc = OGRERR_NONE;
                if (row == nullptr) {
                    // Gone from memory: deleted from the file, if it is there.
                    if (bulk) continue;  // done above
                    rc = layer->DeleteFeature(id);
                    if (rc == OGRERR_NON_EXISTING_FEATURE) rc = OGRERR_NONE;
                    errors.Reset();
                } else if (OGRFeatureUniquePtr existing(!largest || id <= *largest ? layer->GetFeature(id) : nullptr);
                           existing) {
                    const Applied applied = ApplyRow(*existing, *row, lf, true);
                    if (applied.any) rc = layer->SetFeature(existing.get());
                    if (applied.extent && bulk) bulk->Changed(id);
                } else {
                    errors.Reset();  // a missing FID is reported as an error by some drivers
                    OGRFeature f(layer->GetLayerDefn());
                    f.SetFID(id);
                    ApplyRow(f, *row, lf, false);
                    rc = layer->CreateFeature(&f);
                    if (bulk) bulk->Changed(id);
                }
                if (rc != OGRERR_NONE)
                    Fail(err::SaveFailed, m_path,
                         errors.With(fmt::format("cannot write feature {} of layer {}", id, cls->Name())));
            }
            if (bulk) bulk->Finish(*cls, lf.shapePos);
        }
        if (ds->CommitTransaction() != OGRERR_NONE)
            Fail(err::SaveFailed, m_path, errors.With("cannot commit the changes"));
    } catch (...) {
        ds->RollbackTransaction();
        throw;
    }
    errors.Reset();
    ds.reset();
    if (errors.Failed()) Fail(err::SaveFailed, m_path, errors.With("closing the file failed"));
    for (const auto& name : created) Link(name);
}

void GdalStore::WriteLayer(OGRLayer& src, GDALDataset& dst, const FeatureClass& cls,
                           const std::string& layerName, const std::string& extraOptions,
                           LayerLink& newLink, std::optional<LaterRecords>* later) {
    CPLStringList options;
    if (!extraOptions.empty()) options.AddString(extraOptions.c_str());
    std::string encoding;
    if (IsShapefileDriver(m_driver)) {
        const char* source = src.GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE");
        encoding = source != nullptr ? source : "";
        options.SetNameValue("ENCODING", encoding.c_str());
    }
    OGRLayer* out =
        dst.CreateLayer(layerName.c_str(), src.GetSpatialRef(), src.GetGeomType(), options.List());
    if (out == nullptr) Fail(err::SaveFailed, m_path, "cannot create the new layer " + layerName);

    // The class's fields in its order: definitions of the file's own fields are
    // kept (width, precision, date types); added fields are made from the class.
    std::set<std::string> added;
    for (const auto& change : cls.SchemaChanges())
        if (change.added)
            added.insert(change.field.Name);
        else
            added.erase(change.field.Name);
    OGRFeatureDefn* srcDefn = src.GetLayerDefn();
    RewriteFields rf;
    rf.srcToDst.assign(static_cast<size_t>(srcDefn->GetFieldCount()), -1);
    for (const Field& field : cls.GetFields().All()) {
        if (field.Type == FieldType::OID || field.Type == FieldType::Geometry) continue;
        const int srcIndex = added.count(field.Name) ? -1 : srcDefn->GetFieldIndex(field.Name.c_str());
        const auto defn =
            srcIndex >= 0 ? std::make_unique<OGRFieldDefn>(srcDefn->GetFieldDefn(srcIndex)) : OgrField(field);
        if (srcIndex < 0) rf.newFields = true;
        if (out->CreateField(defn.get(), FALSE) != OGRERR_NONE)
            Fail(err::SaveFailed, m_path, "cannot create field " + field.Name);
        if (srcIndex >= 0) rf.srcToDst[static_cast<size_t>(srcIndex)] = out->GetLayerDefn()->GetFieldCount() - 1;
    }
    rf.lf = LinkFields(cls, *out, m_path);
    std::optional<ZmSource> zm;
    if (wkbHasZ(out->GetGeomType()) || wkbHasM(out->GetGeomType())) rf.lf.zm = &zm.emplace(src);

    // A Shapefile of flat shapes takes its records once GDAL has closed it empty.
    if (later != nullptr && !zm && extraOptions.empty()) {
        OGRFeatureDefn* defn = out->GetLayerDefn()->Clone();
        defn->Reference();
        later->emplace(&src, &cls, layerName, encoding, std::move(rf), defn);
        return;
    }
    WriteFeatures(src, cls, *out->GetLayerDefn(), rf, CreateIn(*out, layerName, newLink));
}

std::function<bool(OGRFeature&, OID)> GdalStore::CreateIn(OGRLayer& out, const std::string& layerName,
                                                          LayerLink& newLink) const {
    return [this, &out, layerName, &newLink](OGRFeature& f, OID id) {
        f.SetFID(id);
        if (out.CreateFeature(&f) != OGRERR_NONE)
            Fail(err::SaveFailed, m_path, fmt::format("cannot write feature {} of layer {}", id, layerName));
        newLink.Note(id, f.GetFID());
        return true;
    };
}

void GdalStore::WriteFeatures(OGRLayer& src, const FeatureClass& cls, OGRFeatureDefn& defn,
                              const RewriteFields& rf, const std::function<bool(OGRFeature&, OID)>& write) {
    const LayerLink& oldLink = m_links.at(cls.Name());
    std::unordered_map<GIntBig, OID> oidOf;
    if (!oldLink.identity)
        for (const auto& [id, fid] : oldLink.fidOf) oidOf.emplace(fid, id);

    std::unordered_set<OID> inFile;
    src.ResetReading();
    for (auto& srcFeature : src) {
        const GIntBig fid = srcFeature->GetFID();
        OID id = fid;
        if (!oldLink.identity) {
            auto it = oidOf.find(fid);
            if (it == oidOf.end()) continue;
            id = it->second;
        }
        inFile.insert(id);
        const Row* row = cls.FindRow(id);
        if (row == nullptr) continue;  // deleted
        OGRFeature f(&defn);
        f.SetFrom(srcFeature.get(), rf.srcToDst.data(), TRUE);
        f.SetFID(fid);  // the shape's Z and M are looked up by it
        if (rf.newFields || cls.TouchedIds().count(id) != 0) ApplyRow(f, *row, rf.lf, true);
        if (!write(f, id)) return;
    }
    for (const auto& [id, row] : cls.Rows()) {
        if (inFile.count(id) != 0) continue;
        OGRFeature f(&defn);
        ApplyRow(f, row, rf.lf, false);
        if (!write(f, id)) return;
    }
}

// Whether the rows of a class, written anew, give a Shapefile layer's new
// records without the file's features read back: its features have the ids
// they were read with (nothing was renumbered by an earlier rewrite), and every
// field is of a type whose values the rows hold exactly as read (whole numbers
// of 32 bits, reals, texts). (Z and M values would need the file's features;
// such layers are not written here.)
bool RowsStandForTheFile(const OGRFeatureDefn& defn, const LayerLink& link) {
    if (!link.identity) return false;
    for (int i = 0; i < defn.GetFieldCount(); ++i) {
        const OGRFieldType type = defn.GetFieldDefn(i)->GetType();
        if (type != OFTInteger && type != OFTReal && type != OFTString) return false;
    }
    return true;
}

std::atomic<bool> g_directRecords{true};
std::atomic<int> g_directLayers{0};

void GdalStore::WriteLaterRecords(LaterRecords& later, const fs::path& shp, LayerLink& newLink) {
    const bool utf8 = later.encoding.empty() || EQUAL(later.encoding.c_str(), "UTF-8") ||
                      EQUAL(later.encoding.c_str(), "UTF8");
    if (auto records = ShapefileRecords::Open(shp, *later.defn, utf8)) {
        bool refused = false;
        const auto add = [&](OGRFeature& f, OID id) {
            const GIntBig fid = records->Count();
            if (!records->Add(f)) {
                refused = true;
                return false;
            }
            newLink.Note(id, fid);
            return true;
        };
        if (RowsStandForTheFile(*later.defn, m_links.at(later.cls->Name()))) {
            // The rows in id order are the file's features in its order, then
            // the new ones; their values are what reading the file gave.
            for (const auto& [id, row] : later.cls->Rows()) {
                OGRFeature f(later.defn);
                ApplyRow(f, row, later.rf.lf, false);
                if (!add(f, id)) break;
            }
        } else {
            WriteFeatures(*later.src, *later.cls, *later.defn, later.rf, add);
        }
        if (!refused) {
            try {
                records->Finish();
            } catch (const std::exception& e) {
                Fail(err::SaveFailed, m_path, e.what());
            }
            ++g_directLayers;
            return;
        }
        records->Abandon();
        newLink = LayerLink{};
    }
    // What the records above do not take, GDAL writes: into the same empty
    // layer, with the encoding it was made with.
    ErrorScope errors;
    CPLStringList open;
    open.SetNameValue("ENCODING", later.encoding.c_str());
    GDALDatasetUniquePtr ds(GDALDataset::Open(shp.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR,
                                              nullptr, open.List()));
    OGRLayer* out = ds ? ds->GetLayer(0) : nullptr;
    if (out == nullptr) Fail(err::SaveFailed, m_path, errors.With("cannot open the new file beside it"));
    RewriteFields rf = later.rf;
    rf.lf = LinkFields(*later.cls, *out, m_path);
    WriteFeatures(*later.src, *later.cls, *out->GetLayerDefn(), rf, CreateIn(*out, later.layerName, newLink));
    errors.Reset();
    ds.reset();
    if (errors.Failed()) Fail(err::SaveFailed, m_path, errors.With("writing the new file failed"));
}

void GdalStore::Rewrite(Workspace& ws) {
    ErrorScope errors;
    const fs::path original = fs::path(m_path);
    if (IsShapefileDriver(m_driver))
        for (int i = 0; i < ws.ClassCount(); ++i) CheckShapefileNames(*ws.Class(i), m_path, err::SaveFailed);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(m_driver.c_str());
    if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
        Fail(err::SaveFailed, m_path, fmt::format("GDAL cannot write the {} format", m_driver));

    GDALDatasetUniquePtr src(GDALDataset::Open(m_path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!src) Fail(err::SaveFailed, m_path, errors.With("cannot read it"));
    for (int i = 0; i < ws.ClassCount(); ++i)
        if (src->GetLayerByName(ws.Class(i)->Name().c_str()) == nullptr)
            Fail(err::SaveFailed, m_path,
                 fmt::format("a {} file cannot take the new layer {}", m_driver, ws.Class(i)->Name()));

    TempFiles temp(original.parent_path(), TempStem(original));
    const fs::path tmpPath = temp.PathWith(original.extension().string());
    std::map<std::string, LayerLink> newLinks;
    std::optional<LaterRecords> later;
    LayerLink* laterLink = nullptr;
    {
        GDALDatasetUniquePtr dst(driver->Create(tmpPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!dst) Fail(err::SaveFailed, m_path, errors.With("cannot create a new file beside it"));
        const bool singleLayerFile = IsShapefileDriver(m_driver);
        std::string qixOption;
        if (singleLayerFile && fs::exists(fs::path(original).replace_extension(".qix")))
            qixOption = "SPATIAL_INDEX=YES";
        for (int i = 0; i < src->GetLayerCount(); ++i) {
            OGRLayer* layer = src->GetLayer(i);
            const std::string name = layer->GetName();
            const std::string outName = singleLayerFile ? temp.Stem() : name;
            FeatureClassPtr cls;
            for (int c = 0; c < ws.ClassCount(); ++c)
                if (ws.Class(c)->Name() == name) cls = ws.Class(c);
            if (cls == nullptr || m_links.count(name) == 0) {
                if (dst->CopyLayer(layer, outName.c_str()) == nullptr)
                    Fail(err::SaveFailed, m_path, errors.With("cannot copy layer " + name));
                continue;
            }
            WriteLayer(*layer, *dst, *cls, outName, qixOption, newLinks[name],
                       singleLayerFile && g_directRecords ? &later : nullptr);
            if (later) laterLink = &newLinks[name];
        }
        errors.Reset();
        dst.reset();
        if (errors.Failed()) Fail(err::SaveFailed, m_path, errors.With("writing the new file failed"));
        if (later) WriteLaterRecords(*later, tmpPath, *laterLink);
    }
    later.reset();
    src.reset();

    std::vector<std::pair<fs::path, fs::path>> moves;
    std::vector<fs::path> stale;
    for (const fs::path& tmp : temp.List()) {
        const fs::path target = TargetFor(tmp, temp.Stem(), original);
        // The .prj and .cpg stay byte for byte as they were (the layer kept their CRS and encoding).
        const std::string ext = tmp.extension().string();
        if (IsShapefileDriver(m_driver) && (EQUAL(ext.c_str(), ".prj") || EQUAL(ext.c_str(), ".cpg")) &&
            fs::exists(target))
            continue;
        moves.emplace_back(tmp, target);
    }
    if (IsShapefileDriver(m_driver)) {
        // Another program's spatial index would no longer match.
        for (const char* ext : {".sbn", ".sbx"}) stale.push_back(TargetFor(temp.PathWith(ext), temp.Stem(), original));
    }
    std::optional<std::pair<fs::path, files::FileIdentity>> expected;
    if (m_identity) expected.emplace(original, *m_identity);
    ReplaceFiles(moves, stale, expected);
    m_identity = files::RealFileSystem().Identify(original);
    for (auto& [name, link] : newLinks) m_links[name] = std::move(link);
}

// ---------------------------------------------------------------------------
// Loading.

struct OgrFieldInfo {
    Field field;
    bool wide = false;  // Integer64
};

std::string CheckedPath(const std::string& path) {
    std::error_code ec;
    RecoverSaves(fs::absolute(path, ec).lexically_normal());
    if (!fs::exists(path, ec)) Fail(err::FileError, path, "file not found");
    if (fs::is_directory(path, ec)) Fail(err::FileError, path, "is a folder, not a data file");
    return fs::absolute(path, ec).lexically_normal().string();
}

// The texts read from a layer: a text met again shares the value read first
// (a layer's attributes repeat: road classes, surfaces), up to a bound on the
// texts kept.
class TextPool {
public:
    Value Share(Value v) {
        const std::string text = v.ToString();
        if (text.size() > kLongest) return v;
        if (const auto it = m_texts.find(text); it != m_texts.end()) return it->second;
        if (m_texts.size() < kTexts) m_texts.emplace(text, v);
        return v;
    }

private:
    static constexpr size_t kTexts = 4096, kLongest = 64;
    std::unordered_map<std::string, Value> m_texts;
};

// The class for one layer, or nothing when the layer holds neither points nor
// lines (polygons, say).
FeatureClassPtr LoadLayer(OGRLayer& layer, const std::string& path, ErrorScope& errors) {
    const std::string name = layer.GetName();
    const OGRwkbGeometryType declared = layer.GetGeomType();
    std::optional<ShapeType> shapeType = ShapeTypeOf(declared);
    const bool unknownType = IsUnknownType(declared);
    if (!shapeType && !unknownType) return nullptr;

    OGRFeatureDefn* defn = layer.GetLayerDefn();
    const int fieldCount = defn->GetFieldCount();
    std::vector<OgrFieldInfo> fields;
    std::string oidName = layer.GetFIDColumn();
    for (int j = 0; j < fieldCount; ++j) {
        const OGRFieldDefn* fd = defn->GetFieldDefn(j);
        OgrFieldInfo info;
        info.field.Name = fd->GetNameRef();
        info.field.Type = HostType(fd->GetType());
        info.field.Length = fd->GetType() == OFTString ? fd->GetWidth() : 0;
        info.wide = fd->GetType() == OFTInteger64;
        if (info.field.Name == "Shape")
            Fail(err::FileError, path,
                 fmt::format("layer {} has an attribute named Shape, the name of its shape field", name));
        fields.push_back(std::move(info));
    }
    if (oidName.empty()) {
        oidName = "FID";
        for (const auto& info : fields)
            if (info.field.Name == oidName) oidName = "OBJECTID";
    }

    // Read every feature; geometries are fitted to the class type below.
    struct Pending {
        Row row;
        ReadShape shape;
    };
    std::vector<Pending> pending;
    const GIntBig expected = layer.GetFeatureCount(FALSE);
    if (expected > 0) pending.reserve(static_cast<size_t>(expected));
    std::vector<bool> needsDouble(fields.size(), false);
    std::set<ShapeKind> kinds;
    TextPool texts;
    errors.Reset();
    layer.ResetReading();
    GIntBig sequence = 0;
    for (auto& f : layer) {
        Pending p;
        p.row.Id = f->GetFID() != OGRNullFID ? f->GetFID() : sequence;
        ++sequence;
        std::vector<Value> values;
        values.reserve(fields.size() + 2);
        values.emplace_back(OidValue(p.row.Id));
        values.emplace_back();
        for (int j = 0; j < fieldCount; ++j) {
            Value v = ReadValue(*f, j, fields[static_cast<size_t>(j)].field.Type);
            if (v.IsDouble() && fields[static_cast<size_t>(j)].wide)
                needsDouble[static_cast<size_t>(j)] = true;
            if (v.IsString()) v = texts.Share(std::move(v));
            values.push_back(std::move(v));
        }
        p.row.Values = std::move(values);
        p.shape = ReadGeometry(f->GetGeometryRef());
        if (p.shape.kind != ShapeKind::Empty) kinds.insert(p.shape.kind);
        pending.push_back(std::move(p));
    }
    if (errors.Failed())
        Fail(err::FileError, path, errors.With(fmt::format("layer {} cannot be read", name)));
    // A damaged file can end the reading early without an error.
    if (expected >= 0 && static_cast<GIntBig>(pending.size()) != expected) {
        const GIntBig counted = layer.GetFeatureCount(TRUE);
        if (counted != static_cast<GIntBig>(pending.size()))
            Fail(err::FileError, path,
                 fmt::format("layer {} holds {} features, but only {} of them can be read: the file is damaged",
                             name, counted, pending.size()));
    }

    if (unknownType) {
        kinds.erase(ShapeKind::Empty);
        auto only = [&](std::initializer_list<ShapeKind> allowed) {
            return std::all_of(kinds.begin(), kinds.end(), [&](ShapeKind k) {
                return std::find(allowed.begin(), allowed.end(), k) != allowed.end();
            });
        };
        if (kinds.empty())
            shapeType = ShapeType::Null;
        else if (only({ShapeKind::Point}))
            shapeType = ShapeType::Point;
        else if (only({ShapeKind::Point, ShapeKind::MultiPoint}))
            shapeType = ShapeType::Multipoint;
        else if (only({ShapeKind::Line}))
            shapeType = ShapeType::Polyline;
        else
            Fail(err::WrongGeometryType, path,
                 fmt::format("layer {} mixes geometry types; it must hold only points or only lines", name));
    }

    auto cls = std::make_shared<FeatureClass>(name, *shapeType, oidName);
    for (size_t j = 0; j < fields.size(); ++j) {
        if (needsDouble[j]) fields[j].field.Type = FieldType::Double;
        cls->AddField(fields[j].field);
    }
    // Rows were read as the class lays them out: object id, shape, then the fields in layer order.

    bool sorted = true;
    for (size_t i = 1; i < pending.size(); ++i)
        if (pending[i].row.Id <= pending[i - 1].row.Id) sorted = false;
    if (!sorted) {
        std::sort(pending.begin(), pending.end(),
                  [](const Pending& a, const Pending& b) { return a.row.Id < b.row.Id; });
        for (size_t i = 1; i < pending.size(); ++i)
            if (pending[i].row.Id == pending[i - 1].row.Id)
                Fail(err::FileError, path,
                     fmt::format("layer {} has two features with id {}", name, pending[i].row.Id));
    }
    for (auto& p : pending) {
        const ShapeKind kind = p.shape.kind;
        auto shape = FitShape(std::move(p.shape), *shapeType);
        if (!shape)
            Fail(err::WrongGeometryType, path,
                 fmt::format("feature {} of layer {} has a {} geometry; the layer holds {}", p.row.Id, name,
                             KindName(kind), OGRGeometryTypeToName(declared)));
        for (size_t j = 0; j < fields.size(); ++j)
            if (needsDouble[j] && p.row.Values[j + 2].IsInteger())
                p.row.Values.Edit(j + 2) = Value(static_cast<double>(p.row.Values[j + 2].ToInt32()));
        if (!IsEmpty(*shape)) p.row.Values.Edit(1) = Value(std::move(*shape));
        cls->LoadRow(std::move(p.row));
    }
    cls->BuildIndexes();
    cls->SetNextId(cls->Rows().empty() ? 1 : cls->Rows().back().first + 1);
    cls->SetSpatialReference(ToHost(layer.GetSpatialRef()));
    return cls;
}

// A GeoPackage whose writer was killed keeps a hot journal beside it: the
// database itself is intact once SQLite has rolled the journal back, which
// needs a connection that may write. Read-only connections refuse to.
void RollBackHotJournal(const std::string& full, const std::string& path, ErrorScope& errors) {
    std::error_code ec;
    const fs::path journal = full + "-journal";
    if (!fs::exists(journal, ec) || fs::file_size(journal, ec) == 0 || ec) return;
    errors.Reset();
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(full.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE | GDAL_OF_VERBOSE_ERROR));
    if (ds && ds->GetLayerCount() > 0) (void)ds->GetLayer(0)->GetFeatureCount(TRUE);
    ds.reset();
    if (fs::exists(journal, ec) && fs::file_size(journal, ec) > 0 && !ec)
        Fail(err::FileError, path,
             errors.With(fmt::format("holds an unfinished transaction ({} is left from a program that was "
                                     "stopped); it is rolled back when the file is opened with write access",
                                     journal.filename().string())));
    errors.Reset();
}

// A Shapefile's .shx counts its shapes and its .dbf its records; when they
// differ the rows would be read against the wrong shapes, or some not at all.
void CheckShapefileParts(const std::string& full, const std::string& path) {
    const fs::path shp(full);
    if (!EqualsNoCase(shp.extension().string(), ".shp")) return;
    const auto sidecar = [&](const char* lower) {
        fs::path p = fs::path(shp).replace_extension(lower);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(shp.parent_path(), ec))
            if (EQUAL(entry.path().filename().c_str(), p.filename().c_str())) return entry.path();
        return p;
    };
    const fs::path shx = sidecar(".shx"), dbf = sidecar(".dbf");
    std::ifstream x(shx, std::ios::binary), d(dbf, std::ios::binary);
    if (!x || !d) return;  // GDAL says what is missing
    unsigned char xh[28] = {}, dh[8] = {};
    if (!x.read(reinterpret_cast<char*>(xh), sizeof xh) || !d.read(reinterpret_cast<char*>(dh), sizeof dh)) return;
    // .shx: big-endian file length in 16-bit words at byte 24; a 100-byte header, then 8 bytes a shape.
    const uint64_t words = (uint64_t{xh[24]} << 24) | (uint64_t{xh[25]} << 16) | (uint64_t{xh[26]} << 8) | xh[27];
    const uint64_t bytes = std::min<uint64_t>(words * 2, fs::file_size(shx));
    if (bytes < 100) return;
    const uint64_t shapes = (bytes - 100) / 8;
    // .dbf: little-endian record count at byte 4.
    const uint64_t records = uint64_t{dh[4]} | (uint64_t{dh[5]} << 8) | (uint64_t{dh[6]} << 16) | (uint64_t{dh[7]} << 24);
    if (shapes != records)
        Fail(err::FileError, path,
             fmt::format("the Shapefile is damaged: {} holds {} records, {} {} shapes; each shape needs its record "
                         "(is the .dbf from another file, or cut short?)",
                         dbf.filename().string(), records, shx.filename().string(), shapes));
}

bool HasSqliteCompanions(const std::string& full) {
    std::error_code ec;
    for (const char* suffix : {"-wal", "-journal"}) {
        const fs::path p = full + suffix;
        if (fs::exists(p, ec) && fs::file_size(p, ec) > 0 && !ec) return true;
    }
    return false;
}

// A copy of a database and its journal or log in a private folder, removed
// with the object.
class PrivateCopy {
public:
    PrivateCopy(const std::string& full, const std::string& path) {
        std::string templ = (fs::temp_directory_path() / "kestrune-read-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr)
            Fail(err::FileError, path, "cannot make a private copy to read it: " + std::string(std::strerror(errno)));
        m_dir = templ;
        m_path = (m_dir / fs::path(full).filename()).string();
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-journal"}) {
            const fs::path from = full + suffix;
            if (*suffix != '\0' && !fs::exists(from, ec)) continue;
            fs::copy_file(from, m_path + suffix, ec);
            if (ec) Fail(err::FileError, path, "cannot make a private copy to read it: " + ec.message());
        }
    }
    ~PrivateCopy() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    fs::path m_dir;
    std::string m_path;
};

bool ListedLayer(OGRLayer& layer) {
    // The styles a GIS keeps in the file are not data to choose.
    if (EQUAL(layer.GetName(), "layer_styles")) return false;
    return ShapeTypeOf(layer.GetGeomType()).has_value() || IsUnknownType(layer.GetGeomType());
}

}  // namespace

// ---------------------------------------------------------------------------

WorkspacePtr OpenWorkspace(const std::string& path, double xyTolerance, Access access) {
    ErrorScope errors;
    const std::string full = CheckedPath(path);
    const auto identity = files::RealFileSystem().Identify(full);
    CheckShapefileParts(full, path);
    // SQLite writes to a database with a journal or a write-ahead log beside
    // it whenever it is opened (and GDAL reopens such a file for writing when
    // it closes it); to leave the file as it is, read a private copy.
    std::optional<PrivateCopy> copy;
    if (access == Access::Reading && HasSqliteCompanions(full)) copy.emplace(full, path);
    const std::string opened = copy ? copy->Path() : full;
    RollBackHotJournal(opened, path, errors);
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(opened.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::FileError, path, errors.With("GDAL cannot open it as a vector data source"));
    const std::string driver = ds->GetDriverName();
    if (ds->GetLayerCount() == 0) Fail(err::FileError, path, "holds no layers");

    auto ws = std::make_shared<Workspace>(full, xyTolerance);
    auto store = std::make_shared<GdalStore>(full, driver);
    store->SetIdentity(identity);
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
        OGRLayer* layer = ds->GetLayer(i);
        FeatureClassPtr cls = LoadLayer(*layer, path, errors);
        if (cls == nullptr) continue;
        store->Link(cls->Name());
        ws->AddClass(cls);
        cls->MarkSaved();
    }
    if (ws->ClassCount() == 0) Fail(err::WrongGeometryType, path, "holds no point, multipoint or line layer");
    if (access == Access::Update) ws->SetStore(store);
    return ws;
}

bool AdoptCopy(Workspace& ws, const std::string& copyPath) {
    ErrorScope errors;
    const std::string full = CheckedPath(copyPath);
    if (HasSqliteCompanions(full) || HasSqliteCompanions(ws.PathName())) return false;
    GDALDriverH driver = GDALIdentifyDriverEx(full.c_str(), GDAL_OF_VECTOR, nullptr, nullptr);
    if (driver == nullptr) Fail(err::FileError, copyPath, errors.With("GDAL cannot open it as a vector data source"));
    auto store = std::make_shared<GdalStore>(full, GDALGetDriverShortName(driver));
    store->SetIdentity(files::RealFileSystem().Identify(full));
    for (int i = 0; i < ws.ClassCount(); ++i) store->Link(ws.Class(i)->Name());
    ws.SetPathName(full);
    ws.SetStore(store);
    return true;
}

bool WriteShapefileRecordsDirectly(bool on) { return g_directRecords.exchange(on); }
int ShapefileLayersWrittenDirectly() { return g_directLayers; }

void WriteNewDataSource(const std::string& path, const std::vector<FeatureClassPtr>& classes) {
    ErrorScope errors;
    const fs::path target = fs::absolute(path);
    const std::string driverName = DriverForExtension(target);
    if (driverName.empty())
        Fail(err::InvalidArg, path, "no vector format for this extension (use .gpkg, .shp or .geojson)");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
    if (driver == nullptr) Fail(err::FileError, path, fmt::format("GDAL has no {} driver", driverName));
    const bool singleLayer = driverName != "GPKG";
    if (classes.empty() || (singleLayer && classes.size() != 1))
        Fail(err::InvalidArg, path,
             singleLayer ? fmt::format("a {} file holds exactly one feature class", driverName)
                         : std::string("no feature classes to write"));
    if (IsShapefileDriver(driverName)) CheckShapefileNames(*classes.front(), path, err::InvalidArg);

    TempFiles temp(target.parent_path(), TempStem(target));
    {
        GDALDatasetUniquePtr ds(driver->Create(temp.PathWith(target.extension().string()).c_str(), 0, 0, 0,
                                               GDT_Unknown, nullptr));
        if (!ds) Fail(err::FileError, path, errors.With("cannot create the file"));
        const bool transaction = ds->StartTransaction(FALSE) == OGRERR_NONE;
        errors.Reset();
        for (const auto& cls : classes)
            CreateLayerFrom(*ds, *cls, IsShapefileDriver(driverName) ? temp.Stem() : cls->Name(), path,
                            err::FileError);
        if (transaction && ds->CommitTransaction() != OGRERR_NONE)
            Fail(err::FileError, path, errors.With("cannot commit the new file"));
        errors.Reset();
        ds.reset();
        if (errors.Failed()) Fail(err::FileError, path, errors.With("writing the file failed"));
    }
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const fs::path& tmp : temp.List()) moves.emplace_back(tmp, TargetFor(tmp, temp.Stem(), target));
    try {
        ReplaceFiles(moves);
    } catch (const std::exception& e) {
        Fail(err::FileError, path, e.what());
    }
}

RasterPtr OpenRaster(const std::string& path, bool requireCrs) {
    ErrorScope errors;
    const std::string full = CheckedPath(path);
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(full.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::FileError, path, errors.With("GDAL cannot open it as a raster"));
    if (ds->GetRasterCount() < 1) Fail(err::FileError, path, "has no raster band");
    double gt[6] = {0, 1, 0, 0, 0, 1};
    if (ds->GetGeoTransform(gt) != CE_None)
        Fail(err::FileError, path, "has no georeferencing (no geotransform)");
    if (gt[2] != 0.0 || gt[4] != 0.0)
        Fail(err::FileError, path, "is rotated; only north-up rasters are supported");
    if (gt[5] >= 0.0) Fail(err::FileError, path, "is not north-up (rows run south to north)");
    const double cell = gt[1];
    if (cell <= 0.0 || std::abs(cell + gt[5]) > 1e-9 * cell)
        Fail(err::FileError, path,
             fmt::format("has non-square cells ({} by {}); cells must be square", gt[1], -gt[5]));

    SpatialReference srs = ToHost(ds->GetSpatialRef());
    if (requireCrs && srs.IsEmpty()) Fail(err::NoCrs, path, "the raster has no coordinate reference system");

    GDALRasterBand* band = ds->GetRasterBand(1);
    int hasNoData = 0;
    const double noData = band->GetNoDataValue(&hasNoData);
    const int cols = ds->GetRasterXSize();
    const int rows = ds->GetRasterYSize();
    // Every cell is held as a 32-bit value; say so before memory runs out.
    const double bytes = 4.0 * cols * rows;
    const double memory = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    const auto tooLarge = [&] {
        Fail(err::FileError, path,
             fmt::format("is too large to read: {} x {} cells take {:.1f} GB of memory, and this machine has {:.1f} "
                         "GB; clip it to the area of the roads first (gdal_translate -projwin)",
                         cols, rows, bytes / 1e9, memory / 1e9));
    };
    if (memory > 0 && bytes > 0.5 * memory) tooLarge();
    RasterPtr raster;
    try {
        raster = std::make_shared<Raster>(cols, rows, gt[0], gt[3], cell,
                                          hasNoData ? std::optional<double>(noData) : std::nullopt);
    } catch (const std::bad_alloc&) {
        tooLarge();
    }
    if (band->RasterIO(GF_Read, 0, 0, cols, rows, raster->Data().data(), cols, rows, GDT_Float32, 0, 0,
                       nullptr) != CE_None)
        Fail(err::FileError, path, errors.With("cannot read its cells"));
    raster->SetSpatialReference(std::move(srs));
    raster->SetName(fs::path(full).stem().string());
    raster->SetPathName(full);
    const GDALDataType type = band->GetRasterDataType();
    raster->SetIntegral(GDALDataTypeIsInteger(type) && !GDALDataTypeIsComplex(type));
    return raster;
}

void WriteGeoTiff(const Raster& raster, const std::string& path) {
    ErrorScope errors;
    const fs::path target = fs::absolute(path);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) Fail(err::FileError, path, "GDAL has no GeoTIFF driver");
    TempFiles temp(target.parent_path(), TempStem(target));
    const fs::path tmp = temp.PathWith(target.extension().string());
    {
        GDALDatasetUniquePtr ds(
            driver->Create(tmp.c_str(), raster.Cols(), raster.Rows(), 1, GDT_Float32, nullptr));
        if (!ds) Fail(err::FileError, path, errors.With("cannot create the file"));
        double gt[6] = {raster.OriginX(), raster.CellSize(), 0.0, raster.OriginY(), 0.0, -raster.CellSize()};
        ds->SetGeoTransform(gt);
        if (const auto srs = ToOgr(raster.GetSpatialReference())) ds->SetSpatialRef(srs.get());
        GDALRasterBand* band = ds->GetRasterBand(1);
        if (raster.NoData()) band->SetNoDataValue(*raster.NoData());
        if (band->RasterIO(GF_Write, 0, 0, raster.Cols(), raster.Rows(),
                           const_cast<float*>(raster.Data().data()), raster.Cols(), raster.Rows(),
                           GDT_Float32, 0, 0, nullptr) != CE_None)
            Fail(err::FileError, path, errors.With("cannot write its cells"));
        errors.Reset();
        ds.reset();
        if (errors.Failed()) Fail(err::FileError, path, errors.With("writing the file failed"));
    }
    try {
        // An old auxiliary file would describe the old raster.
        ReplaceFiles({{tmp, target}}, {fs::path(target.string() + ".aux.xml")});
    } catch (const std::exception& e) {
        Fail(err::FileError, path, e.what());
    }
}

int FillVoids(Raster& raster, double maxDistanceCells) {
    ErrorScope errors;
    const int cols = raster.Cols(), rows = raster.Rows();
    std::vector<uint8_t> valid(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    size_t voids = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const bool ok = !raster.IsNoData(c, r);
            valid[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] = ok ? 255 : 0;
            voids += ok ? 0 : 1;
        }
    if (voids == 0 || voids == valid.size()) return 0;
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (mem == nullptr) Raise(err::Fail, kSource, "GDAL has no MEM driver");
    GDALDatasetUniquePtr values(mem->Create("", cols, rows, 1, GDT_Float32, nullptr));
    GDALDatasetUniquePtr mask(mem->Create("", cols, rows, 1, GDT_Byte, nullptr));
    if (!values || !mask) Raise(err::Fail, kSource, errors.With("cannot hold the raster in memory to fill its voids"));
    GDALRasterBand* band = values->GetRasterBand(1);
    GDALRasterBand* maskBand = mask->GetRasterBand(1);
    if (band->RasterIO(GF_Write, 0, 0, cols, rows, raster.Data().data(), cols, rows, GDT_Float32, 0, 0, nullptr) !=
            CE_None ||
        maskBand->RasterIO(GF_Write, 0, 0, cols, rows, valid.data(), cols, rows, GDT_Byte, 0, 0, nullptr) != CE_None)
        Raise(err::Fail, kSource, errors.With("cannot hold the raster in memory to fill its voids"));
    // Its work rasters in memory: by default GDAL writes them as GeoTIFFs into
    // the working folder, where a killed run would leave them.
    CPLStringList fillOptions;
    fillOptions.SetNameValue("TEMP_FILE_DRIVER", "MEM");
    if (GDALFillNodata(band, maskBand, maxDistanceCells, 0, 0, fillOptions.List(), nullptr, nullptr) != CE_None)
        Raise(err::Fail, kSource, errors.With("filling the voids of the raster failed"));
    std::vector<float> filled(valid.size());
    if (band->RasterIO(GF_Read, 0, 0, cols, rows, filled.data(), cols, rows, GDT_Float32, 0, 0, nullptr) != CE_None)
        Raise(err::Fail, kSource, errors.With("filling the voids of the raster failed"));
    int count = 0;
    std::vector<float>& data = raster.Data();
    for (size_t i = 0; i < valid.size(); ++i) {
        if (valid[i] != 0) continue;
        const float v = filled[i];
        const bool stillVoid = std::isnan(v) || (raster.NoData() && (v == static_cast<float>(*raster.NoData())));
        if (stillVoid) continue;
        data[i] = v;
        ++count;
    }
    return count;
}

SpatialReference MakeSpatialReference(const std::string& definition) {
    ErrorScope errors;
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(definition.c_str(),
                             OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) != OGRERR_NONE)
        Raise(err::InvalidArg, kSource,
              errors.With(fmt::format("not a coordinate reference system GDAL understands: {}", definition)));
    return ToHost(&srs);
}

bool SameCrs(const SpatialReference& a, const SpatialReference& b) {
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
    if (a.Wkt == b.Wkt) return true;
    ErrorScope errors;
    OGRSpatialReference sa, sb;
    if (sa.importFromWkt(a.Wkt.c_str()) != OGRERR_NONE || sb.importFromWkt(b.Wkt.c_str()) != OGRERR_NONE)
        return false;
    return sa.IsSame(&sb);
}

std::vector<std::string> ListLayers(const std::string& path, Access access) {
    ErrorScope errors;
    const std::string full = CheckedPath(path);
    std::optional<PrivateCopy> copy;
    if (access == Access::Reading && HasSqliteCompanions(full)) copy.emplace(full, path);
    const std::string opened = copy ? copy->Path() : full;
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(opened.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::FileError, path, errors.With("GDAL cannot open it as a vector data source"));
    std::vector<std::string> names;
    for (int i = 0; i < ds->GetLayerCount(); ++i)
        if (ListedLayer(*ds->GetLayer(i))) names.emplace_back(ds->GetLayer(i)->GetName());
    return names;
}

}  // namespace host::gdal
