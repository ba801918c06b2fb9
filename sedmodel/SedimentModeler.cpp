/*
 * Turns a DEM and a stream layer into a raster of flow-path distances to channels, then estimates
 * how much sediment a road segment yields and which share of it a culvert delivers to a stream.
 * PrepareRasters may start the raster work early on another thread; AnalyzeRasters takes that
 * result over or computes its own. GetDeliveryPotential needs the distance layer from such a run,
 * or one handed in, while GetSedimentProduction works from attributes, the defaults and the factor
 * table alone. Both estimates count what they had to work around in m_notes, which FlushWarnings
 * shows and empties.
 */
#include "sedmodel/SedimentModeler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <variant>

#include "host/Errors.h"
#include "host/Strings.h"
#include "host/framework/WindowSystem.h"
#include "host/gdal/GdalIO.h"
#include "host/gdal/Rasterize.h"
#include "host/map/RasterLayer.h"
#include "sedmodel/Hydrology.h"
#include "sedmodel/frmSedModelOptions.h"

namespace sedmodel {

namespace {

// 1: version, threshold, factor table file; 2: and the channel source.
constexpr int16_t kSettingsVersion = 2;
constexpr double kM2PerHa = 10000.0;
constexpr double kSqrt2 = 1.4142135623730951;
// Values named in the message, per field.
constexpr size_t kValuesShown = 5;

// First field of that name, ignoring case; -1 when none.
int FindFieldIgnoringCase(const host::Fields& fields, const std::string& name) {
    for (int i = 0; i < fields.FieldCount(); ++i) {
        if (host::EqualsNoCase(fields.GetField(i).Name, name)) return i;
    }
    return -1;
}

// Null, or text of nothing but blanks: the user gave no value.
bool IsBlank(const host::Value& v) {
    // A geometry counts as no value, so it leads to the default without being listed among the
    // unusable values.
    if (v.IsNull() || v.IsGeometry()) return true;
    return v.IsString() && NormalizeCode(v.ToString()).empty();
}

// NaN and infinities are refused here because the range tests of the callers would let some
// through: infinity passes d > 0, and the grade accepts whatever number it gets.
std::optional<double> NumberOf(const host::Value& v) {
    auto d = v.TryToDouble();
    if (d && !std::isfinite(*d)) return std::nullopt;
    return d;
}

// A width in map units: a number, or a number of metres written with its unit
// ("3 m", "2.5m"), as OpenStreetMap's width tag has it.
std::optional<double> WidthOf(const host::Value& v, double metersPerUnit) {
    // A plain number is already in map units and goes back unchanged; only the form with a unit is
    // converted below.
    if (auto d = NumberOf(v)) return d;
    if (!v.IsString()) return std::nullopt;
    std::string text = NormalizeCode(v.ToString());
    // The test for a capital M relies on NormalizeCode having raised the case. The size test keeps
    // a lone "m", which has no number before it, from being parsed.
    if (text.size() < 2 || text.back() != 'M') return std::nullopt;
    text.pop_back();
    const auto metres = NumberOf(host::Value(NormalizeCode(text)));
    if (!metres) return std::nullopt;
    // The caller multiplies the width by the metres per unit again, so metres are first turned
    // into map units. In a layer in feet "3 m" becomes 3 / 0.3048 = 9.84, and the caller gets back
    // 3 m.
    return *metres / metersPerUnit;
}

// A value as the message quotes it.
std::string Quoted(const host::Value& v) {
    std::string text = v.ToString();
    // The cut keeps 37 bytes and adds three dots, so the text between the quotes stays within 40
    // bytes.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return "\"" + text + "\"";
}

// 2777 -> "2,777".
std::string Count(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Commas go in from the right, so the positions still to come on the left stay valid. For
    // 1234567 the first goes in at 4 (1234,567) and the second at 1 (1,234,567). The index is
    // signed because it drops to zero or below for short numbers.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return n < 0 ? "-" + digits : digits;
}

std::string Plural(long n, const char* one, const char* many) { return Count(n) + " " + (n == 1 ? one : many); }

// Where a culvert's point lies on the distance raster, and its distance.
struct PointDistance {
    // Outside means beyond the grid and NoDistance means on a NoData cell. Both give no delivery,
    // but they are kept apart because the message counts them separately.
    enum Where { Inside, Outside, NoDistance } where = Outside;
    double distance = 0.0;
};

// The flow-path distance from the point itself: from the point to the centre of
// the next cell down its cell's path, plus that cell's distance. The next cell
// is read from the distances (the neighbour whose distance is this cell's less
// one D8 step), so a raster handed back from an earlier run serves as well;
// where two neighbours fit, the shorter total wins.
PointDistance DistanceFromPoint(const host::Raster& d, const host::Point& p) {
    const auto cell = d.CellOf(p);
    if (!cell) return {PointDistance::Outside, 0.0};
    const auto [c, r] = *cell;
    if (d.IsNoData(c, r)) return {PointDistance::NoDistance, 0.0};
    const double here = d.At(c, r);
    // Written as a negated test so that a NaN also stops here. On a stream cell there is no next
    // cell to look for, and the cell's value is the answer wherever in the cell the point lies.
    if (!(here > 0.0)) return {PointDistance::Inside, here};  // a stream cell
    const double size = d.CellSize();
    // The first part covers rounding of the step and the second grows with the distance, as the
    // rounding error of a float does. With 10 m cells at 5000 m it comes to 0.001 + 0.005 = 0.006
    // m, far less than a step.
    const double tolerance = 1e-4 * size + 1e-6 * here;  // the raster holds floats
    std::optional<double> best;
    for (int k = 0; k < 8; ++k) {
        const int nc = c + kD8Dc[k];
        const int nr = r + kD8Dr[k];
        if (nc < 0 || nr < 0 || nc >= d.Cols() || nr >= d.Rows() || d.IsNoData(nc, nr)) continue;
        const double next = d.At(nc, nr);
        const double step = (kD8Dc[k] != 0 && kD8Dr[k] != 0) ? kSqrt2 * size : size;
        // The sum must match the D8 step for this direction, straight or diagonal. A neighbour
        // that is merely closer to a stream is not on this cell's path and must not be taken.
        if (!(next >= 0.0) || std::fabs(next + step - here) > tolerance) continue;
        const double cx = d.OriginX() + (nc + 0.5) * size;
        // The origin is the upper left corner of the grid and rows run downwards, so y is
        // subtracted where x is added. The half cell leads from the corner to the centre.
        const double cy = d.OriginY() - (nr + 0.5) * size;
        const double total = std::hypot(p.X - cx, p.Y - cy) + next;
        if (!best || total < *best) best = total;
    }
    // When no neighbour fits, the cell's own distance is used, measured from its centre rather
    // than from the point.
    return {PointDistance::Inside, best.value_or(here)};
}

// The length is in map units of the layer. A shape that is not a polyline has length 0, which is
// passed on as such and not reported.
double LengthOf(const host::Feature& f) {
    const host::Geometry shape = f.Shape();
    if (const auto* line = std::get_if<host::Polyline>(&shape)) return line->Length();
    return 0.0;
}

// Rounds first and clamps second, because converting a double outside the range of int16_t is
// undefined. 328.08 gives 328 and 40000 gives 32767.
int16_t ToInt16Clamped(double v) {
    const double r = std::nearbyint(v);
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

std::string CrsName(const host::SpatialReference& srs) {
    if (srs.IsEmpty()) return "none";
    return srs.Name.empty() ? "unnamed" : srs.Name;
}

}  // namespace

SedimentModeler::SedimentModeler() : m_factors(FactorTable::Default()) {}

void SedimentModeler::Startup(host::IApplication* initData) { m_app = initData; }

// Settings and the prepared work are left alone here; ReleaseModel is the call that drops a
// pending preparation.
void SedimentModeler::Shutdown() {
    m_distLayer.reset();
    m_app = nullptr;
}

// --- settings ----------------------------------------------------------------

void SedimentModeler::SetThresholdAreaHa(double ha) {
    // The negated comparison also refuses NaN, for which ha <= 0 would be false.
    if (!(ha > 0.0) || !std::isfinite(ha)) {
        throw std::invalid_argument("the stream threshold area must be a number of hectares greater than 0");
    }
    m_thresholdHa = ha;
}

std::string SedimentModeler::SetFactorTableFile(const std::string& path) {
    if (path.empty()) {
        m_factors = FactorTable::Default();
        m_factorFile.clear();
        m_factorProblem.clear();
        return {};
    }
    try {
        // The table is read into a local first, so a throw leaves m_factors untouched. Only
        // FactorTableError is turned into text; other exceptions pass on to the caller.
        FactorTable table = FactorTable::FromFile(path);
        m_factors = std::move(table);
        m_factorFile = path;
        m_factorProblem.clear();
        return {};
    } catch (const FactorTableError& e) {
        return e.what();
    }
}

// Load reads the values by position, so their order here is the format. A new value belongs at the
// end, together with a higher version and a default in Load for older projects.
void SedimentModeler::Save(host::IVariantStream& stream) {
    const host::Variant values[] = {kSettingsVersion, m_thresholdHa, m_factorFile,
                                    static_cast<int16_t>(m_channels)};
    for (const host::Variant& v : values) stream.Write(v);
}

void SedimentModeler::Load(host::IVariantStream& stream) {
    // Everything is read and checked before a setting changes.
    const int16_t version = stream.Read().ToInt16();
    if (version != 1 && version != kSettingsVersion) {
        host::Raise(host::err::Fail, kModelName,
                    "settings of version " + std::to_string(version) + " are not known");
    }
    const double threshold = stream.Read().ToDouble();
    const std::string file = stream.Read().ToString();
    // Projects saved before the setting existed measure to the mapped streams, the default.
    const int16_t channels = version >= 2 ? stream.Read().ToInt16() : int16_t{0};
    if (!(threshold > 0.0) || !std::isfinite(threshold)) {
        host::Raise(host::err::InvalidArg, kModelName, "the stored stream threshold area is not usable");
    }
    // The number is checked before the cast, since an enum made from an unknown number would match
    // none of the sources the code tests for.
    if (channels < 0 || channels > 2) {
        host::Raise(host::err::InvalidArg, kModelName, "the stored channel source is not usable");
    }
    m_thresholdHa = threshold;
    m_channels = static_cast<ChannelSource>(channels);
    m_factorFile = file;
    m_factorProblem.clear();
    // The built-in table goes in first, so a file that cannot be read leaves a complete table and
    // not the one of the project opened before.
    m_factors = FactorTable::Default();
    if (file.empty()) return;
    try {
        m_factors = FactorTable::FromFile(file);
    } catch (const FactorTableError& e) {
        // The setting stays, so that the project keeps the user's choice once the file is back.
        m_factorProblem = e.what();
        host::MsgBox(m_factorProblem + "\nThe built-in factor table is used.");
    }
}

// The form works on this object by reference and sits on the stack, so Show must not return before
// the user is done; Fill comes first so that it opens with the current settings.
void SedimentModeler::ShowOptions() {
    frmSedModelOptions form(*this);
    form.Fill();
    form.Show(true);
}

// --- rasters -----------------------------------------------------------------

namespace {
// FNV-1a over the bytes of the values.
uint64_t HashOf(const std::vector<float>& values) {
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}
}  // namespace

// Decides whether the prepared distances may stand in for a new analysis, so every input that
// Analyze takes has to be compared here. The DEM's values are compared by hash because the
// prepared copy has given them up. The origin is absent because the distances do not depend on it
// and the finished raster takes it from the DEM of the run.
bool SedimentModeler::RasterInputs::SameAs(const RasterInputs& o) const {
    return demHash == o.demHash && dem.cols == o.dem.cols && dem.rows == o.dem.rows &&
           dem.cellSize == o.dem.cellSize && dem.hasNoData == o.dem.hasNoData && dem.noData == o.dem.noData &&
           mapped == o.mapped && source == o.source && thresholdM2 == o.thresholdM2 &&
           metersPerUnit == o.metersPerUnit;
}

// Both PrepareRasters and AnalyzeRasters collect their inputs here, so equal settings and layers
// give inputs that compare equal. Expects a DEM that is not null and a fresh `in`, since counts
// and notes are added to what it holds.
bool SedimentModeler::GatherRasterInputs(const host::RasterPtr& pDem, RasterInputs& in, bool report, bool values) {
    const auto say = [&](const std::string& text) {
        if (report) host::MsgBox(text);
        return false;
    };
    const host::SpatialReference& demSrs = pDem->GetSpatialReference();
    Grid& dem = in.dem;
    dem.cols = pDem->Cols();
    dem.rows = pDem->Rows();
    dem.cellSize = pDem->CellSize();
    if (values) dem.z = pDem->Data();
    if (pDem->NoData()) {
        dem.hasNoData = true;
        dem.noData = static_cast<float>(*pDem->NoData());
    }
    // The hash is taken even when the values are not copied, as it is what lets AnalyzeRasters
    // recognise the DEM.
    in.demHash = HashOf(pDem->Data());
    // The setting is in hectares and the analysis wants square metres: 5 ha are 50,000 m2, or 500
    // cells of 10 m by 10 m.
    in.thresholdM2 = m_thresholdHa * kM2PerHa;
    in.metersPerUnit = demSrs.MetersPerUnit;

    // The user's streams, burnt into the DEM's grid.
    in.source = m_channels;
    if (in.source != ChannelSource::DemChannels) {
        std::string why;
        if (!m_streamClass) {
            why = "it was given no stream layer";
        } else if (!host::gdal::SameCrs(m_streamClass->GetSpatialReference(), demSrs)) {
            // Differing systems end the analysis, whereas a missing or non-crossing stream layer
            // only switches to the DEM's own channels with a note: here the user did give streams,
            // and they could not be placed.
            return say("The stream layer and the elevation raster are in different coordinate systems.\nStreams: " +
                       CrsName(m_streamClass->GetSpatialReference()) + "; DEM: " + CrsName(demSrs) + ".");
        } else {
            std::vector<host::Polyline> lines;
            const host::FeatureCursorPtr cursor = m_streamClass->Search(nullptr, false);
            while (const host::FeaturePtr f = cursor->NextFeature()) {
                const host::Geometry shape = f->Shape();
                if (const auto* line = std::get_if<host::Polyline>(&shape)) lines.push_back(*line);
            }
            try {
                in.mapped = host::gdal::RasterizeLines(lines, *pDem);
            } catch (const std::exception& e) {
                return say(std::string("The stream layer could not be burnt into the elevation raster: ") + e.what());
            }
            const std::vector<float>& z = pDem->Data();
            for (std::size_t i = 0; i < in.mapped.size(); ++i) {
                // Lines over NoData cells do not count, because no flow reaches such a cell. A
                // layer lying wholly over holes is therefore treated as one that misses the
                // raster.
                if (in.mapped[i] && !dem.IsNoData(z[i])) ++in.mappedCells;
            }
            if (in.mappedCells == 0) why = "no line of the stream layer crosses a cell of the elevation raster";
        }
        if (!why.empty()) {
            in.notes.push_back("The distances to streams were measured to the DEM's own channels (cells draining " +
                               fmt::format("{}", m_thresholdHa) + " ha or more), not to the mapped streams: " + why +
                               ".");
            // The replacement also applies when the setting asks for mapped streams and DEM
            // channels together. It changes only this run's inputs; m_channels keeps the user's
            // choice.
            in.source = ChannelSource::DemChannels;
        }
    }
    return true;
}

void SedimentModeler::PrepareRasters(const host::RasterPtr& pDem) {
    // Dropping an unfinished preparation waits for its thread, because the destructor of a future
    // from std::async blocks until the task ends.
    m_prepared.reset();
    if (!pDem || !(pDem->GetSpatialReference().MetersPerUnit > 0.0)) return;
    RasterInputs in;
    // Runs silently: AnalyzeRasters gathers the same inputs again and does the reporting, so the
    // user sees a problem once.
    if (!GatherRasterInputs(pDem, in, false, true)) return;
    // What AnalyzeRasters compares its own inputs with: all but the DEM's
    // values, which are known by their hash.
    PreparedRasters prepared;
    // The elevations are moved out before the inputs are copied and put back for the worker
    // afterwards, so the copy kept for the comparison does not duplicate them.
    std::vector<float> values = std::move(in.dem.z);
    prepared.inputs = in;
    auto work = std::make_shared<RasterInputs>(std::move(in));
    work->dem.z = std::move(values);
    // The task holds only its own inputs and never touches this object or the host's layers, so no
    // lock is needed. An exception in it is stored in the future and comes out at get() in
    // AnalyzeRasters.
    prepared.distance = std::async(std::launch::async, [work] {
        Grid distance = Analyze(work->dem, work->mapped, work->source, work->thresholdM2, work->metersPerUnit).distance;
        // The large input arrays are freed as soon as they are used, since the future may wait
        // long before it is collected.
        work->dem.z = {};
        work->mapped = {};
        return distance;
    });
    m_prepared = std::move(prepared);
}

bool SedimentModeler::AnalyzeRasters(const host::FeatureClassPtr& pRoadClass, const host::RasterPtr& pDem) {
    // Notes still pending from an earlier run are shown first, so they do not mix with those of
    // this run. The checks that follow leave the previous distance layer in place if they fail.
    FlushWarnings();
    m_inRun = false;
    if (!pDem) {
        host::MsgBox("The sediment model needs an elevation raster (DEM), and none was given.");
        return false;
    }
    const host::SpatialReference& demSrs = pDem->GetSpatialReference();
    // A geographic system in degrees has no linear unit, and without one neither the threshold
    // area nor the delivery distance can be converted.
    if (!(demSrs.MetersPerUnit > 0.0)) {
        host::MsgBox(
            "The elevation raster's coordinate system (" + CrsName(demSrs) +
            ") has no linear unit.\nThe sediment model needs a DEM in a projected system in metres or feet.");
        return false;
    }
    if (!pRoadClass) {
        host::MsgBox("The sediment model needs the road layer, and none was given.");
        return false;
    }
    if (!host::gdal::SameCrs(pRoadClass->GetSpatialReference(), demSrs)) {
        host::MsgBox("The road layer and the elevation raster are in different coordinate systems.\nRoads: " +
                     CrsName(pRoadClass->GetSpatialReference()) + "; DEM: " + CrsName(demSrs) + ".");
        return false;
    }

    RasterInputs in;
    m_mappedCells = 0;
    if (!GatherRasterInputs(pDem, in, true, false)) return false;
    m_mappedCells = in.mappedCells;
    std::vector<std::string> notes = std::move(in.notes);

    Grid distance;
    try {
        // The prepared work is taken out of the member whatever happens next, so it serves at most
        // one analysis and cannot be reused after a failure.
        std::optional<PreparedRasters> prepared = std::exchange(m_prepared, std::nullopt);
        if (prepared && prepared->inputs.SameAs(in)) {
            in = {};
            // Waits if the worker is still busy and rethrows what it threw, which is why it stands
            // inside the try block.
            distance = prepared->distance.get();
        } else {
            prepared.reset();  // waits for work that no longer fits
            in.dem.z = pDem->Data();
            distance = Analyze(in.dem, in.mapped, in.source, in.thresholdM2, in.metersPerUnit).distance;
        }
    } catch (const std::exception& e) {
        host::MsgBox(std::string("The elevation raster could not be analysed: ") + e.what());
        return false;
    }
    in = {};

    auto raster =
        std::make_shared<host::Raster>(distance.cols, distance.rows, pDem->OriginX(), pDem->OriginY(),
                                       pDem->CellSize(), static_cast<double>(distance.noData));
    raster->Data() = std::move(distance.z);
    raster->SetSpatialReference(demSrs);
    // Must come before the layer is made, because it sets the raster's name and path and the
    // raster is moved into the layer next. A failed write does not stop the analysis.
    WriteDistanceRaster(*raster, *pDem);
    m_distLayer = std::make_shared<host::RasterLayer>(std::move(raster), kDistanceLayerName);
    m_metersPerUnit = demSrs.MetersPerUnit;
    // A limit set for an earlier DEM may be in another unit, so it is dropped. A caller that wants
    // its own limit has to call SetMaxDeliveryDistance after this method.
    m_maxDeliverySet = false;

    // A culvert's distance is known to about a cell: on cells larger than the
    // first delivery step the steps cannot be told apart.
    const int16_t maxDelivery = GetMaxDeliveryDistance();
    // With a limit of 100 map units, cells of 60 bring the note and cells of 50 do not.
    if (pDem->CellSize() > 0.5 * maxDelivery) {
        notes.push_back(fmt::format(
            "The elevation raster's cells ({} map units) are larger than half the maximum delivery distance ({} "
            "map units): a culvert's distance to a stream is known only to about a cell, so its delivery "
            "potential says little. A finer DEM gives delivery steps that mean something.",
            pDem->CellSize(), maxDelivery));
    }
    m_notes.Raster = std::move(notes);
    m_inRun = true;
    return true;
}

// A DEM at data/dem10.tif gives data/dem10_dist2strm.tif. Without a path the DEM's name supplies
// the stem and the file goes to the temporary folder. m_distPath is set only after a write has
// succeeded, so it never names a file that failed.
void SedimentModeler::WriteDistanceRaster(host::Raster& distance, const host::Raster& dem) {
    namespace fs = std::filesystem;
    std::string stem = dem.PathName().empty() ? dem.Name() : fs::path(dem.PathName()).stem().string();
    stem = fs::path(stem).filename().string();  // a name is not a path
    if (stem.empty()) stem = "dem";
    const std::string file = stem + "_dist2strm.tif";
    distance.SetName(stem + "_dist2strm");
    m_distPath.clear();

    std::string reason = "the elevation raster has no file";
    if (!dem.PathName().empty()) {
        const fs::path target = fs::path(dem.PathName()).parent_path() / file;
        try {
            host::gdal::WriteGeoTiff(distance, target.string());
            m_distPath = target.string();
            distance.SetPathName(m_distPath);
            return;
        } catch (const std::exception& e) {
            reason = "writing " + target.string() + " failed: " + e.what();
        }
    }
    std::string where;
    try {
        where = (fs::temp_directory_path() / file).string();
        host::gdal::WriteGeoTiff(distance, where);
    } catch (const std::exception& e) {
        host::MsgBox("The distance-to-streams raster could not be written (" + reason +
                     "; the temporary folder: " + e.what() +
                     ").\nThe analysis goes on with the raster in memory.");
        return;
    }
    m_distPath = where;
    distance.SetPathName(where);
    host::MsgBox("The distance-to-streams raster could not be written beside the elevation raster (" +
                 reason + ").\nIt was written to " + where);
}

// Lets a raster from an earlier run be used without a new analysis. A null layer clears the path
// too. A layer without a linear unit leaves the known unit as it was, so distances are still
// converted by the last DEM.
void SedimentModeler::SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) {
    m_distLayer = pLayer;
    m_distPath = pLayer && pLayer->Raster() ? pLayer->Raster()->PathName() : std::string();
    if (pLayer && pLayer->Raster()) {
        const double mpu = pLayer->Raster()->GetSpatialReference().MetersPerUnit;
        if (mpu > 0.0) m_metersPerUnit = mpu;
    }
}

double SedimentModeler::MetersPerUnitForDistances() const {
    // With no unit known yet, map units are taken as metres.
    return m_metersPerUnit > 0.0 ? m_metersPerUnit : 1.0;
}

int16_t SedimentModeler::GetMaxDeliveryDistance() {
    if (m_maxDeliverySet) return m_maxDelivery;
    // A table distance of 100 m is 100 in a metric DEM and 100 / 0.3048 = 328 in one measured in
    // feet. It is worked out on each call, so a new factor table or unit takes effect at once.
    return ToInt16Clamped(m_factors.MaxDeliveryDistanceM / MetersPerUnitForDistances());
}

void SedimentModeler::SetMaxDeliveryDistance(int16_t iDistance) {
    m_maxDelivery = iDistance;
    m_maxDeliverySet = true;
}

// Pending notes are shown before the state goes. Settings, defaults and the stream class remain,
// so the model can be run again. The reset of the prepared work may wait for its thread.
void SedimentModeler::ReleaseModel() {
    FlushWarnings();
    m_inRun = false;
    m_prepared.reset();
    m_distLayer.reset();
    m_distPath.clear();
    m_metersPerUnit = 0.0;
    m_maxDeliverySet = false;
}

void SedimentModeler::AnalysisFinished() {
    FlushWarnings();
    m_inRun = false;
}

// --- estimates ---------------------------------------------------------------

double SedimentModeler::GetDeliveryPotential(const host::Point& pPoint) {
    if (!m_distLayer || !m_distLayer->Raster()) {
        host::Raise(host::err::Fail, kModelName,
                    "there is no distance-to-streams raster: the rasters have not been analysed");
    }
    const PointDistance d = DistanceFromPoint(*m_distLayer->Raster(), pPoint);
    // Calls made outside a run, such as queries on a handed-in layer, are answered but not
    // counted, so the message speaks of the run's culverts only.
    if (m_inRun) {
        ++m_notes.Culverts;
        if (d.where == PointDistance::Outside) ++m_notes.CulvertsOutside;
        if (d.where == PointDistance::NoDistance) ++m_notes.CulvertsWithoutDistance;
    }
    if (d.where != PointDistance::Inside) return 0.0;
    // Distance and limit are both in map units here, so no conversion is needed.
    return m_factors.Delivery(d.distance, static_cast<double>(GetMaxDeliveryDistance()));
}

double SedimentModeler::GetSedimentProduction(const host::Feature& pFeature) {
    const auto& cls = pFeature.Class();
    const double mpu = cls ? cls->GetSpatialReference().MetersPerUnit : 0.0;
    // Lengths and widths are multiplied by this factor, so a missing unit would make the yield 0
    // for the whole layer; raising an error makes that visible.
    if (!(mpu > 0.0)) {
        host::Raise(
            host::err::NoCrs, kModelName,
            "the road layer's coordinate system has no linear unit, so road lengths cannot be measured");
    }
    ++m_notes.Segments;
    const host::Fields& fields = pFeature.GetFields();
    // One segment can lack several attributes. Each is counted under its own name, while this flag
    // lets the segment count once in FellBack.
    bool fellBack = false;
    const auto defaulted = [&](const std::string& what) {
        ++m_notes.Defaults[what];
        fellBack = true;
    };
    struct Found {
        const host::Value* value;
        std::string name;  // as the layer spells it
    };
    const auto field = [&](const std::string& name) -> std::optional<Found> {
        const int pos = FindFieldIgnoringCase(fields, name);
        if (pos < 0) return std::nullopt;
        return Found{&pFeature.GetValue(pos), fields.GetField(pos).Name};
    };
    const auto unusable = [&](const Found& f) { ++m_notes.Unusable[f.name][Quoted(*f.value)]; };

    // Codes: from the first of the fields with a usable value, else the
    // default, else the built-in default.
    using CodeOfFn = std::optional<std::string> (FactorTable::*)(std::string_view) const;
    const auto code = [&](std::initializer_list<const char*> names, const std::string& set, const char* builtIn,
                          const char* what, CodeOfFn codeOf) {
        std::string fieldNames;
        for (const char* name : names) {
            const auto f = field(name);
            if (!f) continue;
            fieldNames += (fieldNames.empty() ? "" : "/") + f->name;
            if (IsBlank(*f->value)) continue;
            if (auto c = (m_factors.*codeOf)(f->value->ToString())) return *c;
            // An unusable value is noted even when the next field then supplies a code. With a
            // SURFACE the table does not know and a usable TRACKTYPE, the value is listed but the
            // segment does not count as defaulted.
            unusable(*f);
        }
        // Only fields the layer has are named, for instance "SURFACE/TRACKTYPE". If it has none of
        // them, the default is the expected source and nothing is counted.
        if (!fieldNames.empty()) defaulted(fieldNames);
        // The default comes from the caller and may itself be unknown to the table. The built-in
        // code is then used, so Production gets a code in any case.
        if (auto c = (m_factors.*codeOf)(set)) return *c;
        defaulted(std::string("the default ") + what + " \"" + set + "\", which the factor table does not know (" +
                  builtIn + " was used)");
        return std::string(builtIn);
    };
    // Numbers: the segment's when usable, else the default.
    const auto number = [&](const char* name, double set, const auto& parse, const auto& valid) {
        const auto f = field(name);
        // As with the codes, a field the layer does not have gives the default without a note; a
        // blank or unusable value in an existing field is counted.
        if (!f) return set;
        if (!IsBlank(*f->value)) {
            if (auto d = parse(*f->value); d && valid(*d)) return *d;
            unusable(*f);
        }
        defaulted(f->name);
        return set;
    };

    SegmentInputs in;
    in.Surface = code({"SURFACE", "TRACKTYPE"}, m_surface, "G2", "surface", &FactorTable::SurfaceCodeOf);
    in.Traffic = code({"TRAFFIC"}, m_traffic, "L", "traffic", &FactorTable::TrafficCodeOf);
    double defaultWidth = m_width;
    if (!(defaultWidth > 0.0)) {
        defaulted("the default width " + std::to_string(m_width) + " (12 was used)");
        defaultWidth = 12.0;
    }
    const double width = number(
        "WIDTH", defaultWidth, [mpu](const host::Value& v) { return WidthOf(v, mpu); },
        [](double d) { return d > 0.0; });
    in.WidthM = width * mpu;
    in.LengthM = LengthOf(pFeature) * mpu;
    in.AgeYears = number("AGE", std::max<double>(m_age, 0.0), NumberOf, [](double d) { return d >= 0.0; });
    // The default is brought into the same 0 to 100 range that a segment's own value must meet.
    in.CoverPercent = number("COVER", std::clamp<double>(m_cover, 0.0, 100.0), NumberOf,
                             [](double d) { return d >= 0.0 && d <= 100.0; });
    if (field(m_gradeField)) {
        // The sign of a grade tells only uphill from downhill along the line, so -8 and 8 percent
        // count alike. For that reason any finite number is accepted.
        in.GradePercent = std::fabs(number(m_gradeField.c_str(), m_grade, NumberOf, [](double) { return true; }));
    } else {
        // The field the run named is not there: say so, once, for the whole layer.
        m_notes.MissingGradeField = m_gradeField;
        m_notes.DefaultGrade = m_grade;
        ++m_notes.MissingGradeSegments;
        fellBack = true;
        in.GradePercent = std::fabs(static_cast<double>(m_grade));
    }
    if (fellBack) ++m_notes.FellBack;
    return m_factors.Production(in);
}

// Builds the message in blocks: defaults, unusable values, raster notes, culverts. Blocks with
// nothing to say are left out.
std::string SedimentModeler::FlushWarnings() {
    const Notes n = std::move(m_notes);
    // A moved-from object holds unspecified values, so the counts are reset explicitly. This
    // happens before the message is shown, so a second call finds nothing to repeat.
    m_notes = {};
    std::vector<std::string> parts;
    if (n.FellBack > 0) {
        std::string text = "The sediment model used default values for " + Count(n.FellBack) + " of " +
                           Plural(n.Segments, "road segment", "road segments") +
                           " whose attributes were missing or not usable:";
        for (const auto& [what, count] : n.Defaults) text += "\n" + what + ": " + Count(count);
        if (n.MissingGradeSegments > 0) {
            text += "\nthe road layer has no grade field \"" + n.MissingGradeField + "\": " +
                    Count(n.MissingGradeSegments) + " took the default grade of " + std::to_string(n.DefaultGrade) +
                    " %";
        }
        parts.push_back(std::move(text));
    }
    if (!n.Unusable.empty()) {
        std::string text =
            "Values the sediment model could not use (the factor table's aliases can say which code a value "
            "stands for):";
        for (const auto& [name, values] : n.Unusable) {
            std::vector<std::pair<std::string, int>> byCount(values.begin(), values.end());
            // The map delivers the values in alphabetical order and the stable sort keeps that
            // order among equal counts, so the message is the same for the same data.
            std::stable_sort(byCount.begin(), byCount.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            text += "\n" + name + ": ";
            for (size_t i = 0; i < byCount.size() && i < kValuesShown; ++i) {
                text += (i == 0 ? "" : ", ") + byCount[i].first + " (" + Count(byCount[i].second) + ")";
            }
            // With seven different values the five most frequent are listed and the text ends in
            // "and 2 other values".
            if (byCount.size() > kValuesShown) {
                text += " and " + Plural(static_cast<long>(byCount.size() - kValuesShown), "other value",
                                         "other values");
            }
        }
        parts.push_back(std::move(text));
    }
    for (const std::string& note : n.Raster) parts.push_back(note);
    if (n.CulvertsOutside + n.CulvertsWithoutDistance > 0) {
        std::string text = "Of the " + Plural(n.Culverts, "culvert", "culverts") +
                           " the sediment model was asked about, ";
        const auto lie = [](int k) { return Count(k) + (k == 1 ? " lies" : " lie"); };
        if (n.CulvertsOutside > 0) text += lie(n.CulvertsOutside) + " outside the elevation raster";
        if (n.CulvertsOutside > 0 && n.CulvertsWithoutDistance > 0) text += " and ";
        if (n.CulvertsWithoutDistance > 0) {
            text += lie(n.CulvertsWithoutDistance) +
                    " on cells with no distance to a stream (a hole in the DEM, or a flow path that leaves the "
                    "raster before it meets a stream)";
        }
        text += ": their delivery potential is 0.";
        parts.push_back(std::move(text));
    }
    if (parts.empty()) return {};
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "\n\n") + part;
    host::MsgBox(text);
    return text;
}

}  // namespace sedmodel
