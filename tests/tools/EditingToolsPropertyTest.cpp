// Random sequences of the network editing tools' clicks (flips, splits,
// refused splits at segment ends, merges, grade steps at nodes) mixed with
// Undo and Redo, on generated road networks before the flow set-up. After
// every step no road is shorter than the XY tolerance, the roads keep their
// total length, the indexes agree with the data and the undo and redo stacks
// agree with the history of states (UndoHistory). Each editing tool saves
// its edit session when it is deactivated, so the history starts afresh at
// every change of tool; within one tool's session undo-all gives its first
// state and redo-all its last.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/data/Workspace.h"
#include "host/framework/ITool.h"
#include "host/map/HeadlessDisplay.h"
#include "tests/support/Fixtures.h"
#include "tests/tools/UndoHistory.h"
#include "tools/Register.h"
#include "tools/clsFlip.h"
#include "tools/clsMerge.h"
#include "tools/clsNodeGrade.h"
#include "tools/clsSplit.h"

namespace {

using Rows = std::map<host::OID, std::vector<host::Value>>;

constexpr double kTolerance = 0.001;  // the workspace's XY tolerance

// Roads on a jittered 6 x 4 grid of junctions: each grid edge is a road with
// probability 0.7, digitised either way, straight or with a bend.
std::vector<std::string> RandomRoads(std::mt19937& rng) {
    constexpr int kCols = 6, kRows = 4;
    std::uniform_int_distribution<int> jitter(-20, 20);
    std::vector<host::Point> node;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            node.push_back({static_cast<double>(80 + c * 125 + jitter(rng)),
                            static_cast<double>(80 + r * 140 + jitter(rng))});
    const auto text = [](const host::Point& p) {
        return std::to_string(static_cast<int>(p.X)) + " " + std::to_string(static_cast<int>(p.Y));
    };
    std::vector<std::string> roads;
    for (int i = 0; i < kCols * kRows; ++i) {
        for (const int j : {i + 1, i + kCols}) {
            if ((j == i + 1 && (i + 1) % kCols == 0) || j >= kCols * kRows) continue;
            if (!std::bernoulli_distribution(0.7)(rng)) continue;
            host::Point a = node[static_cast<size_t>(i)], b = node[static_cast<size_t>(j)];
            if (std::bernoulli_distribution(0.5)(rng)) std::swap(a, b);
            std::string line = text(a);
            if (std::bernoulli_distribution(0.4)(rng)) {
                line += ", " + text({(a.X + b.X) / 2 + jitter(rng) / 2, (a.Y + b.Y) / 2 + jitter(rng) / 2});
            }
            roads.push_back(line + ", " + text(b));
        }
    }
    return roads;
}

class EditingProject {
public:
    explicit EditingProject(std::vector<std::string> roads) {
        test_support::ProjectOptions options;
        options.Roads = std::move(roads);
        options.Register = RegisterTools;
        m_project = std::make_unique<test_support::TestProject>(options);
        Display().Transformation().SetDeviceFrame(800, 600);
        m_project->FocusMap()->SetExtent(host::Envelope(0, 0, 800, 600));
        const auto count = static_cast<size_t>(Roads()->FeatureCount());
        test_support::AddFieldWithValues(Roads(), "grade", host::FieldType::Integer,
                                          std::vector<host::Value>(count, host::Value(6)));
        Roads()->GetWorkspace()->Save();
        m_project->ChooseLayers();
        m_project->Ext()->SetIsSetUp(true);
    }

    [[nodiscard]] host::CommandHost& Host() { return m_project->App().Commands(); }
    [[nodiscard]] host::HeadlessDisplay& Display() {
        return dynamic_cast<host::HeadlessDisplay&>(*m_project->FocusMap()->ScreenDisplay());
    }
    [[nodiscard]] host::FeatureClassPtr Roads() const { return m_project->RoadClass(); }
    [[nodiscard]] host::Workspace& Workspace() const { return *m_project->Workspace(); }
    [[nodiscard]] test_support::TestProject& Project() { return *m_project; }

    bool Choose(const char* progId) { return Host().Execute(host::UID{progId}); }
    void Move(host::Point p, int button = 0) {
        const auto d = Display().Transformation().FromMapPoint(p);
        Host().MouseMove(button, 0, d.X, d.Y);
    }
    void Down(host::Point p, int button) {
        const auto d = Display().Transformation().FromMapPoint(p);
        Host().MouseDown(button, 0, d.X, d.Y);
    }
    void Up(host::Point p, int button) {
        const auto d = Display().Transformation().FromMapPoint(p);
        Host().MouseUp(button, 0, d.X, d.Y);
    }

    [[nodiscard]] Rows State() const {
        Rows out;
        for (const auto& [id, row] : Roads()->Rows()) out.emplace(id, row.Values);
        return out;
    }
    [[nodiscard]] std::vector<host::Polyline> Lines() const {
        std::vector<host::Polyline> out;
        const auto cursor = Roads()->Search(nullptr);
        while (const auto f = cursor->NextFeature()) out.push_back(std::get<host::Polyline>(f->Shape()));
        return out;
    }
    [[nodiscard]] double TotalLength() const {
        double total = 0;
        for (const host::Polyline& line : Lines()) total += line.Length();
        return total;
    }

private:
    std::unique_ptr<test_support::TestProject> m_project;
};

// A segment end, a point inside a segment, or (for a refused split) an end.
host::Point EndPoint(const EditingProject& p, std::mt19937& rng) {
    const auto lines = p.Lines();
    const host::Polyline& line = lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(rng)];
    return std::bernoulli_distribution(0.5)(rng) ? line.FromPoint() : line.ToPoint();
}
host::Point InsidePoint(const EditingProject& p, std::mt19937& rng) {
    const auto lines = p.Lines();
    const host::Polyline& line = lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(rng)];
    const double t = std::uniform_real_distribution<double>(0.2, 0.8)(rng);
    return line.GetSubcurve(0, t * line.Length()).ToPoint();
}

