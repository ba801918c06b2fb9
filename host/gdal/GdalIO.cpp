#include "host/gdal/GdalIO.h"

#include <fmt/format.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/Errors.h"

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

std::string TempStem(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return fmt::format(".{}.kestrune-{}-{}", target.stem().string(), static_cast<long>(::getpid()),
                       ++counter);
}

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
        std::error_code ec;
        for (const auto& p : List()) fs::remove(p, ec);
    }

private:
    fs::path m_dir;
    std::string m_stem;
};

// Moves every temp file over its target. Originals are kept as hard links
// (or copies) until all moves are done, so a failure half way puts every
// original back.
void ReplaceFiles(const std::vector<std::pair<fs::path, fs::path>>& moves) {
    struct Step {
        fs::path target;
        fs::path backup;  // empty when the target did not exist
        bool moved = false;
    };
    std::vector<Step> steps;
    const std::string tag = fmt::format(".kestrune-bak-{}", static_cast<long>(::getpid()));
    try {
        for (const auto& [tmp, target] : moves) {
            Step step{target, {}, false};
            if (fs::exists(target)) {
                step.backup = target;
                step.backup += tag;
                std::error_code ec;
                fs::remove(step.backup, ec);
                fs::create_hard_link(target, step.backup, ec);
                if (ec) fs::copy_file(target, step.backup, fs::copy_options::overwrite_existing);
            }
            steps.push_back(step);
            fs::rename(tmp, target);
            steps.back().moved = true;
        }
    } catch (...) {
        std::error_code ec;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (!it->backup.empty())
                fs::rename(it->backup, it->target, ec);
            else if (it->moved)
                fs::remove(it->target, ec);
        }
        throw;
    }
    std::error_code ec;
    for (const auto& step : steps)
        if (!step.backup.empty()) fs::remove(step.backup, ec);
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
};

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
        f.SetGeometryDirectly(ToOgr(shape, lf.geomType).release());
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
// few statements, notes the rows whose shape changed, brings the index up to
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
        : m_ds(ds), m_path(path), m_table(layer.GetName()), m_geometry(layer.GetGeometryColumn()),
          m_fid(layer.GetFIDColumn()) {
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
    // The row's shape is new, changed or emptied.
    void Changed(GIntBig fid) { m_changed.push_back(fid); }
    // The row goes (at Finish).
    void Delete(GIntBig fid) { m_deleted.push_back(fid); }

    // Deletes the rows, brings the index up to date and restores the
    // triggers. rows: the table's rows after the save.
    void Finish(size_t rows) {
        for (size_t i = 0; i < m_deleted.size(); i += kChunk)
            Execute(fmt::format("DELETE FROM {} WHERE {} IN ({})", SqlName(m_table), SqlName(m_fid),
                                IdList(m_deleted, i)));
        if (!m_indexed) return;
        const std::string from = fmt::format("SELECT {0}, ST_MinX({1}), ST_MaxX({1}), ST_MinY({1}), ST_MaxY({1}) "
                                             "FROM {2} WHERE {1} NOT NULL AND NOT ST_IsEmpty({1})",
                                             SqlName(m_fid), SqlName(m_geometry), SqlName(m_table));
        const size_t changes = m_changed.size() + m_deleted.size();
        if (changes * 2 >= rows) {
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
}

std::string DriverForExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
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
};

class GdalStore final : public IWorkspaceStore {
public:
    GdalStore(std::string path, std::string driver) : m_path(std::move(path)), m_driver(std::move(driver)) {}
    void Link(const std::string& layerName) { m_links[layerName] = LayerLink{}; }
    void Save(Workspace& ws) override;

private:
    void SaveInTransaction(const std::vector<FeatureClass*>& dirty);
    void Rewrite(Workspace& ws);
    void WriteLayer(OGRLayer& src, GDALDataset& dst, const FeatureClass& cls, const std::string& layerName,
                    const std::string& extraOptions, LayerLink& newLink);

    std::string m_path;
    std::string m_driver;
    std::map<std::string, LayerLink> m_links;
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
            const LayerFields lf = LinkFields(*cls, *layer, m_path);
            std::optional<BulkSave> bulk;
            if (cls->TouchedIds().size() >= BulkSave::kRows) {
                bulk.emplace(*ds, *layer, m_path);
                if (!bulk->Active()) bulk.reset();
            }
            for (OID id : cls->TouchedIds()) {
                const Row* row = cls->FindRow(id);
                OGRErr rc = OGRERR_NONE;
                if (row == nullptr) {
                    // Gone from memory: deleted from the file, if it is there.
                    if (bulk) {
                        bulk->Delete(id);
                    } else {
                        rc = layer->DeleteFeature(id);
                        if (rc == OGRERR_NON_EXISTING_FEATURE) rc = OGRERR_NONE;
                        errors.Reset();
                    }
                } else if (OGRFeatureUniquePtr existing(layer->GetFeature(id)); existing) {
                    const Applied applied = ApplyRow(*existing, *row, lf, true);
                    if (applied.any) rc = layer->SetFeature(existing.get());
                    if (applied.shape && bulk) bulk->Changed(id);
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
            if (bulk) bulk->Finish(cls->Rows().size());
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
                           LayerLink& newLink) {
    CPLStringList options;
    if (!extraOptions.empty()) options.AddString(extraOptions.c_str());
    if (IsShapefileDriver(m_driver)) {
        const char* encoding = src.GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE");
        options.SetNameValue("ENCODING", encoding != nullptr ? encoding : "");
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
    std::vector<int> srcToDst(static_cast<size_t>(srcDefn->GetFieldCount()), -1);
    bool newFields = false;
    for (const Field& field : cls.GetFields().All()) {
        if (field.Type == FieldType::OID || field.Type == FieldType::Geometry) continue;
        const int srcIndex = added.count(field.Name) ? -1 : srcDefn->GetFieldIndex(field.Name.c_str());
        const auto defn =
            srcIndex >= 0 ? std::make_unique<OGRFieldDefn>(srcDefn->GetFieldDefn(srcIndex)) : OgrField(field);
        if (srcIndex < 0) newFields = true;
        if (out->CreateField(defn.get(), FALSE) != OGRERR_NONE)
            Fail(err::SaveFailed, m_path, "cannot create field " + field.Name);
        if (srcIndex >= 0) srcToDst[static_cast<size_t>(srcIndex)] = out->GetLayerDefn()->GetFieldCount() - 1;
    }
    const LayerFields lf = LinkFields(cls, *out, m_path);
    const LayerLink& oldLink = m_links.at(cls.Name());
    std::unordered_map<GIntBig, OID> oidOf;
    if (!oldLink.identity)
        for (const auto& [id, fid] : oldLink.fidOf) oidOf.emplace(fid, id);

    auto write = [&](OGRFeature& f, OID id) {
        f.SetFID(id);
        if (out->CreateFeature(&f) != OGRERR_NONE)
            Fail(err::SaveFailed, m_path, fmt::format("cannot write feature {} of layer {}", id, layerName));
        newLink.fidOf[id] = f.GetFID();
        if (f.GetFID() != id) newLink.identity = false;
    };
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
        OGRFeature f(out->GetLayerDefn());
        f.SetFrom(srcFeature.get(), srcToDst.data(), TRUE);
        if (newFields || cls.TouchedIds().count(id) != 0) ApplyRow(f, *row, lf, true);
        write(f, id);
    }
    for (const auto& [id, row] : cls.Rows()) {
        if (inFile.count(id) != 0) continue;
        OGRFeature f(out->GetLayerDefn());
        ApplyRow(f, row, lf, false);
        write(f, id);
    }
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
            WriteLayer(*layer, *dst, *cls, outName, qixOption, newLinks[name]);
        }
        errors.Reset();
        dst.reset();
        if (errors.Failed()) Fail(err::SaveFailed, m_path, errors.With("writing the new file failed"));
    }
    src.reset();

    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const fs::path& tmp : temp.List()) moves.emplace_back(tmp, TargetFor(tmp, temp.Stem(), original));
    if (IsShapefileDriver(m_driver)) {
        // The .prj and .cpg stay byte for byte as they were (the layer kept their CRS and encoding).
        for (const char* ext : {".prj", ".cpg"}) {
            const fs::path sidecar = fs::path(original).replace_extension(ext);
            if (!fs::exists(sidecar)) continue;
            const fs::path tmp = temp.PathWith(ext);
            fs::copy_file(sidecar, tmp, fs::copy_options::overwrite_existing);
            if (std::none_of(moves.begin(), moves.end(), [&](const auto& m) { return m.first == tmp; }))
                moves.emplace_back(tmp, TargetFor(tmp, temp.Stem(), original));
        }
    }
    ReplaceFiles(moves);
    if (IsShapefileDriver(m_driver)) {
        std::error_code ec;  // another program's spatial index no longer matches
        for (const char* ext : {".sbn", ".sbx"}) fs::remove(fs::path(original).replace_extension(ext), ec);
    }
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

bool ListedLayer(OGRLayer& layer) {
    return ShapeTypeOf(layer.GetGeomType()).has_value() || IsUnknownType(layer.GetGeomType());
}

}  // namespace

