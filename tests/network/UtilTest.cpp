#include "network/Util.h"

#include <gtest/gtest.h>

#include "host/Errors.h"
#include "host/map/GroupLayer.h"
#include "tests/support/Fixtures.h"

using test_support::AddFieldWithValues;
using test_support::AddLineClass;
using test_support::AddPointClass;

namespace {

class UtilTest : public testing::Test {
protected:
    void SetUp() override { host::SetWindowSystem(ui); }
    void TearDown() override { host::SetWindowSystem(std::make_shared<host::ScriptedWindowSystem>()); }

    host::FeatureClassPtr Lines(const std::vector<std::string>& lines) {
        return AddLineClass(*ws, "lines" + std::to_string(++m_count), lines);
    }
    static std::vector<host::OID> Ids(const Util::FeatureArray& features) {
        std::vector<host::OID> ids;
        for (const auto& f : features) ids.push_back(f ? f->GetOID() : 0);
        return ids;
    }

    host::WorkspacePtr ws = std::make_shared<host::Workspace>();
    std::shared_ptr<host::ScriptedWindowSystem> ui = std::make_shared<host::ScriptedWindowSystem>();

private:
    int m_count = 0;
};

}  // namespace

// The search box is a square of half-width d, not a circle.
TEST_F(UtilTest, NearPointSearchBoxIsASquare) {
    struct Case {
        const char* line;
        bool found;
    };
    const host::Point origin{500, 500};
    const std::vector<Case> cases{
        {"509.9 400, 509.9 600", true},    // vertical line 9.9 east
        {"510.1 400, 510.1 600", false},   // 10.1 east
        {"508 508, 508.5 508.5", true},    // about 11.3 away, inside the square's corner
        {"490.5 490.5, 489 489", true},    // the opposite corner
        {"511 511, 512 512", false},       // beyond the corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto cls = Lines({c.line});
        EXPECT_EQ(Util::FindFeatureNearPoint(cls, origin, 10.0) != nullptr, c.found);
        const Util::FeatureArray all = Util::FindAllFeaturesNearPoint(cls, origin, 10.0);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0] != nullptr, c.found);
    }
    const host::Envelope box = Util::NearPointBox(origin, 10.0);
    EXPECT_EQ(box, host::Envelope(490, 490, 510, 510));
}

TEST_F(UtilTest, NearPointSearchesReturnSearchOrderNotNearest) {
    const auto cls = Lines({"9 -5, 9 5", "1 -5, 1 5", "-3 -5, -3 5", "40 0, 50 0"});
    EXPECT_EQ(Util::FindFeatureNearPoint(cls, {0, 0}, 10.0)->GetOID(), 1);
    EXPECT_EQ(Ids(Util::FindAllFeaturesNearPoint(cls, {0, 0}, 10.0)), (std::vector<host::OID>{1, 2, 3}));
    EXPECT_EQ(Ids(Util::FindAllFeaturesNearPoint(cls, {100, 100}, 10.0)), (std::vector<host::OID>{0}));
    EXPECT_EQ(Ids(Util::FindAllFeaturesAtGeometry(cls, host::Point{45, 0})), (std::vector<host::OID>{4}));
    EXPECT_EQ(Ids(Util::FindAllFeaturesAtGeometry(cls, host::Point{45, 9})), (std::vector<host::OID>{0}));
    EXPECT_EQ(Util::FindFeatureAtGeometry(cls, host::Point{1, 2})->GetOID(), 2);
    EXPECT_TRUE(ui->Messages.empty());
}

TEST_F(UtilTest, CollectingSearchesReportErrorsWithAnEmptyArray) {
    EXPECT_TRUE(Util::FindAllFeaturesNearPoint(nullptr, {0, 0}, 10.0).empty());
    EXPECT_TRUE(Util::FindAllFeaturesAtGeometry(Lines({"0 0, 1 1"}), host::Geometry{}).empty());
    ASSERT_EQ(ui->Messages.size(), 2u);
    EXPECT_EQ(ui->Messages[0].Text.rfind("error in find all features near point Object variable", 0), 0u);
    EXPECT_EQ(ui->Messages[1].Text.rfind("error in find all features x point ", 0), 0u);
    EXPECT_GT(ui->Messages[1].Text.size(), std::string("error in find all features x point ").size());
}

