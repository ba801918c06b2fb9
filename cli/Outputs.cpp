#include "cli/Outputs.h"

#include <fmt/format.h>

#include <fstream>
#include <map>

#include "cli/Workflow.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/Strings.h"
#include "host/data/Workspace.h"
#include "host/gdal/LayerStyles.h"
#include "host/map/ClassBreaks.h"
#include "host/map/FeatureLayer.h"
#include "host/map/LayerStyle.h"
#include "host/map/RasterLayer.h"

namespace cli {

namespace {

constexpr const char* kStyleName = "Kestrune";
constexpr const char* kSedUnit = "t/yr";
constexpr int kCulvertClasses = 5;

const host::RgbColor kRoadColor{200, 30, 30};
const host::RgbColor kStreamColor{30, 90, 220};
const host::RgbColor kZeroColor{160, 160, 160};

// Yellow to dark red with more sediment, as the desktop draws the culverts.
host::RgbColor Ramp(double t) {
    return {static_cast<uint8_t>(255 - 75 * t), static_cast<uint8_t>(230 - 210 * t),
            static_cast<uint8_t>(60 - 40 * t)};
}

host::LayerStyle RoadStyle(const std::string& name) {
    host::LayerStyle style;
    style.LayerName = name;
    style.Single = host::Symbol::Line(kRoadColor, 1.0);
    style.Single.Arrows.push_back(host::ArrowMarker{7.0, kRoadColor, 1.0});
    return style;
}

host::LayerStyle StreamStyle(const std::string& name) {
    host::LayerStyle style;
    style.LayerName = name;
    style.Single = host::Symbol::Line(kStreamColor, 1.5);
    return style;
}

host::LayerStyle CulvertStyle(const std::string& name, host::FeatureClass& culverts) {
    host::LayerStyle style;
    style.LayerName = name;
    style.Single = host::Symbol::Marker(Ramp(0.0), 6.0);
    std::vector<double> values;
    const int sed = culverts.FindField("SED");
    if (sed < 0) return style;
    const host::FeatureCursorPtr cursor = culverts.Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        if (const std::optional<double> v = f->GetValue(sed).TryToDouble()) values.push_back(*v);
    }
    const std::vector<host::ClassBin> bins =
        host::ComputeClasses(values, host::ClassMethod::Quantiles, kCulvertClasses, 3, kSedUnit);
    if (bins.empty()) return style;
    style.Field = "SED";
    style.Method = host::ClassMethod::Quantiles;
    int others = 0;
    for (const host::ClassBin& b : bins) others += b.zero ? 0 : 1;
    int at = 0;
    for (const host::ClassBin& b : bins) {
        host::StyleRange range{b.lower, b.upper, b.label, {}};
        if (b.zero) {
            range.Symbol = host::Symbol::Marker(kZeroColor, 5.0);
        } else {
            const double t = others == 1 ? 1.0 : static_cast<double>(at) / (others - 1);
            range.Symbol = host::Symbol::Marker(Ramp(t), 6.0 + 8.0 * t);
            ++at;
        }
        style.Ranges.push_back(std::move(range));
    }
    return style;
}

bool IsGeoPackage(const std::filesystem::path& path) {
    return host::EqualsNoCase(path.extension().string(), ".gpkg");
}

void WriteBeside(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return;
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw CliError(fmt::format("writing the style {} failed", file.string()));
}

}  // namespace

void StyleOutputs(host::Application& app, bool takeDefault) {
    const std::shared_ptr<clsExt> ext = clsExt::Find(&app);
    if (!ext) return;
    struct Styled {
        host::FeatureLayerPtr Layer;
        std::string What;
    };
    const std::vector<Styled> layers{{ext->RoadLayer(), "roads with their ditch flow direction"},
                                     {ext->CulvLayer(), "culverts by the sediment they receive (SED, t/yr)"},
                                     {ext->StreamLayer(), "streams"}};
    std::map<std::string, std::vector<host::gdal::StoredStyle>> packages;
    for (size_t i = 0; i < layers.size(); ++i) {
        const host::FeatureLayerPtr& layer = layers[i].Layer;
        const host::FeatureClassPtr cls = layer ? layer->FeatureClass() : nullptr;
        if (!cls || !cls->GetWorkspace() || cls->GetWorkspace()->PathName().empty()) continue;
        const std::string& name = cls->Name();
        const host::LayerStyle style =
            i == 0 ? RoadStyle(name) : i == 1 ? CulvertStyle(name, *cls) : StreamStyle(name);
        const std::filesystem::path source = cls->GetWorkspace()->PathName();
        if (IsGeoPackage(source)) {
            packages[source.string()].push_back({name, kStyleName, host::QmlDocument(style), host::SldDocument(style),
                                                 "Kestrune: " + layers[i].What});
        } else if (takeDefault) {
            // A GIS reads <data file>.qml as the layer's default style.
            std::error_code ec;
            const std::filesystem::path data =
                std::filesystem::is_directory(source, ec) ? source / name : source.parent_path() / source.stem();
            WriteBeside(data.string() + ".qml", host::QmlDocument(style));
            WriteBeside(data.string() + ".sld", host::SldDocument(style));
        }
    }
    for (const auto& [path, styles] : packages) {
        try {
            host::gdal::WriteLayerStyles(path, styles, takeDefault);
        } catch (const host::HostError& e) {
            throw CliError("writing the layer styles failed: " + e.Description);
        }
    }
}

std::filesystem::path DistanceRasterPath(host::Application& app) {
    const std::shared_ptr<clsExt> ext = clsExt::Find(&app);
    if (!ext) return {};
    const host::RasterLayerPtr distance = ext->DistToStreamsLayer();
    if (!distance || !distance->Raster()) return {};
    return distance->Raster()->PathName();
}

}  // namespace cli
