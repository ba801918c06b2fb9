#include "report/Report.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "core/clsExt.h"
#include "host/Strings.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/IExtension.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"
#include "report/ReportPage.h"
#include "report/SvgChart.h"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "0.0"
#endif

namespace report {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

// A fresh folder beside the target that the files are written into; moved in
// by Publish, removed otherwise.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& target) : m_target(fs::absolute(target).lexically_normal()) {
        if (m_target.filename().empty()) m_target = m_target.parent_path();
        std::error_code ec;
        if (fs::exists(m_target, ec) && !fs::is_directory(m_target, ec))
            Fail(fmt::format("{} is a file, not a folder", m_target.string()));
        const fs::path parent = m_target.parent_path();
        for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) m_made = p;
        fs::create_directories(parent, ec);
        std::string templ = (parent / (".kestrune-" + m_target.filename().string() + "-XXXXXX")).string();
        if (!::mkdtemp(templ.data()))
            Fail(fmt::format("cannot create a working folder in {}: {}", parent.string(),
                             std::error_code(errno, std::generic_category()).message()));
        m_dir = templ;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        fs::permissions(m_dir, static_cast<fs::perms>(0777 & ~mask), ec);
    }
    ~WorkFolder() {
        if (m_published) return;
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        if (!m_made.empty()) fs::remove_all(m_made, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    [[nodiscard]] const fs::path& Dir() const { return m_dir; }
    [[nodiscard]] const fs::path& Target() const { return m_target; }

    // Moves every file into the target (made when missing), replacing files
    // of the same names and leaving the others alone.
    void Publish() {
        std::error_code ec;
        if (!fs::exists(m_target, ec)) {
            fs::rename(m_dir, m_target, ec);
            if (ec) Fail(fmt::format("cannot move the report into {}: {}", m_target.string(), ec.message()));
        } else {
            for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
                fs::rename(entry.path(), m_target / entry.path().filename(), ec);
                if (ec)
                    Fail(fmt::format("cannot move {} into {}: {}", entry.path().filename().string(), m_target.string(),
                                     ec.message()));
            }
            fs::remove_all(m_dir, ec);
        }
        m_published = true;
    }

private:
    fs::path m_target, m_dir, m_made;
    bool m_published = false;
};

std::string LengthUnit(const host::SpatialReference& srs) {
    switch (srs.MapUnits) {
        case host::Units::Meters: return "m";
        case host::Units::Feet: return "ft";
        default: return "map units";
    }
}

// The stream layer's name field, if it has one.
int NameField(const host::FeatureClass& cls) {
    for (const char* wanted : {"name", "gnis_name", "strm_name"}) {
        for (int i = 0; i < cls.GetFields().FieldCount(); ++i) {
            const host::Field& f = cls.GetFields().GetField(i);
            if (f.Type == host::FieldType::String && host::ToLower(f.Name) == wanted) return i;
        }
    }
    return -1;
}

std::string Csv(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string CsvNumber(double v) { return fmt::format("{}", v); }

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    if (!out) Fail("cannot write " + file.string());
}

std::string SourceOf(const host::FeatureLayerPtr& layer) {
    if (!layer || !layer->FeatureClass()) return "-";
    const host::FeatureClassPtr cls = layer->FeatureClass();
    const std::string path = cls->GetWorkspace() ? cls->GetWorkspace()->PathName() : std::string();
    return fmt::format("{} ({}{})", layer->Name(), path.empty() ? "in memory" : path,
                       path.empty() ? "" : ", layer " + cls->Name());
}

std::string SourceOf(const host::RasterLayerPtr& layer) {
    if (!layer || !layer->Raster()) return "-";
    const std::string& path = layer->Raster()->PathName();
    return fmt::format("{} ({}; {} x {} cells of {})", layer->Name(), path.empty() ? "in memory" : path,
                       layer->Raster()->Cols(), layer->Raster()->Rows(), Short(layer->Raster()->CellSize()));
}

std::string Now() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

}  // namespace