TEST_F(UtilTest, FieldMaximaAndSums) {
    const auto empty = Lines({});
    empty->AddField(host::Field{"FROMPT", host::FieldType::Integer});
    empty->AddField(host::Field{"TOPT", host::FieldType::Integer});
    const int from = empty->FindField("FROMPT");
    const int to = empty->FindField("TOPT");
    EXPECT_EQ(Util::GetMaxFieldValue(empty, from), INT32_MIN);
    EXPECT_EQ(Util::GetMaxOfTwoFields(empty, from, to), 0);
    EXPECT_EQ(Util::SumField(empty, from), 0.0);

    const auto cls = Lines({"0 0, 1 0", "1 0, 2 0"});
    AddFieldWithValues(cls, "FROMPT", host::FieldType::Integer, {3, 7});
    AddFieldWithValues(cls, "TOPT", host::FieldType::Integer, {5, 9});
    AddFieldWithValues(cls, "SED", host::FieldType::Double, {1.25, 2.5});
    EXPECT_EQ(Util::GetMaxOfTwoFields(cls, cls->FindField("FROMPT"), cls->FindField("TOPT")), 9);
    EXPECT_EQ(Util::GetMaxOfTwoFields(cls, cls->FindField("TOPT"), cls->FindField("FROMPT")), 9);
    EXPECT_EQ(Util::GetMaxFieldValue(cls, cls->FindField("SED")), 2);  // 2.5 rounds half to even
    EXPECT_EQ(Util::SumField(cls, cls->FindField("SED")), 3.75);

    // A null value cannot be converted: the error reaches the caller.
    test_support::SetFieldValues(cls, "SED", {host::Value()});
    try {
        (void)Util::SumField(cls, cls->FindField("SED"));
        FAIL() << "no error";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.Number, host::err::TypeMismatch);
    }
}

TEST_F(UtilTest, FindFeatureByFieldValue) {
    const auto cls = Lines({"0 0, 1 0", "1 0, 2 0", "2 0, 3 0"});
    AddFieldWithValues(cls, "KTVID", host::FieldType::Integer, {12, -4, 12});
    EXPECT_EQ(Util::FindFeatureByFieldValue(cls, "KTVID", 12)->GetOID(), 1);
    EXPECT_EQ(Util::FindFeatureByFieldValue(cls, "KTVID", -4)->GetOID(), 2);
    EXPECT_FALSE(Util::FindFeatureByFieldValue(cls, "KTVID", 5));
}

TEST_F(UtilTest, IsSamePointWithin1e9) {
    struct Case {
        host::Point q;
        bool same;
    };
    for (const Case& c : std::vector<Case>{{{1 + 5e-10, 1}, true},
                                           {{1 + 2e-9, 1}, false},
                                           {{1, 1 - 5e-10}, true},
                                           {{1, 1 - 2e-9}, false},
                                           {{1, 1}, true}}) {
        EXPECT_EQ(Util::IsSamePoint({1, 1}, c.q), c.same) << c.q.X << " " << c.q.Y;
    }
}

TEST_F(UtilTest, SplitCurveAtThePointNearestTheGivenPoint) {
    const host::Polyline line = test_support::ParseLine("0 0, 100 0");
    std::array<host::Polyline, 2> parts;
    Util::SplitCurveAtPoint(line, {30, 4}, parts);
    EXPECT_DOUBLE_EQ(parts[0].Length(), 30.0);
    EXPECT_DOUBLE_EQ(parts[1].Length(), 70.0);
    EXPECT_EQ(parts[0].ToPoint(), (host::Point{30, 0}));
    EXPECT_EQ(parts[1].FromPoint(), parts[0].ToPoint());

    // Beyond the end: the second part has length zero.
    Util::SplitCurveAtPoint(line, {120, 3}, parts);
    EXPECT_DOUBLE_EQ(parts[0].Length(), 100.0);
    EXPECT_DOUBLE_EQ(parts[1].Length(), 0.0);
}

TEST_F(UtilTest, BreakPolyIntoPolySegmentsAppendsOnePolylinePerPart) {
    std::vector<host::Polyline> collection{test_support::ParseLine("9 9, 8 8")};
    Util::BreakPolyIntoPolySegments(test_support::ParseLine("MULTILINESTRING ((0 0, 5 0), (7 0, 9 0, 9 3))"),
                                    collection);
    ASSERT_EQ(collection.size(), 3u);
    EXPECT_EQ(collection[1], test_support::ParseLine("0 0, 5 0"));
    EXPECT_EQ(collection[2], test_support::ParseLine("7 0, 9 0, 9 3"));
}

TEST_F(UtilTest, CopyAttributesCopiesEditableFieldsAndTheShape) {
    const auto cls = Lines({"0 0, 10 0", "5 5, 6 6"});
    AddFieldWithValues(cls, "NAME", host::FieldType::String, {"Forest road", "x"});
    AddFieldWithValues(cls, "KTVID", host::FieldType::Integer, {7, 1});
    AddFieldWithValues(cls, "SURF", host::FieldType::String, {"G2", "P"});
    const auto source = cls->GetFeature(1);
    auto target = cls->GetFeature(2);

    Util::CopyAttributesExcept(source, target, {-1, cls->FindField("KTVID")}, cls->ShapeFieldName());
    target = cls->GetFeature(2);
    EXPECT_EQ(target->GetOID(), 2);
    EXPECT_EQ(target->GetValue(cls->FindField("NAME")), host::Value("Forest road"));
    EXPECT_EQ(target->GetValue(cls->FindField("SURF")), host::Value("G2"));
    EXPECT_EQ(target->GetValue(cls->FindField("KTVID")), host::Value(1));
    EXPECT_EQ(target->Shape(), host::Geometry(test_support::ParseLine("5 5, 6 6")));

    Util::CopyAttributes(source, target);
    target = cls->GetFeature(2);
    EXPECT_EQ(target->GetOID(), 2);
    EXPECT_EQ(target->GetValue(cls->FindField("KTVID")), host::Value(7));
    EXPECT_EQ(target->Shape(), source->Shape());
}

