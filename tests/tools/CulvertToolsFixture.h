#pragma once
// A project with an analysed ditch network for the culvert tools' tests, and a
// user that drives the tools through the command host with the mouse.
//
// The network is written by hand from the road lines, which are digitised in
// their flow direction: segments whose ends meet share an end-point id; a
// segment's parents are the segments ending where it starts (the first three
// by object id), its child the one segment starting where it ends; every
// segment whose ditch ends gets a culvert there (REMCD 0) unless one stands
// there already; CULV names the culvert at the end of each segment's flow path;
// SED is DELPOT times the production labelled with the culvert.
//
// The map shows x 0..800, y 0..600 on an 800 x 600 device, one map unit per
// pixel: the pixel of map point (x, y) is (x, 600 - y).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clsExt.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/map/HeadlessDisplay.h"
#include "network/Util.h"
#include "tests/support/Fixtures.h"
#include "setup/Register.h"
#include "setup/clsSetUpFlow.h"
#include "tools/Register.h"
#include "tools/clsCrtCulv.h"
#include "tools/clsMoveCulv.h"
#include "tools/clsRmvCulv.h"

namespace culvert_test {

struct NetworkOptions {
    std::vector<std::string> Roads;          // lines, digitised downhill
    std::vector<double> SedProd;             // per road; empty: length / 100
    std::vector<std::string> Culverts;       // culverts standing before the set-up (REMCD 0, DELPOT 0.5)
    double DelPot = 0.5;                     // of every culvert written by the set-up
    std::string ModelName = "KTV Sediment Modeler";
    double ModelDelPot = 0.25;               // what the sediment model answers for new culverts
    // Build the ditch network with the system's own Flow SetUp command instead
    // of writing it by hand; the analysis's fields are then written as above.
    bool RunSetUp = false;
};

inline int32_t Long(const host::Feature& f, const char* name) {
    return f.GetValue(f.GetFields().FindField(name)).ToInt32();
}
inline double Dbl(const host::Feature& f, const char* name) {
    return f.GetValue(f.GetFields().FindField(name)).ToDouble();
}
inline host::Polyline LineOf(const host::Feature& f) { return std::get<host::Polyline>(f.Shape()); }
inline host::Point PointOf(const host::Feature& f) { return std::get<host::Point>(f.Shape()); }

// The stored rows of both classes, to compare states exactly.
struct Snapshot {
    std::map<host::OID, std::vector<host::Value>> Roads;
    std::map<host::OID, std::vector<host::Value>> Culverts;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline std::map<host::OID, std::vector<host::Value>> RowsOf(const host::FeatureClass& cls) {
    std::map<host::OID, std::vector<host::Value>> out;
    for (const auto& [id, row] : cls.Rows()) out.emplace(id, row.Values);
    return out;
}

// Writes the network fields of a freshly loaded project by the rules above.
inline void WriteNetwork(const host::FeatureClassPtr& roads, const host::FeatureClassPtr& culverts,
                         const NetworkOptions& options) {
    using host::FieldType;
    for (const char* name : {"KTVID", "FROMPT", "TOPT", "PAR1", "PAR2", "PAR3", "CHILD", "CULV"})
        roads->AddField({name, FieldType::Integer});
    for (const char* name : {"ZFROM", "ZTO", "SEDPROD"}) roads->AddField({name, FieldType::Double});
    roads->AddField({"grade", FieldType::Integer});
    roads->AddField({"ROADNAME", FieldType::String});
    culverts->AddField({"KTVID", FieldType::Integer});
    culverts->AddField({"REMCD", FieldType::Integer});
    culverts->AddField({"DELPOT", FieldType::Double});
    culverts->AddField({"SED", FieldType::Double});

    struct Seg {
        host::FeaturePtr f;
        host::Polyline line;
        int32_t from = 0, to = 0;
    };
    std::vector<Seg> segs;
    std::map<std::pair<double, double>, int32_t> pointIds;
    const auto pointId = [&](const host::Point& p) {
        auto [it, fresh] = pointIds.emplace(std::make_pair(p.X, p.Y), static_cast<int32_t>(pointIds.size() + 1));
        return it->second;
    };
    {
        const auto cursor = roads->Search(nullptr);
        while (auto f = cursor->NextFeature()) {
            Seg s{f, std::get<host::Polyline>(f->Shape())};
            s.from = pointId(s.line.FromPoint());
            s.to = pointId(s.line.ToPoint());
            segs.push_back(s);
        }
    }
    const int32_t n = static_cast<int32_t>(segs.size());
    std::vector<int32_t> child(static_cast<size_t>(n), -1);
    std::vector<std::vector<int32_t>> parents(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            if (segs[static_cast<size_t>(i)].to != segs[static_cast<size_t>(j)].from) continue;
            if (child[static_cast<size_t>(i)] == -1) child[static_cast<size_t>(i)] = j + 1;
            parents[static_cast<size_t>(j)].push_back(i + 1);
        }

    // Culverts: the given ones, then one at every end of ditch flow without one.
    std::map<std::pair<double, double>, int32_t> culvertAt;
    int32_t culvertCount = 0;
    {
        const auto cursor = culverts->Search(nullptr);
        while (auto c = cursor->NextFeature()) {
            const host::Point p = std::get<host::Point>(c->Shape());
            c->PutValue(c->GetFields().FindField("KTVID"), ++culvertCount);
            c->PutValue(c->GetFields().FindField("REMCD"), 0);
            c->PutValue(c->GetFields().FindField("DELPOT"), 0.5);
            c->Store();
            culvertAt.emplace(std::make_pair(p.X, p.Y), culvertCount);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (child[static_cast<size_t>(i)] != -1) continue;
        const host::Point p = segs[static_cast<size_t>(i)].line.ToPoint();
        if (culvertAt.count({p.X, p.Y})) continue;
        const auto c = culverts->CreateFeature();
        c->SetShape(p);
        c->PutValue(c->GetFields().FindField("KTVID"), ++culvertCount);
        c->PutValue(c->GetFields().FindField("REMCD"), 0);
        c->PutValue(c->GetFields().FindField("DELPOT"), options.DelPot);
        c->Store();
        culvertAt.emplace(std::make_pair(p.X, p.Y), culvertCount);
    }

    std::map<int32_t, double> sums;
    for (int32_t i = 0; i < n; ++i) {
        Seg& s = segs[static_cast<size_t>(i)];
        int32_t k = i;
        for (int guard = 0; child[static_cast<size_t>(k)] != -1 && guard <= n; ++guard)
            k = child[static_cast<size_t>(k)] - 1;
        const host::Point end = segs[static_cast<size_t>(k)].line.ToPoint();
        const int32_t culv = culvertAt.at({end.X, end.Y});
        const double sedProd =
            options.SedProd.empty() ? s.line.Length() / 100.0 : options.SedProd.at(static_cast<size_t>(i));
        sums[culv] += sedProd;

        const auto& p = parents[static_cast<size_t>(i)];
        const auto put = [&](const char* name, host::Value v) { s.f->PutValue(s.f->GetFields().FindField(name), v); };
        put("KTVID", i + 1);
        put("FROMPT", s.from);
        put("TOPT", s.to);
        put("PAR1", p.size() > 0 ? p[0] : -1);
        put("PAR2", p.size() > 1 ? p[1] : -1);
        put("PAR3", p.size() > 2 ? p[2] : -1);
        put("CHILD", child[static_cast<size_t>(i)]);
        put("CULV", culv);
        put("ZFROM", 10.0);
        put("ZTO", 9.0);
        put("SEDPROD", sedProd);
        put("grade", 5);
        put("ROADNAME", "road " + std::to_string(i + 1));
        s.f->Store();
    }
    const auto cursor = culverts->Search(nullptr);
    while (auto c = cursor->NextFeature()) {
        const int32_t id = Long(*c, "KTVID");
        c->PutValue(c->GetFields().FindField("SED"), Dbl(*c, "DELPOT") * sums[id]);
        c->Store();
    }
}

// The project, the tools registered with its command host, and the mouse.
class ToolProject {
public:
    explicit ToolProject(const NetworkOptions& options) {
        test_support::ProjectOptions p;
        p.Roads = options.Roads;
        p.Culverts = options.Culverts;
        p.ModelName = options.ModelName;
        p.Register = [](host::ClassRegistry& r) {
            RegisterSetup(r);
            RegisterTools(r);
        };
        m_project = std::make_unique<test_support::TestProject>(p);
        if (m_project->Model()) m_project->Model()->DeliveryPotential = options.ModelDelPot;
        Display().Transformation().SetDeviceFrame(800, 600);
        m_project->FocusMap()->SetExtent(host::Envelope(0, 0, 800, 600));
        clsExt& ext = *m_project->Ext();
        m_shown = ext.ShowSediment.connect([this](double& amount) { m_lastShown = amount; });

        if (options.RunSetUp) {
            RunFlowSetUp(options);
        } else {
            WriteNetwork(RoadClass(), CulvClass(), options);
            RoadClass()->GetWorkspace()->Save();
            m_project->ChooseLayers();
            ext.SetIsSetUp(true);
            ext.SetHasTopology(true);
            ext.SetIsAnalyzed(true);
        }
        m_project->Ui().Messages.clear();
    }

    [[nodiscard]] test_support::TestProject& Project() { return *m_project; }
    [[nodiscard]] host::CommandHost& Host() { return m_project->App().Commands(); }
    [[nodiscard]] host::FeatureClassPtr RoadClass() const { return m_project->RoadClass(); }
    [[nodiscard]] host::FeatureClassPtr CulvClass() const { return m_project->CulvClass(); }
    [[nodiscard]] host::Workspace& Workspace() const { return *m_project->Workspace(); }
    [[nodiscard]] host::HeadlessDisplay& Display() const {
        return dynamic_cast<host::HeadlessDisplay&>(*m_project->FocusMap()->ScreenDisplay());
    }
    [[nodiscard]] std::shared_ptr<test_support::FixedSedimentModel> Model() const { return m_project->Model(); }

    // Chooses a tool as the user does on the toolbar.
    bool Choose(const char* progId) { return Host().Execute(host::UID{progId}); }
    template <class T>
    [[nodiscard]] std::shared_ptr<T> Tool(const char* progId) {
        return std::dynamic_pointer_cast<T>(Host().Command(host::UID{progId}));
    }

    // Mouse events at map points, in device coordinates.
    static host::DevicePoint Pixel(double x, double y) {
        return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(600.0 - y))};
    }
    void MoveTo(double x, double y, int button = 0) {
        const auto d = Pixel(x, y);
        Host().MouseMove(button, 0, d.X, d.Y);
    }
    void Press(double x, double y, int button = host::kLeftButton) {
        const auto d = Pixel(x, y);
        Host().MouseDown(button, 0, d.X, d.Y);
    }
    void Release(double x, double y, int button = host::kLeftButton) {
        const auto d = Pixel(x, y);
        Host().MouseUp(button, 0, d.X, d.Y);
    }
    // Hover to the point, then press and release there.
    void Click(double x, double y) {
        MoveTo(x, y);
        Press(x, y);
        Release(x, y);
    }
    // Hover to from, press, drag with the button held to to, release.
    void Drag(host::Point from, host::Point to, int button = host::kLeftButton) {
        MoveTo(from.X, from.Y);
        Press(from.X, from.Y, button);
        MoveTo(to.X, to.Y, button);
        Release(to.X, to.Y, button);
    }

