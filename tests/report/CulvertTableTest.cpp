// The per-culvert rows: what drains to each culvert and its kind.

#include "report/CulvertTable.h"

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"

namespace {

using host::Value;
using report::CulvertKind;

struct Layers {
    host::Workspace ws;
    host::FeatureClassPtr roads, culverts;
};

// Culverts given as (REMCD, KTVID, own name) in object id order.
std::unique_ptr<Layers> Make(const std::vector<std::tuple<int, int, std::string>>& rows) {
    auto l = std::make_unique<Layers>();
    l->roads = test_support::AddLineClass(l->ws, "roads", {"0 0, 30 0", "30 0, 70 0", "100 0, 110 0"});
    test_support::AddFieldWithValues(l->roads, "CULV", host::FieldType::Integer, {Value(1), Value(1), Value(3)});
    test_support::AddFieldWithValues(l->roads, "SEDPROD", host::FieldType::Double, {Value(1.5), Value(2.0), Value(4.0)});
    std::vector<std::string> points;
    std::vector<Value> remcd, ktvid, names;
    for (const auto& [r, k, n] : rows) {
        points.push_back(std::to_string(points.size() * 10) + " 0");
        remcd.emplace_back(r);
        ktvid.emplace_back(k);
        names.emplace_back(n);
    }
    l->culverts = test_support::AddPointClass(l->ws, "culverts", points);
    test_support::AddFieldWithValues(l->culverts, "NAME", host::FieldType::String, names);
    test_support::AddFieldWithValues(l->culverts, "KTVID", host::FieldType::Integer, ktvid);
    test_support::AddFieldWithValues(l->culverts, "REMCD", host::FieldType::Integer, remcd);
    test_support::AddFieldWithValues(l->culverts, "DELPOT", host::FieldType::Double, std::vector<Value>(rows.size(), Value(0.5)));
    test_support::AddFieldWithValues(l->culverts, "SED", host::FieldType::Double, std::vector<Value>(rows.size(), Value(0.0)));
    return l;
}

std::vector<CulvertKind> Kinds(const std::vector<report::CulvertRow>& rows) {
    std::vector<CulvertKind> out;
    for (const auto& r : rows) out.push_back(r.Kind);
    return out;
}

TEST(CulvertTable, SegmentsDrainingToEachCulvert) {
    const auto l = Make({{0, 1, ""}, {0, 2, ""}, {0, 3, ""}});
    const auto rows = report::ReadCulverts(*l->roads, *l->culverts);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Segments, 2);
    EXPECT_DOUBLE_EQ(rows[0].SegmentLength, 70.0);
    EXPECT_DOUBLE_EQ(rows[0].SedProd, 3.5);
    EXPECT_EQ(rows[1].Segments, 0);
    EXPECT_DOUBLE_EQ(rows[2].SedProd, 4.0);
    EXPECT_DOUBLE_EQ(rows[2].DelPot, 0.5);
}

TEST(CulvertTable, KindsFromTheFieldsAndTheOrderOfCreation) {
    const CulvertKind E = CulvertKind::Existing, C = CulvertKind::Created, R = CulvertKind::Relief;
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, std::string>> rows;
        std::optional<host::OID> lastInput;
        std::vector<CulvertKind> kinds;
    };
    const std::vector<Case> cases{
        {"the user's culverts on streams, the set-up's, then relief",
         {{0, 4, "pipe a"}, {0, 1, "pipe b"}, {0, 2, ""}, {0, 3, ""}, {1, 5, ""}, {2, 6, ""}},
         std::nullopt, {E, E, C, C, R, R}},
        {"a culvert of the user placed inside a segment, one left unnumbered",
         {{1, 2, ""}, {0, 0, ""}, {0, 1, ""}, {1, 3, ""}}, std::nullopt, {E, E, C, R}},
        {"no culverts of the user", {{0, 1, ""}, {0, 2, ""}, {1, 3, ""}}, std::nullopt, {C, C, R}},
        {"the caller knows the user's last object id", {{0, 1, ""}, {0, 2, ""}, {0, 3, ""}, {2, 4, ""}}, 2,
         {E, E, C, R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto l = Make(c.rows);
        EXPECT_EQ(Kinds(report::ReadCulverts(*l->roads, *l->culverts, c.lastInput)), c.kinds);
    }
}

}  // namespace