TEST_F(UtilTest, FieldNamesAndAddField) {
    const auto cls = Lines({"0 0, 1 0"});
    EXPECT_TRUE(Util::IsFieldNameFree(nullptr, "grade"));
    EXPECT_TRUE(Util::AddField(cls, "grade", 1));
    EXPECT_EQ(cls->GetFields().GetField(cls->FindField("grade")).Type, host::FieldType::Integer);
    EXPECT_FALSE(Util::IsFieldNameFree(cls, "grade"));
    EXPECT_TRUE(Util::IsFieldNameFree(cls, "Grade"));
    EXPECT_TRUE(ui->Messages.empty());

    EXPECT_FALSE(Util::AddField(cls, "grade", 3));  // the name is taken
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0].Text.rfind("error in Util.AddField ", 0), 0u);
    EXPECT_GT(ui->Messages[0].Text.size(), std::string("error in Util.AddField ").size());
}

TEST_F(UtilTest, SnapPointFeatureMovesOntoTheLineAndStores) {
    const auto roads = Lines({"0 0, 100 0"});
    const auto points = AddPointClass(*ws, "points", {"40 3", "40 30"});
    const host::FeatureSnapAgent agent = Util::CreateFeatureSnapAgent(roads);
    EXPECT_EQ(agent.HitType(), host::SnapHitType::Boundary);
    Util::SnapPointFeature(points->GetFeature(1), agent, 5.0);
    Util::SnapPointFeature(points->GetFeature(2), agent, 5.0);
    EXPECT_EQ(points->GetFeature(1)->Shape(), host::Geometry(host::Point{40, 0}));
    EXPECT_EQ(points->GetFeature(2)->Shape(), host::Geometry(host::Point{40, 30}));
}

TEST_F(UtilTest, LayersByName) {
    auto doc = std::make_shared<host::MxDocument>();
    const auto cls = Lines({"0 0, 1 0"});
    auto group = std::make_shared<host::GroupLayer>("Group");
    auto inGroup = std::make_shared<host::FeatureLayer>(cls, "Hidden");
    group->Add(inGroup);
    auto first = std::make_shared<host::FeatureLayer>(cls, "Roads");
    auto second = std::make_shared<host::FeatureLayer>(cls, "Roads");
    doc->FocusMap()->AddLayer(group);
    doc->FocusMap()->AddLayer(first);
    doc->FocusMap()->AddLayer(second);

    host::LayerPtr found;
    EXPECT_TRUE(Util::FindLayerByName("Roads", found, doc));
    EXPECT_EQ(found, first);
    EXPECT_FALSE(Util::FindLayerByName("roads", found, doc));
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(Util::FindLayerByName("Hidden", found, doc));
    EXPECT_EQ(Util::GetLayerName(first), "Roads");
    EXPECT_EQ(Util::GetLayerName(nullptr), "");
}

// The value written into the cell under the point, as text; a NoData cell and
// a point off the raster give "NoData".
TEST_F(UtilTest, RasterValueAtPoint) {
    // Two rows of two 10-unit cells, the top-left corner at (0, 20); -9999 is NoData.
    auto layer = std::make_shared<host::RasterLayer>(
        test_support::MakeDem({{100, 101.25}, {-9999, 103}}, 0, 20, 10, -9999.0), "DEM");
    const struct {
        host::Point at;
        const char* value;
    } cases[] = {
        {{5, 15}, "100"}, {{15, 15}, "101.25"}, {{19.5, 0.5}, "103"}, {{5, 5}, "NoData"}, {{50, 5}, "NoData"},
    };
    for (const auto& c : cases) EXPECT_EQ(Util::GetRasterValueAtPoint(layer, c.at), c.value) << c.at.X << " " << c.at.Y;
}

TEST_F(UtilTest, ListAndComboIndexOfAreCaseSensitive) {
    host::ListBox list;
    list.AddItem("a");
    list.AddItem("b");
    list.AddItem("b");
    EXPECT_EQ(Util::ListBoxIndexOf(list, "b"), 1);
    EXPECT_EQ(Util::ListBoxIndexOf(list, "B"), -1);
    host::ComboBox combo;
    for (const char* s : {"P", "DO", "G2"}) combo.AddItem(s);
    EXPECT_EQ(Util::ComboBoxIndexOf(combo, "G2"), 2);
    EXPECT_EQ(Util::ComboBoxIndexOf(combo, "g2"), -1);
    EXPECT_EQ(Util::ComboBoxIndexOf(host::ComboBox{}, ""), -1);
}
