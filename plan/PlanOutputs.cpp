#include "plan/PlanOutputs.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"

namespace plan {

namespace fs = std::filesystem;

std::vector<PlanRow> RowsOf(const NetworkSnapshot& net, const PlanProblem& problem,
                            const std::vector<Suggestion>& ranked) {
    std::vector<PlanRow> rows;
    for (const Suggestion& s : ranked) {
        const Candidate& c = problem.Candidates.at(static_cast<size_t>(s.Candidate));
        rows.push_back({s.Rank, c.At, net.Segments.at(static_cast<size_t>(c.Segment)).Ktvid, c.Position, c.DelPot,
                        s.Captured, s.TotalAfter});
    }
    return rows;
}

std::string SuggestedCsv(const std::vector<PlanRow>& rows) {
    std::string out = "rank,x,y,ktvid,position,delpot,captured,total_after\n";
    for (const PlanRow& r : rows)
        out += fmt::format("{},{},{},{},{},{},{},{}\n", r.Rank, r.At.X, r.At.Y, r.Ktvid, r.Position, r.DelPot,
                           r.Captured, r.TotalAfter);
    return out;
}

std::string CurveCsv(const std::vector<double>& curve) {
    std::string out = "k,total\n";
    for (size_t k = 0; k < curve.size(); ++k) out += fmt::format("{},{}\n", k, curve[k]);
    return out;
}

std::string SpacingCsv(const SpacingReport& spacing) {
    std::string out = "run,source_ktvid,culvert,length_m,max_grade,max_spacing_m,extra_culverts,extra_points\n";
    for (const SpacingRun& r : spacing.TooLong) {
        std::string points;
        for (const host::Point& p : r.ExtraAt) points += fmt::format("{}{} {}", points.empty() ? "" : ";", p.X, p.Y);
        out += fmt::format("{},{},{},{},{},{},{},{}\n", r.Run, r.Source, r.Culvert, r.LengthM, r.MaxGrade, r.SpacingM,
                           r.Extra, points);
    }
    return out;
}

namespace {

void WriteText(const fs::path& path, const std::string& text) {
    const fs::path beside = path.string() + ".kestrune-new";
    {
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    std::error_code ec;
    fs::rename(beside, path, ec);
    if (ec) throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
}

host::FeatureClassPtr NewClass(host::Workspace& ws, const std::string& name, host::ShapeType type,
                               const host::SpatialReference& srs, const std::vector<host::Field>& fields) {
    auto cls = std::make_shared<host::FeatureClass>(name, type);
    for (const host::Field& f : fields) cls->AddField(f);
    cls->SetSpatialReference(srs);
    ws.AddClass(cls);
    return cls;
}

}  // namespace

void WritePlanFiles(const fs::path& dir, const std::vector<PlanRow>& rows, const std::vector<double>& curve,
                    const SpacingReport& spacing, const host::SpatialReference& srs) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

    host::Workspace ws;
    using host::FieldType;
    const host::FeatureClassPtr points =
        NewClass(ws, kSuggestedLayer, host::ShapeType::Point, srs,
                 {{"RANK", FieldType::Integer}, {"X", FieldType::Double}, {"Y", FieldType::Double},
                  {"KTVID", FieldType::Integer}, {"POSITION", FieldType::Double}, {"DELPOT", FieldType::Double},
                  {"CAPTURED", FieldType::Double}, {"TOTAL", FieldType::Double}});
    for (const PlanRow& r : rows) {
        const host::FeaturePtr f = points->CreateFeature();
        f->SetShape(r.At);
        f->PutValue(points->FindField("RANK"), r.Rank);
        f->PutValue(points->FindField("X"), r.At.X);
        f->PutValue(points->FindField("Y"), r.At.Y);
        f->PutValue(points->FindField("KTVID"), r.Ktvid);
        f->PutValue(points->FindField("POSITION"), r.Position);
        f->PutValue(points->FindField("DELPOT"), r.DelPot);
        f->PutValue(points->FindField("CAPTURED"), r.Captured);
        f->PutValue(points->FindField("TOTAL"), r.TotalAfter);
        f->Store();
    }
    const host::FeatureClassPtr runs =
        NewClass(ws, kSpacingLayer, host::ShapeType::Polyline, srs,
                 {{"RUN", FieldType::Integer}, {"SOURCE", FieldType::Integer}, {"CULVERT", FieldType::Integer},
                  {"LENGTH", FieldType::Double}, {"GRADE", FieldType::Double}, {"SPACING", FieldType::Double},
                  {"EXTRA", FieldType::Integer}});
    for (const SpacingRun& r : spacing.TooLong) {
        const host::FeaturePtr f = runs->CreateFeature();
        f->SetShape(r.Line);
        f->PutValue(runs->FindField("RUN"), r.Run);
        f->PutValue(runs->FindField("SOURCE"), r.Source);
        f->PutValue(runs->FindField("CULVERT"), r.Culvert);
        f->PutValue(runs->FindField("LENGTH"), r.LengthM);
        f->PutValue(runs->FindField("GRADE"), r.MaxGrade);
        f->PutValue(runs->FindField("SPACING"), r.SpacingM);
        f->PutValue(runs->FindField("EXTRA"), r.Extra);
        f->Store();
    }
    const fs::path gpkg = dir / "plan.gpkg";
    fs::remove(gpkg, ec);
    host::gdal::WriteNewDataSource(gpkg.string(), {points, runs});
    WriteText(dir / "suggested_culverts.csv", SuggestedCsv(rows));
    WriteText(dir / "budget_curve.csv", CurveCsv(curve));
    WriteText(dir / "spacing_check.csv", SpacingCsv(spacing));
}

}  // namespace plan