// ---------------------------------------------------------------------------

WorkspacePtr OpenWorkspace(const std::string& path, double xyTolerance) {
    ErrorScope errors;
    const std::string full = CheckedPath(path);
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(full.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::FileError, path, errors.With("GDAL cannot open it as a vector data source"));
    const std::string driver = ds->GetDriverName();
    if (ds->GetLayerCount() == 0) Fail(err::FileError, path, "holds no layers");

    auto ws = std::make_shared<Workspace>(full, xyTolerance);
    auto store = std::make_shared<GdalStore>(full, driver);
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
        OGRLayer* layer = ds->GetLayer(i);
        FeatureClassPtr cls = LoadLayer(*layer, path, errors);
        if (cls == nullptr) continue;
        store->Link(cls->Name());
        ws->AddClass(cls);
        cls->MarkSaved();
    }
    if (ws->ClassCount() == 0) Fail(err::WrongGeometryType, path, "holds no point, multipoint or line layer");
    ws->SetStore(store);
    return ws;
}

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
    auto raster = std::make_shared<Raster>(cols, rows, gt[0], gt[3], cell,
                                           hasNoData ? std::optional<double>(noData) : std::nullopt);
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
        ReplaceFiles({{tmp, target}});
        std::error_code ec;  // an old auxiliary file would describe the old raster
        fs::remove(fs::path(target.string() + ".aux.xml"), ec);
    } catch (const std::exception& e) {
        Fail(err::FileError, path, e.what());
    }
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

std::vector<std::string> ListLayers(const std::string& path) {
    ErrorScope errors;
    const std::string full = CheckedPath(path);
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(full.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::FileError, path, errors.With("GDAL cannot open it as a vector data source"));
    std::vector<std::string> names;
    for (int i = 0; i < ds->GetLayerCount(); ++i)
        if (ListedLayer(*ds->GetLayer(i))) names.emplace_back(ds->GetLayer(i)->GetName());
    return names;
}

}  // namespace host::gdal