std::string Base64(const std::vector<unsigned char>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

ReportSummary WriteReport(host::Application& app, const fs::path& dir, const ReportSettings& settings) {
    const std::shared_ptr<clsExt> ext = clsExt::Find(&app);
    if (!ext) Fail("the Kestrune extension is not loaded");
    if (!ext->IsAnalyzed()) Fail("the network has not been analysed: run Analyze Sed first");
    const host::FeatureLayerPtr roadLayer = ext->RoadLayer(), culvLayer = ext->CulvLayer();
    const host::FeatureLayerPtr streamLayer = ext->StreamLayer();
    if (!roadLayer || !roadLayer->FeatureClass() || !culvLayer || !culvLayer->FeatureClass())
        Fail("the road or culvert layer of the analysis is missing");
    if (!streamLayer || !streamLayer->FeatureClass()) Fail("the stream layer of the analysis is missing");
    const host::RasterLayerPtr distLayer = ext->DistToStreamsLayer();
    if (!distLayer || !distLayer->Raster())
        Fail("the distance-to-streams raster of the analysis is missing: run Analyze Sed again");
    const host::RasterLayerPtr demLayer = ext->DemLayer();
    host::FeatureClass& roads = *roadLayer->FeatureClass();
    host::FeatureClass& culverts = *culvLayer->FeatureClass();
    const host::FeatureClassPtr streams = streamLayer->FeatureClass();

    // --- the tables ------------------------------------------------------------------------
    PageData page;
    page.Title = settings.Title;
    page.Generated = Now();
    page.Version = std::string("Kestrune ") + KESTRUNE_VERSION;
    page.LengthUnit = LengthUnit(roads.GetSpatialReference());
    page.Culverts = ReadCulverts(roads, culverts, settings.LastInputCulvertOid);
    page.Relief = settings.Relief;
    page.MapMissing = settings.MapMissing;
    {
        const int sedprod = roads.FindField("SEDPROD");
        const host::FeatureCursorPtr cursor = roads.Search(nullptr, false);
        while (const host::FeaturePtr f = cursor->NextFeature()) {
            ++page.RoadSegments;
            if (sedprod >= 0) page.TotalSedProd += f->GetValue(sedprod).TryToDouble().value_or(0.0);
            const host::Geometry shape = f->Shape();
            if (const auto* line = std::get_if<host::Polyline>(&shape)) page.RoadLength += line->Length();
        }
    }
    std::vector<StreamReach> reaches;
    std::vector<host::Row> streamRows;
    const int nameField = NameField(*streams);
    {
        const host::FeatureCursorPtr cursor = streams->Search(nullptr, false);
        while (const host::FeaturePtr f = cursor->NextFeature()) {
            StreamReach r;
            r.Id = f->GetOID();
            const host::Geometry shape = f->Shape();
            if (const auto* line = std::get_if<host::Polyline>(&shape)) r.Line = *line;
            reaches.push_back(std::move(r));
            page.ReachNames.push_back(nameField >= 0 && !f->GetValue(nameField).IsNull()
                                          ? f->GetValue(nameField).ToString()
                                          : std::string());
            if (const host::Row* row = streams->FindRow(f->GetOID())) streamRows.push_back(*row);
        }
    }
    std::vector<CulvertSource> sources;
    for (const CulvertRow& c : page.Culverts) sources.push_back({c.Ktvid, c.At, c.Sed});
    ReachOptions options;
    options.JoinTolerance = std::max(streams->XYTolerance(), 1e-9);
    page.Reaches = ComputeReachSediment(reaches, sources, *distLayer->Raster(),
                                        demLayer ? demLayer->Raster().get() : nullptr, options);
    if (settings.PlanDir) page.Plan = ReadPlanOutputs(*settings.PlanDir);

    // --- the inputs -----------------------------------------------------------------------------
    const std::string& project = app.GetDocument()->FilePath();
    page.Inputs.push_back({"Project", project.empty() ? std::string("(not saved)") : project});
    page.Inputs.push_back({"Roads", SourceOf(roadLayer)});
    page.Inputs.push_back({"Streams", SourceOf(streamLayer)});
    page.Inputs.push_back({"Culverts", SourceOf(culvLayer)});
    page.Inputs.push_back({"DEM", SourceOf(demLayer)});
    page.Inputs.push_back({"Distance to streams", SourceOf(distLayer)});
    const host::SpatialReference& srs = roads.GetSpatialReference();
    page.Inputs.push_back({"Coordinate system", srs.IsEmpty() ? std::string("none") : srs.Name});
    std::string model = ext->SedModelName();
    if (const auto config = std::dynamic_pointer_cast<host::IExtensionConfig>(app.FindExtensionByName(model)))
        model += " (" + config->Description() + ")";
    page.Inputs.push_back({"Sediment model", model});
    // The grade field's name is not kept in the project: shown when the caller does not give it and the roads have it.
    const bool gradeGiven = std::any_of(settings.Inputs.begin(), settings.Inputs.end(),
                                        [](const auto& line) { return line.first == "Grade field"; });
    if (!gradeGiven && roads.FindField(ext->GradeName()) >= 0) page.Inputs.push_back({"Grade field", ext->GradeName()});
    page.Inputs.push_back({"Maximum delivery distance", fmt::format("{} {}", ext->MaxDeliveryDistance(),
                                                                    page.LengthUnit)});
    page.Inputs.push_back(
        {"Default road attributes",
         fmt::format("age {} years, grade {} %, surface {}, traffic {}, width {} {}, side slope cover {} %",
                     ext->DefaultRoadAge(), ext->DefaultRoadGrade(), ext->DefaultRoadSurface(),
                     ext->DefaultRoadTraffic(), ext->DefaultRoadWidth(), page.LengthUnit, ext->DefaultSlopeCover())});
    if (page.Plan) page.Inputs.push_back({"Plan", page.Plan->Dir.string()});
    for (const auto& line : settings.Inputs) page.Inputs.push_back(line);
    page.Inputs.push_back({"Made by", page.Version + ", " + page.Generated});

    // --- the files ---------------------------------------------------------------------------
    // Never over the data of the map (a report's own reaches excepted).
    {
        std::vector<fs::path> sources;
        const auto map = app.GetDocument()->GetMap();
        for (int i = 0; i < map->LayerCount(); ++i) {
            const host::LayerPtr& layer = map->Layer(i);
            if (const auto fl = std::dynamic_pointer_cast<host::IFeatureLayer>(layer)) {
                const host::FeatureClassPtr cls = fl->FeatureClass();
                const bool reachLayer = cls && cls->FindField(kReachAccField) >= 0 && cls->FindField(kReachDownField) >= 0;
                if (cls && cls->GetWorkspace() && !reachLayer) sources.emplace_back(cls->GetWorkspace()->PathName());
            } else if (const auto rl = std::dynamic_pointer_cast<host::IRasterLayer>(layer)) {
                if (rl->Raster()) sources.emplace_back(rl->Raster()->PathName());
            }
        }
        std::error_code ec;
        for (const char* name : kReportFiles) {
            for (const fs::path& source : sources) {
                if (!source.empty() && fs::exists(dir / name, ec) && fs::equivalent(dir / name, source, ec))
                    Fail(fmt::format("{} is data of the map; write the report into another folder",
                                     (dir / name).string()));
            }
        }
    }
    WorkFolder work(dir);
    const fs::path& out = work.Dir();
    const ReachResult& rr = page.Reaches;
    {
        std::string csv = "KTVID,x,y,DELPOT,SED,SEGMENTS,SEGLEN,SEDPROD,REACH,DELIVERY,REMCD,KIND\n";
        for (size_t i = 0; i < page.Culverts.size(); ++i) {
            const CulvertRow& c = page.Culverts[i];
            const CulvertDelivery& d = rr.Culverts[i];
            csv += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}\n", c.Ktvid, CsvNumber(c.At.X), CsvNumber(c.At.Y),
                               CsvNumber(c.DelPot), CsvNumber(c.Sed), c.Segments, CsvNumber(c.SegmentLength),
                               CsvNumber(c.SedProd),
                               d.Kind == Delivery::Reach ? std::to_string(rr.Reaches[d.Reach].Id) : std::string(),
                               Csv(DeliveryName(d.Kind)), c.RemCd, CulvertKindName(c.Kind));
        }
        WriteText(out / "culverts.csv", csv);
    }
    {
        auto cls = std::make_shared<host::FeatureClass>("culverts", host::ShapeType::Point, "fid");
        cls->SetSpatialReference(culverts.GetSpatialReference());
        const std::vector<std::pair<const char*, host::FieldType>> fields{
            {"KTVID", host::FieldType::Integer},  {"x", host::FieldType::Double},
            {"y", host::FieldType::Double},       {"DELPOT", host::FieldType::Double},
            {"SED", host::FieldType::Double},     {"SEGMENTS", host::FieldType::Integer},
            {"SEGLEN", host::FieldType::Double},  {"SEDPROD", host::FieldType::Double},
            {"REACH", host::FieldType::Integer},  {"DELIVERY", host::FieldType::String},
            {"REMCD", host::FieldType::Integer},  {"KIND", host::FieldType::String}};
        for (const auto& [name, type] : fields) cls->AddField(host::Field{name, type, 0});
        for (size_t i = 0; i < page.Culverts.size(); ++i) {
            const CulvertRow& c = page.Culverts[i];
            const CulvertDelivery& d = rr.Culverts[i];
            host::Row row;
            row.Id = static_cast<host::OID>(i + 1);
            const host::Value reach = d.Kind == Delivery::Reach
                                          ? host::Value(static_cast<int32_t>(rr.Reaches[d.Reach].Id))
                                          : host::Value(int32_t{-1});
            row.Values = {host::Value(),
                          host::Value(host::Geometry(c.At)),
                          host::Value(c.Ktvid),
                          host::Value(c.At.X),
                          host::Value(c.At.Y),
                          host::Value(c.DelPot),
                          host::Value(c.Sed),
                          host::Value(static_cast<int32_t>(c.Segments)),
                          host::Value(c.SegmentLength),
                          host::Value(c.SedProd),
                          reach,
                          host::Value(std::string(DeliveryName(d.Kind))),
                          host::Value(c.RemCd),
                          host::Value(std::string(CulvertKindName(c.Kind)))};
            cls->LoadRow(std::move(row));
        }
        host::gdal::WriteNewDataSource((out / "culverts.geojson").string(), {cls});
    }
    {
        std::string csv = "REACH,NAME,LENGTH,CULVERTS,RECSED,ACCSED,DOWNID,DOWNSTREAM_BY\n";
        for (size_t r = 0; r < rr.Reaches.size(); ++r) {
            const ReachTotal& t = rr.Reaches[r];
            csv += fmt::format("{},{},{},{},{},{},{},{}\n", t.Id, Csv(page.ReachNames[r]), CsvNumber(t.Length),
                               t.Culverts, CsvNumber(t.Direct), CsvNumber(t.Accumulated),
                               t.Downstream ? rr.Reaches[*t.Downstream].Id : -1,
                               t.LoopCut ? "loop opened" : DownstreamRuleName(t.Rule));
        }
        WriteText(out / "reaches.csv", csv);
    }
    {
        // The stream layer's own fields, then the sums.
        auto cls = std::make_shared<host::FeatureClass>(kReachLayerName, host::ShapeType::Polyline,
                                                        streams->OIDFieldName());
        cls->SetSpatialReference(streams->GetSpatialReference());
        const host::Fields& own = streams->GetFields();
        const std::vector<std::string> added{kReachSedField, kReachCulvField, kReachAccField, kReachDownField};
        std::vector<int> kept;
        for (int i = 0; i < own.FieldCount(); ++i) {
            const host::Field& f = own.GetField(i);
            if (f.Type == host::FieldType::OID || f.Type == host::FieldType::Geometry) continue;
            if (std::find(added.begin(), added.end(), f.Name) != added.end()) continue;
            cls->AddField(f);
            kept.push_back(i);
        }
        cls->AddField(host::Field{kReachSedField, host::FieldType::Double, 0});
        cls->AddField(host::Field{kReachCulvField, host::FieldType::Integer, 0});
        cls->AddField(host::Field{kReachAccField, host::FieldType::Double, 0});
        cls->AddField(host::Field{kReachDownField, host::FieldType::Integer, 0});
        const int shapePos = own.FindField(streams->ShapeFieldName());
        for (size_t r = 0; r < streamRows.size() && r < rr.Reaches.size(); ++r) {
            const host::Row& src = streamRows[r];
            const ReachTotal& t = rr.Reaches[r];
            host::Row row;
            row.Id = src.Id;
            row.Values.Append(host::Value());
            row.Values.Append(shapePos >= 0 ? src.Values[static_cast<size_t>(shapePos)] : host::Value());
            for (int i : kept) row.Values.Append(src.Values[static_cast<size_t>(i)]);
            row.Values.Append(host::Value(t.Direct));
            row.Values.Append(host::Value(static_cast<int32_t>(t.Culverts)));
            row.Values.Append(host::Value(t.Accumulated));
            row.Values.Append(host::Value(static_cast<int32_t>(t.Downstream ? rr.Reaches[*t.Downstream].Id : -1)));
            cls->LoadRow(std::move(row));
        }
        host::gdal::WriteNewDataSource((out / "reaches.gpkg").string(), {cls});
    }
    if (settings.RenderMap) page.Map = settings.RenderMap(out / "reaches.gpkg");
    WriteText(out / "report.html", ReportPage(page));

    ReportSummary summary;
    summary.Dir = work.Target();
    for (const auto& e : fs::directory_iterator(out)) summary.Files.push_back(e.path().filename().string());
    std::sort(summary.Files.begin(), summary.Files.end());
    for (const CulvertRow& c : page.Culverts) {
        summary.TotalSed += c.Sed;
        summary.Existing += c.Kind == CulvertKind::Existing;
        summary.Created += c.Kind == CulvertKind::Created;
        summary.Relief += c.Kind == CulvertKind::Relief;
    }
    summary.TotalSedProd = page.TotalSedProd;
    summary.ToReaches = rr.ToReaches;
    summary.ToUnmapped = rr.ToUnmapped;
    summary.NoPath = rr.NoPath;
    summary.Culverts = static_cast<int>(page.Culverts.size());
    for (const CulvertDelivery& d : rr.Culverts) summary.CulvertsToReaches += d.Kind == Delivery::Reach;
    summary.Reaches = static_cast<int>(rr.Reaches.size());
    for (const ReachTotal& t : rr.Reaches) summary.ReachesReceiving += t.Culverts > 0;
    summary.Outlets = rr.Outlets;
    summary.HasMap = page.Map && !page.Map->Png.empty();
    summary.HasPlan = page.Plan.has_value();
    work.Publish();
    return summary;
}

}  // namespace report
