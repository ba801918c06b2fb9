// The connectivity clean-up of the road layer: multipart roads split into one
// feature per part, roads cut where another road ends on their interior, on
// small line sets whose expected result is written out line by line.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/data/QueryFilter.h"
#include "host/data/Workspace.h"
#include "host/framework/WindowSystem.h"
#include "tests/support/Fixtures.h"
#include "tools/EnforceFnct.h"

namespace {

using host::Path;

// A path as text, for readable failures: "0 0, 50 0".
std::string Text(const Path& path) {
    std::string s;
    for (const host::Point& p : path) {
        if (!s.empty()) s += ", ";
        s += std::to_string(p.X) + " " + std::to_string(p.Y);
    }
    return s;
}

// The paths of every feature of the class, sorted, so that sets of lines
// compare whatever ids the pieces received.
std::vector<std::string> Lines(const host::FeatureClassPtr& cls) {
    std::vector<std::string> out;
    const auto cursor = cls->Search(nullptr);
    while (const auto f = cursor->NextFeature()) {
        const auto line = std::get<host::Polyline>(f->Shape());
        for (const Path& path : line.Parts()) out.push_back(Text(path));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Lines(const std::vector<std::string>& wkt) {
    std::vector<std::string> out;
    for (const std::string& w : wkt) {
        const host::Polyline line = test_support::ParseLine(w);
        for (const Path& path : line.Parts()) out.push_back(Text(path));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// No segment end lies on the interior of a segment.
void ExpectEveryEndAtEnds(const host::FeatureClassPtr& cls) {
    host::SpatialFilter within;
    within.Relation = host::SpatialRel::Within;
    const auto cursor = cls->Search(nullptr);
    while (const auto f = cursor->NextFeature()) {
        const auto line = std::get<host::Polyline>(f->Shape());
        for (const host::Point& end : {line.FromPoint(), line.ToPoint()}) {
            within.FilterGeometry = end;
            EXPECT_EQ(cls->FeatureCount(&within), 0) << "end " << end.X << " " << end.Y << " is not cut at";
        }
    }
}

class EnforceFnctTest : public ::testing::Test {
protected:
    void SetUp() override { host::SetWindowSystem(m_ui); }
    void TearDown() override { host::SetWindowSystem(nullptr); }

    host::FeatureClassPtr Roads(const std::vector<std::string>& lines) {
        return test_support::AddLineClass(m_ws, "roads", lines);
    }

    std::shared_ptr<host::ScriptedWindowSystem> m_ui = std::make_shared<host::ScriptedWindowSystem>();
    host::Workspace m_ws;
};

struct CutCase {
    const char* name;
    std::vector<std::string> roads;
    std::vector<std::string> expected;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ForceEndConnectivityCases : public EnforceFnctTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ForceEndConnectivityCases, CutsRoadsWhereOtherRoadsEnd) {
    const CutCase& c = GetParam();
    const auto roads = Roads(c.roads);
    m_ws.StartEditing(false);
    EnforceFnct::ForceEndConnectivity(roads);
    m_ws.StopEditing(true);

    EXPECT_EQ(Lines(roads), Lines(c.expected));
    ExpectEveryEndAtEnds(roads);
    EXPECT_TRUE(m_ui->Messages.empty());
    EXPECT_TRUE(roads->IndexesConsistent());
}

INSTANTIATE_TEST_SUITE_P(
    Junctions, ForceEndConnectivityCases,
    ::testing::Values(
        CutCase{"TJunction", {"0 0, 100 0", "50 50, 50 0"}, {"0 0, 50 0", "50 0, 100 0", "50 50, 50 0"}},
        CutCase{"CrossingIsNotCut", {"0 0, 100 0", "50 -50, 50 50"}, {"0 0, 100 0", "50 -50, 50 50"}},
        CutCase{"EndsMeetingAtEnds",
                {"0 0, 50 0", "50 0, 100 0", "50 0, 50 50"},
                {"0 0, 50 0", "50 0, 100 0", "50 0, 50 50"}},
        CutCase{"JunctionAtInteriorVertex",
                {"0 0, 50 0, 100 50", "50 -40, 50 0"},
                {"0 0, 50 0", "50 0, 100 50", "50 -40, 50 0"}},
        CutCase{"RoadsEndingFromBothSidesAtOnePoint",
                {"0 0, 100 0", "50 50, 50 0", "50 -50, 50 0"},
                {"0 0, 50 0", "50 0, 100 0", "50 50, 50 0", "50 -50, 50 0"}},
        // The through road R (last) is met from the north by N at x 30 and
        // from the south by S at x 70, and N and S are themselves cut by side
        // roads listed before them. Their cuts replace N and S before their
        // own turn; their ends must cut R all the same.
        CutCase{"SegmentsCutBeforeTheirTurnStillCut",
                {"10 60, 30 60", "30 100, 30 0", "90 -60, 70 -60", "70 -100, 70 0", "0 0, 100 0"},
                {"10 60, 30 60", "30 100, 30 60", "30 60, 30 0", "90 -60, 70 -60", "70 -100, 70 -60",
                 "70 -60, 70 0", "0 0, 30 0", "30 0, 70 0", "70 0, 100 0"}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(EnforceFnctTest, PiecesKeepEveryAttributeAndTheRoadThatEndsIsUnchanged) {
    const auto roads = Roads({"0 0, 100 0", "50 50, 50 0"});
    test_support::AddFieldWithValues(roads, "ZFROM", host::FieldType::Double, {12.5, 3.0});
    test_support::AddFieldWithValues(roads, "SURF", host::FieldType::String, {"G2", "P"});
    m_ws.StartEditing(false);
    EnforceFnct::ForceEndConnectivity(roads);
    m_ws.StopEditing(true);

    EXPECT_FALSE(roads->Exists(1));
    ASSERT_TRUE(roads->Exists(2));
    const auto b = roads->GetFeature(2);
    EXPECT_EQ(std::get<host::Polyline>(b->Shape()), test_support::ParseLine("50 50, 50 0"));
    EXPECT_EQ(test_support::FieldValues(roads, "ZFROM"), (std::vector<host::Value>{3.0, 12.5, 12.5}));
    EXPECT_EQ(test_support::FieldValues(roads, "SURF"), (std::vector<host::Value>{"P", "G2", "G2"}));
    // The first piece runs from the road's start to the cut, the second on.
    EXPECT_EQ(std::get<host::Polyline>(roads->GetFeature(3)->Shape()), test_support::ParseLine("0 0, 50 0"));
    EXPECT_EQ(std::get<host::Polyline>(roads->GetFeature(4)->Shape()),
              test_support::ParseLine("50 0, 100 0"));
}

TEST_F(EnforceFnctTest, PiecesMeetExactlyAtTheEndThatCutThem) {
    // Coordinates as large as UTM ones, and an end that lies on the road only
    // within the tolerance: the pieces take the end's very coordinates.
    const host::Point a{500000.123, 5400000.456};
    const host::Point b{500123.789, 5400077.321};
    const double t = 0.37;
    const host::Point end{a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y) + 0.0004};
    const auto roads = test_support::AddLineClass(m_ws, "roads", {});
    for (const host::Polyline& line :
         {host::Polyline(Path{a, b}), host::Polyline(Path{{end.X - 30, end.Y + 40}, end})}) {
        const auto f = roads->CreateFeature();
        f->SetShape(line);
        f->Store();
    }
    EnforceFnct::ForceEndConnectivity(roads);

    ASSERT_EQ(roads->FeatureCount(), 3);
    const auto first = std::get<host::Polyline>(roads->GetFeature(3)->Shape());
    const auto second = std::get<host::Polyline>(roads->GetFeature(4)->Shape());
    EXPECT_EQ(first.FromPoint(), a);
    EXPECT_EQ(first.ToPoint(), end);
    EXPECT_EQ(second.FromPoint(), end);
    EXPECT_EQ(second.ToPoint(), b);
    EXPECT_EQ(first.PartPath(0).size(), 2U);
    EXPECT_EQ(second.PartPath(0).size(), 2U);
}

TEST_F(EnforceFnctTest, SimplifyPathsMakesOneFeaturePerPart) {
    const auto roads =
        Roads({"MULTILINESTRING ((0 0, 10 0), (20 0, 30 0, 30 5), (40 0, 50 0))", "0 10, 10 10"});
    test_support::AddFieldWithValues(roads, "ZTO", host::FieldType::Double, {7.5, 1.0});
    m_ws.StartEditing(false);
    EnforceFnct::SimplifyPaths(roads);
    m_ws.StopEditing(true);

    EXPECT_FALSE(roads->Exists(1));
    EXPECT_EQ(std::get<host::Polyline>(roads->GetFeature(2)->Shape()),
              test_support::ParseLine("0 10, 10 10"));
    ASSERT_EQ(roads->FeatureCount(), 4);
    const std::vector<std::string> parts = {"0 0, 10 0", "20 0, 30 0, 30 5", "40 0, 50 0"};
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto piece = roads->GetFeature(static_cast<host::OID>(3 + i));
        EXPECT_EQ(std::get<host::Polyline>(piece->Shape()), test_support::ParseLine(parts[i]));
        EXPECT_EQ(piece->GetValue(roads->FindField("ZTO")), host::Value(7.5));
    }
    EXPECT_TRUE(m_ui->Messages.empty());
}

TEST_F(EnforceFnctTest, EachProcedureShowsItsOwnMessageOnAnError) {
    EnforceFnct::SimplifyPaths(nullptr);
    EnforceFnct::ForceEndConnectivity(nullptr);
    const auto roads = Roads({"0 0, 100 0"});
    EnforceFnct::SplitSeachAtpoint(nullptr, host::Point{50, 0}, roads);

    ASSERT_EQ(m_ui->Messages.size(), 3U);
    EXPECT_EQ(m_ui->Messages[0].Text, "error in SimplifyPaths The road feature class is not set");
    EXPECT_EQ(m_ui->Messages[1].Text, "error in ForceEndConnectivity The road feature class is not set");
    EXPECT_EQ(m_ui->Messages[2].Text, "error in SplitSeachAtpoint The search of segments is not set");
    for (const auto& m : m_ui->Messages) {
        EXPECT_EQ(m.Title, "Kestrune");
        EXPECT_EQ(m.Buttons, host::MsgButtons::OK);
    }
    EXPECT_EQ(roads->FeatureCount(), 1);
}

}  // namespace
