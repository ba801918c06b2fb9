#include "sedmodel/SedimentModeler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <variant>

#include "host/Errors.h"
#include "host/framework/WindowSystem.h"
#include "host/gdal/GdalIO.h"
#include "host/map/RasterLayer.h"
#include "sedmodel/Hydrology.h"
#include "sedmodel/frmSedModelOptions.h"

namespace sedmodel {

namespace {

constexpr int16_t kSettingsVersion = 1;
constexpr double kM2PerHa = 10000.0;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// First field of that name, ignoring case; -1 when none.
int FindFieldIgnoringCase(const host::Fields& fields, const std::string& name) {
    for (int i = 0; i < fields.FieldCount(); ++i) {
        if (SameNameIgnoringCase(fields.GetField(i).Name, name)) return i;
    }
    return -1;
}

// A code as text; nothing for null and blank values.
std::optional<std::string> CodeOf(const host::Value& v) {
    if (v.IsNull() || v.IsGeometry()) return std::nullopt;
    std::string code = NormalizeCode(v.ToString());
    if (code.empty()) return std::nullopt;
    return code;
}

std::optional<double> NumberOf(const host::Value& v) {
    auto d = v.TryToDouble();
    if (d && !std::isfinite(*d)) return std::nullopt;
    return d;
}

double LengthOf(const host::Feature& f) {
    const host::Geometry shape = f.Shape();
    if (const auto* line = std::get_if<host::Polyline>(&shape)) return line->Length();
    return 0.0;
}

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

void SedimentModeler::Shutdown() {
    m_distLayer.reset();
    m_app = nullptr;
}

// --- settings ----------------------------------------------------------------

void SedimentModeler::SetThresholdAreaHa(double ha) {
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
        FactorTable table = FactorTable::FromFile(path);
        m_factors = std::move(table);
        m_factorFile = path;
        m_factorProblem.clear();
        return {};
    } catch (const FactorTableError& e) {
        return e.what();
    }
}

void SedimentModeler::Save(host::IVariantStream& stream) {
    const host::Variant values[] = {kSettingsVersion, m_thresholdHa, m_factorFile};
    for (const host::Variant& v : values) stream.Write(v);
}

void SedimentModeler::Load(host::IVariantStream& stream) {
    // Everything is read and checked before a setting changes.
    const int16_t version = stream.Read().ToInt16();
    if (version != kSettingsVersion) {
        host::Raise(host::err::Fail, kModelName,
                    "settings of version " + std::to_string(version) + " are not known");
    }
    const double threshold = stream.Read().ToDouble();
    const std::string file = stream.Read().ToString();
    if (!(threshold > 0.0) || !std::isfinite(threshold)) {
        host::Raise(host::err::InvalidArg, kModelName, "the stored stream threshold area is not usable");
    }
    m_thresholdHa = threshold;
    m_factorFile = file;
    m_factorProblem.clear();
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

void SedimentModeler::ShowOptions() {
    frmSedModelOptions form(*this);
    form.Fill();
    form.Show(true);
}

// --- rasters -----------------------------------------------------------------

bool SedimentModeler::AnalyzeRasters(const host::FeatureClassPtr& pRoadClass, const host::RasterPtr& pDem) {
    FlushWarnings();
    if (!pDem) {
        host::MsgBox("The sediment model needs an elevation raster (DEM), and none was given.");
        return false;
    }
    const host::SpatialReference& demSrs = pDem->GetSpatialReference();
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

    Grid dem;
    dem.cols = pDem->Cols();
    dem.rows = pDem->Rows();
    dem.cellSize = pDem->CellSize();
    dem.z = pDem->Data();
    if (pDem->NoData()) {
        dem.hasNoData = true;
        dem.noData = static_cast<float>(*pDem->NoData());
    }
    Grid distance;
    try {
        distance = Analyze(dem, m_thresholdHa * kM2PerHa, demSrs.MetersPerUnit).distance;
    } catch (const std::exception& e) {
        host::MsgBox(std::string("The elevation raster could not be analysed: ") + e.what());
        return false;
    }
    dem.z = {};

    auto raster =
        std::make_shared<host::Raster>(distance.cols, distance.rows, pDem->OriginX(), pDem->OriginY(),
                                       pDem->CellSize(), static_cast<double>(distance.noData));
    raster->Data() = std::move(distance.z);
    raster->SetSpatialReference(demSrs);
    WriteDistanceRaster(*raster, *pDem);
    m_distLayer = std::make_shared<host::RasterLayer>(std::move(raster), kDistanceLayerName);
    m_metersPerUnit = demSrs.MetersPerUnit;
    m_maxDeliverySet = false;
    return true;
}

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

void SedimentModeler::SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) {
    m_distLayer = pLayer;
    m_distPath = pLayer && pLayer->Raster() ? pLayer->Raster()->PathName() : std::string();
    if (pLayer && pLayer->Raster()) {
        const double mpu = pLayer->Raster()->GetSpatialReference().MetersPerUnit;
        if (mpu > 0.0) m_metersPerUnit = mpu;
    }
}

double SedimentModeler::MetersPerUnitForDistances() const {
    return m_metersPerUnit > 0.0 ? m_metersPerUnit : 1.0;
}

int16_t SedimentModeler::GetMaxDeliveryDistance() {
    if (m_maxDeliverySet) return m_maxDelivery;
    return ToInt16Clamped(m_factors.MaxDeliveryDistanceM / MetersPerUnitForDistances());
}

void SedimentModeler::SetMaxDeliveryDistance(int16_t iDistance) {
    m_maxDelivery = iDistance;
    m_maxDeliverySet = true;
}

void SedimentModeler::ReleaseModel() {
    FlushWarnings();
    m_distLayer.reset();
    m_distPath.clear();
    m_metersPerUnit = 0.0;
    m_maxDeliverySet = false;
}

// --- estimates ---------------------------------------------------------------

double SedimentModeler::GetDeliveryPotential(const host::Point& pPoint) {
    if (m_producing) FlushWarnings();
    if (!m_distLayer || !m_distLayer->Raster()) {
        host::Raise(host::err::Fail, kModelName,
                    "there is no distance-to-streams raster: the rasters have not been analysed");
    }
    const auto distance = m_distLayer->Raster()->ValueAt(pPoint);
    if (!distance) return 0.0;
    return m_factors.Delivery(*distance, static_cast<double>(GetMaxDeliveryDistance()));
}

double SedimentModeler::GetSedimentProduction(const host::Feature& pFeature) {
    const auto& cls = pFeature.Class();
    const double mpu = cls ? cls->GetSpatialReference().MetersPerUnit : 0.0;
    if (!(mpu > 0.0)) {
        host::Raise(
            host::err::NoCrs, kModelName,
            "the road layer's coordinate system has no linear unit, so road lengths cannot be measured");
    }
    m_producing = true;
    const host::Fields& fields = pFeature.GetFields();
    bool fellBack = false;
    const auto fallBack = [&](const std::string& what) {
        ++m_fallbacks.Fields[what];
        fellBack = true;
    };
    const auto field = [&](const std::string& name) -> const host::Value* {
        const int pos = FindFieldIgnoringCase(fields, name);
        return pos >= 0 ? &pFeature.GetValue(pos) : nullptr;
    };

    // Codes: the segment's, else the default, else the built-in default.
    const auto code = [&](const char* name, const std::string& set, const char* builtIn,
                          std::optional<double> (FactorTable::*factor)(std::string_view) const) {
        if (const host::Value* v = field(name)) {
            if (auto c = CodeOf(*v); c && (m_factors.*factor)(*c)) return *c;
            fallBack(name);
        }
        if ((m_factors.*factor)(set)) return NormalizeCode(set);
        fallBack(std::string("default ") + name + " \"" + set + "\"");
        return std::string(builtIn);
    };
    // Numbers: the segment's when valid, else the default.
    const auto number = [&](const std::string& name, double set, const auto& valid) {
        if (const host::Value* v = field(name)) {
            if (auto d = NumberOf(*v); d && valid(*d)) return *d;
            fallBack(name);
        }
        return set;
    };

    SegmentInputs in;
    in.Surface = code("SURFACE", m_surface, "G2", &FactorTable::SurfaceFactor);
    in.Traffic = code("TRAFFIC", m_traffic, "L", &FactorTable::TrafficFactor);
    double defaultWidth = m_width;
    if (!(defaultWidth > 0.0)) {
        fallBack("default WIDTH " + std::to_string(m_width));
        defaultWidth = 12.0;
    }
    const double width = number("WIDTH", defaultWidth, [](double d) { return d > 0.0; });
    in.WidthM = width * mpu;
    in.LengthM = LengthOf(pFeature) * mpu;
    in.AgeYears = number("AGE", std::max<double>(m_age, 0.0), [](double d) { return d >= 0.0; });
    in.CoverPercent = number("COVER", std::clamp<double>(m_cover, 0.0, 100.0),
                             [](double d) { return d >= 0.0 && d <= 100.0; });
    in.GradePercent = std::fabs(number(m_gradeField, m_grade, [](double) { return true; }));
    if (fellBack) ++m_fallbacks.Segments;
    return m_factors.Production(in);
}

std::string SedimentModeler::FlushWarnings() {
    m_producing = false;
    if (m_fallbacks.Segments == 0) return {};
    std::string text = "The sediment model used default values for " + std::to_string(m_fallbacks.Segments) +
                       (m_fallbacks.Segments == 1 ? " road segment" : " road segments") +
                       " whose attributes were missing or not usable:";
    for (const auto& [what, count] : m_fallbacks.Fields) text += "\n" + what + ": " + std::to_string(count);
    m_fallbacks = {};
    host::MsgBox(text);
    return text;
}

}  // namespace sedmodel