    [[nodiscard]] Snapshot State() const { return {RowsOf(*RoadClass()), RowsOf(*CulvClass())}; }
    [[nodiscard]] std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& m : m_project->Ui().Messages) out.push_back(m.Text);
        return out;
    }
    [[nodiscard]] const std::vector<std::string>& Reports() const { return m_project->Ui().Reports; }
    void ClearMessages() {
        m_project->Ui().Messages.clear();
        m_project->Ui().Reports.clear();
    }
    [[nodiscard]] std::optional<double> LastShownTotal() const { return m_lastShown; }
    void ForgetShownTotal() { m_lastShown.reset(); }

    // Features by value.
    [[nodiscard]] host::FeaturePtr Segment(int32_t ktvid) const {
        return Util::FindFeatureByFieldValue(RoadClass(), "KTVID", ktvid);
    }
    [[nodiscard]] host::FeaturePtr Culvert(int32_t ktvid) const {
        return Util::FindFeatureByFieldValue(CulvClass(), "KTVID", ktvid);
    }
    [[nodiscard]] host::FeaturePtr CulvertAt(const host::Point& p) const {
        return Util::FindFeatureNearPoint(CulvClass(), p, 1e-6);
    }
    [[nodiscard]] double SumOfSed() const { return Util::SumField(CulvClass(), CulvClass()->FindField("SED")); }
    [[nodiscard]] int CulvertCount() const { return CulvClass()->FeatureCount(); }
    [[nodiscard]] int SegmentCount() const { return RoadClass()->FeatureCount(); }