void RandomEdits(unsigned seed) {
    std::mt19937 rng(seed);
    EditingProject p(RandomRoads(rng));
    host::Workspace& ws = p.Workspace();
    const double totalLength = p.TotalLength();

    tools_test::UndoHistory<Rows> history(ws, [&] { return p.State(); });
    const char* active = nullptr;

    const char* tools[] = {kFlipProgID, kSplitProgID, kMergeProgID, kNodeGradeProgID};
    int flips = 0, splits = 0, refusedSplits = 0, merges = 0, grades = 0, undos = 0, redos = 0;
    for (int step = 0; step < 90 && !::testing::Test::HasFailure(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Mostly the same tool as before; a change of tool saves the session.
        if (!active || std::bernoulli_distribution(0.2)(rng)) {
            const char* next = tools[std::uniform_int_distribution<size_t>(0, 3)(rng)];
            if (next != active) {
                if (active) history.WalkAll();
                const Rows saved = p.State();
                ASSERT_TRUE(p.Choose(next));
                EXPECT_TRUE(p.State() == saved);
                EXPECT_TRUE(ws.IsBeingEdited());
                history.Reset();
                active = next;
            }
        }
        history.BeforeClick();
        const Rows& before = history.Before();
        const int segments = p.Roads()->FeatureCount();
        p.Project().Ui().Messages.clear();
        const int action = std::uniform_int_distribution<int>(0, 9)(rng);

        if (action <= 1) {
            if (history.Undo()) ++undos;
        } else if (action == 2) {
            if (history.Redo()) ++redos;
        } else if (active == kFlipProgID) {
            const host::Point at = InsidePoint(p, rng);
            p.Down(at, host::kLeftButton);
            p.Up(at, host::kLeftButton);
            ++flips;
            history.Clicked();
        } else if (active == kSplitProgID) {
            const bool atEnd = action <= 4;
            const host::Point at = atEnd ? EndPoint(p, rng) : InsidePoint(p, rng);
            p.Move(at);
            p.Down(at, host::kLeftButton);
            p.Up(at, host::kLeftButton);
            // A segment end is refused with a message, unless a merged line
            // passes through the point; inside a segment the cut is made.
            if (!p.Project().Ui().Messages.empty()) {
                EXPECT_TRUE(atEnd);
                EXPECT_TRUE(p.State() == before);
                EXPECT_EQ(p.Project().Ui().Messages.size(), 1u);
                ++refusedSplits;
            } else {
                EXPECT_EQ(p.Roads()->FeatureCount(), segments + 1);
                ++splits;
            }
            history.Clicked();
        } else if (active == kMergeProgID) {
            const host::Point at = EndPoint(p, rng);
            p.Move(at);
            p.Down(at, host::kLeftButton);
            for (int k = std::uniform_int_distribution<int>(0, 2)(rng); k > 0; --k) {
                p.Down(at, host::kRightButton);  // the next pair, the left button still held
                p.Up(at, host::kRightButton);
            }
            p.Up(at, host::kLeftButton);
            if (p.Roads()->FeatureCount() == segments - 1) ++merges;
            history.Clicked();
        } else {
            const host::Point at = std::bernoulli_distribution(0.8)(rng) ? EndPoint(p, rng) : host::Point{790, 590};
            p.Move(at);
            p.Down(at, std::bernoulli_distribution(0.5)(rng) ? host::kLeftButton : host::kRightButton);
            p.Up(at, host::kLeftButton);
            ++grades;
            history.Clicked();
        }

        EXPECT_TRUE(p.Project().Ui().Reports.empty());
        if (active != kSplitProgID) {
            EXPECT_TRUE(p.Project().Ui().Messages.empty());
        }
        for (const host::Polyline& line : p.Lines()) EXPECT_GT(line.Length(), kTolerance);
        EXPECT_NEAR(p.TotalLength(), totalLength, 1e-6);
        EXPECT_TRUE(p.Roads()->IndexesConsistent());
    }
    history.WalkAll();
    ASSERT_TRUE(p.Host().DeactivateTool());
    EXPECT_FALSE(ws.IsBeingEdited());
    EXPECT_TRUE(p.Roads()->IndexesConsistent());

    EXPECT_GT(splits + merges + flips, 0);
    EXPECT_GT(undos, 0);
    ::testing::Test::RecordProperty("flips", flips);
    ::testing::Test::RecordProperty("splits", splits);
    ::testing::Test::RecordProperty("refused_splits", refusedSplits);
    ::testing::Test::RecordProperty("merges", merges);
    ::testing::Test::RecordProperty("grade_clicks", grades);
    ::testing::Test::RecordProperty("undos", undos);
    ::testing::Test::RecordProperty("redos", redos);
}

class EditingToolsProperty : public ::testing::TestWithParam<unsigned> {};

TEST_P(EditingToolsProperty, RandomEditsUndoAndRedoExactly) { RandomEdits(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, EditingToolsProperty, ::testing::Range(301u, 309u));

}  // namespace