private:
    // What the road set-up leaves (elevations falling along every road, a
    // grade), then Flow SetUp as the user runs it.
    void RunFlowSetUp(const NetworkOptions& options) {
        const auto roads = RoadClass();
        const size_t n = options.Roads.size();
        test_support::AddFieldWithValues(roads, "ZFROM", host::FieldType::Double,
                                         std::vector<host::Value>(n, host::Value(10.0)));
        test_support::AddFieldWithValues(roads, "ZTO", host::FieldType::Double,
                                         std::vector<host::Value>(n, host::Value(9.0)));
        test_support::AddFieldWithValues(roads, "grade", host::FieldType::Integer,
                                         std::vector<host::Value>(n, host::Value(5)));
        std::vector<host::Value> names;
        for (size_t i = 0; i < n; ++i) names.emplace_back("road " + std::to_string(i + 1));
        test_support::AddFieldWithValues(roads, "ROADNAME", host::FieldType::String, names);
        m_project->ChooseLayers();
        m_project->Ext()->SetIsSetUp(true);
        EXPECT_TRUE(Host().Execute(host::UID{kSetUpFlowProgID}));
        EXPECT_TRUE(m_project->Ext()->HasTopology());
        EXPECT_TRUE(m_project->Ui().Reports.empty());

        // What the analysis writes: every segment's production, every
        // culvert's delivery potential and sediment.
        std::map<int32_t, double> sums;
        {
            const auto cursor = roads->Search(nullptr);
            while (const auto f = cursor->NextFeature()) {
                const auto i = static_cast<size_t>(f->GetOID() - 1);
                const double sedProd = i < options.SedProd.size() ? options.SedProd[i]
                                                                   : std::get<host::Polyline>(f->Shape()).Length() / 100.0;
                f->PutValue(f->GetFields().FindField("SEDPROD"), sedProd);
                f->Store();
                sums[Long(*f, "CULV")] += sedProd;
            }
        }
        const auto cursor = CulvClass()->Search(nullptr);
        while (const auto c = cursor->NextFeature()) {
            c->PutValue(c->GetFields().FindField("DELPOT"), options.DelPot);
            c->PutValue(c->GetFields().FindField("SED"), options.DelPot * sums[Long(*c, "KTVID")]);
            c->Store();
        }
        roads->GetWorkspace()->Save();
        m_project->Ext()->SetIsAnalyzed(true);
    }

    std::unique_ptr<test_support::TestProject> m_project;
    std::optional<double> m_lastShown;
    host::ScopedConnection m_shown;
};

// The small network most tests use (map units; every road digitised downhill):
//
//            (200,500)
//               | 4
//   (0,300) -1-> (200,300) -2-> (400,300) -3-> (600,300) [culvert 1]
//
//   (600,100) -5-> (700,100) [culvert 2]
//
// Segments 1 and 4 drain into 2, 2 into 3; SEDPROD is length / 100 (2 each,
// 1 for segment 5); culverts 1 and 2 have DELPOT 0.5, so SED 4 and 0.5.
inline NetworkOptions SmallNetwork() {
    NetworkOptions o;
    o.Roads = {"0 300, 200 300", "200 300, 400 300", "400 300, 600 300", "200 500, 200 300", "600 100, 700 100"};
    return o;
}

}  // namespace culvert_test
