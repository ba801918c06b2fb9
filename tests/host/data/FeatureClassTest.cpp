#include <gtest/gtest.h>

#include <random>

#include "host/Errors.h"
#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/geometry/Relations.h"

namespace host {
namespace {

Polyline Line(std::initializer_list<Point> pts) { return Polyline(Path(pts)); }

std::vector<OID> Ids(const FeatureCursorPtr& cursor) {
    std::vector<OID> ids;
    while (auto f = cursor->NextFeature()) ids.push_back(f->GetOID());
    return ids;
}

int32_t ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HostError& e) {
        return e.Number;
    }
    return 0;
}

// A road class in a workspace: a 3 x 3 grid of 100 m segments (ids 1..12,
// horizontal ones first), then one bent road with an interior vertex (id 13).
class FeatureClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws = std::make_shared<Workspace>("roads", 0.001);
        roads = std::make_shared<FeatureClass>("roads", ShapeType::Polyline);
        ws->AddClass(roads);
        roads->AddField({"KTVID", FieldType::Integer});
        roads->AddField({"SEDPROD", FieldType::Double});
        roads->AddField({"NAME", FieldType::String});
        for (int y = 0; y <= 200; y += 100)
            for (int x = 0; x < 200; x += 100) Add(Line({{double(x), double(y)}, {x + 100.0, double(y)}}));
        for (int x = 0; x <= 200; x += 100)
            for (int y = 0; y < 200; y += 100) Add(Line({{double(x), double(y)}, {double(x), y + 100.0}}));
        Add(Line({{300, 0}, {350, 50}, {400, 0}}));
    }
    void Add(const Polyline& line) {
        auto f = roads->CreateFeature();
        f->SetShape(line);
        f->PutValue(kKtvid, static_cast<int32_t>(f->GetOID()) * 10);
        f->Store();
    }
    std::vector<OID> Spatial(const Geometry& g, SpatialRel rel) {
        SpatialFilter filter;
        filter.FilterGeometry = g;
        filter.Relation = rel;
        return roads->Query(&filter);
    }
    std::vector<OID> Where(const std::string& clause) {
        QueryFilter filter;
        filter.WhereClause = clause;
        return Ids(roads->Search(&filter));
    }

    static constexpr int kKtvid = 2, kSed = 3, kName = 4;
    WorkspacePtr ws;
    FeatureClassPtr roads;
};

TEST_F(FeatureClassTest, NewFeaturesAndNewFieldsReadZero) {
    EXPECT_EQ(roads->ShapeFieldName(), "Shape");
    EXPECT_EQ(roads->FindField("KTVID"), kKtvid);
    EXPECT_EQ(roads->FindField("ktvid"), -1);
    EXPECT_FALSE(roads->GetFields().GetField(0).Editable());

    auto held = roads->GetFeature(1);  // a buffer read before the schema change
    Field def{"CULV", FieldType::Integer};
    roads->AddField(def);
    def.Name = "CHANGED";  // the class took a copy
    const int culv = roads->FindField("CULV");
    ASSERT_EQ(culv, 5);
    EXPECT_EQ(roads->FindField("CHANGED"), -1);
    EXPECT_EQ(ErrorOf([&] { roads->AddField({"CULV", FieldType::Double}); }), err::InvalidArg);
    for (const auto& [id, row] : roads->Rows()) EXPECT_EQ(row.Values[culv].ToDouble(), 0.0) << id;
    EXPECT_EQ(held->GetValue(culv).ToInt32(), 0);
    held->PutValue(culv, 7);
    held->Store();
    EXPECT_EQ(roads->GetFeature(1)->GetValue(culv).ToInt32(), 7);

    auto f = roads->CreateFeature();
    EXPECT_EQ(f->GetOID(), 14);
    EXPECT_EQ(f->GetValue(kKtvid), Value(0));
    EXPECT_EQ(f->GetValue(kSed).ToDouble(), 0.0);
    EXPECT_EQ(f->GetValue(kName).ToString(), "");
    EXPECT_TRUE(IsEmpty(f->Shape()));
    EXPECT_TRUE(f->Extent().IsEmpty());
    EXPECT_TRUE(roads->Exists(14));  // inserted at creation

    roads->DeleteField(kSed);  // shifts NAME and CULV down
    EXPECT_EQ(roads->FindField("CULV"), 4);
    EXPECT_EQ(held->GetValue(4).ToInt32(), 7);
    EXPECT_EQ(Where("CULV = 7"), std::vector<OID>{1});
    EXPECT_TRUE(roads->IndexesConsistent());
}

TEST_F(FeatureClassTest, PutValueConvertsToTheFieldType) {
    struct Case {
        int position;
        Value in;
        Value stored;  // null: expect the error
        int32_t error;
    };
    const Case cases[] = {
        {kKtvid, 2.5, 2, 0},
        {kKtvid, 3.5, 4, 0},
        {kKtvid, "12", 12, 0},
        {kKtvid, "abc", {}, err::TypeMismatch},
        {kKtvid, 3e9, {}, err::Overflow},
        {kSed, "1e3", 1000.0, 0},
        {kSed, 5, 5.0, 0},
        {kName, 0.1, "0.1", 0},
        {kName, Value(Geometry(Point{})), {}, err::TypeMismatch},
        {0, 99, {}, err::InvalidArg},  // the object id
        {1, Value(Geometry(Point{1, 1})), {}, err::WrongGeometryType},
        {1, 5, {}, err::TypeMismatch},
        {42, 1, {}, err::InvalidArg},
    };
    auto f = roads->GetFeature(1);
    for (const auto& c : cases) {
        const int32_t e = ErrorOf([&] { f->PutValue(c.position, c.in); });
        EXPECT_EQ(e, c.error) << "position " << c.position << " value "
                              << (c.in.IsGeometry() ? "geometry" : c.in.ToString());
        if (c.error == 0) {
            EXPECT_EQ(f->GetValue(c.position), c.stored);
        }
    }
    f->PutValue(kKtvid, Value());  // null stays null
    EXPECT_TRUE(f->GetValue(kKtvid).IsNull());
}

TEST_F(FeatureClassTest, CursorsWorkOnTheIdsMatchedAtTheStart) {
    auto cursor = roads->Search(nullptr);
    auto first = cursor->NextFeature();
    ASSERT_EQ(first->GetOID(), 1);
    roads->GetFeature(2)->Delete();
    auto created = roads->CreateFeature();
    first->PutValue(kKtvid, 555);  // a buffer of its own until stored
    EXPECT_EQ(roads->GetFeature(1)->GetValue(kKtvid).ToInt32(), 10);

    std::vector<OID> rest = Ids(cursor);
    EXPECT_EQ(rest, (std::vector<OID>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(cursor->NextFeature(), nullptr);
    EXPECT_EQ(Ids(roads->Search(nullptr)).back(), created->GetOID());

    roads->GetFeature(3)->Delete();
    EXPECT_EQ(ErrorOf([&] { (void)roads->GetFeature(3); }), err::NotFound);
    EXPECT_EQ(roads->FeatureCount(), 12);
}

TEST_F(FeatureClassTest, WhereClausesOutsideTheGrammarAreRefused) {
    const char* refused[] = {
        "KTVID > 3",     "KTVID = 1 OR 1=1",
        "NAME = 'x'",    "Nope = 1",
        "ktvid = 10",    "KTVID =",
        "KTVID == 1",    "= 1",
        "KTVID = 1 AND", "KTVID = 1AND SEDPROD = 0",
        "KTVID = 1e",    "KTVID = - 1",
        "Shape = 1",     "KTVID = 1; DROP",
        "(KTVID = 1)",   "KTVID = 1 AND AND SEDPROD = 0",
        "KTVID = 0x10",  "KTVID = 1e999",
        "KTVID IN (1)",
    };
    for (const char* clause : refused) {
        QueryFilter filter;
        filter.WhereClause = clause;
        try {
            (void)roads->Search(&filter);
            ADD_FAILURE() << "accepted: " << clause;
        } catch (const HostError& e) {
            EXPECT_EQ(e.Number, err::BadWhereClause) << clause;
            EXPECT_NE(e.Description.find(clause), std::string::npos) << e.Description;
        }
    }
}

TEST_F(FeatureClassTest, WhereClausesCompareNumbers) {
    auto f = roads->GetFeature(5);
    f->PutValue(kName, "12");
    f->PutValue(kSed, -1.5);
    f->Store();
    f = roads->GetFeature(6);
    f->PutValue(kSed, Value());  // null never matches
    f->PutValue(kName, "abc");
    f->Store();

    EXPECT_EQ(Where("KTVID=30"), std::vector<OID>{3});
    EXPECT_EQ(Where("  KTVID = +30.0 "), std::vector<OID>{3});
    EXPECT_EQ(Where("KTVID = 3e1"), std::vector<OID>{3});
    EXPECT_EQ(Where("NAME = 12"), std::vector<OID>{5});
    EXPECT_EQ(Where("KTVID = 50 and SEDPROD = -1.5"), std::vector<OID>{5});
    EXPECT_EQ(Where("KTVID = 50 AND SEDPROD = 0"), std::vector<OID>{});
    EXPECT_EQ(Where("SEDPROD = 0").size(), 11u);  // 13 minus the -1.5 and the null
    EXPECT_EQ(Where("").size(), 13u);
    EXPECT_EQ(roads->FeatureCount(nullptr), 13);
}

TEST_F(FeatureClassTest, SpatialRelations) {
    // The junction (100, 100) joins four grid segments, all by their ends.
    EXPECT_EQ(Spatial(Point{100, 100}, SpatialRel::Touches), (std::vector<OID>{3, 4, 9, 10}));
    EXPECT_EQ(Spatial(Point{100.0005, 100}, SpatialRel::Touches), (std::vector<OID>{3, 4, 9, 10}));
    EXPECT_EQ(Spatial(Point{100.002, 100}, SpatialRel::Touches),
              std::vector<OID>{});  // inside 4, off every end
    // Within: the filter point inside the feature's line, interior vertex included, ends excluded.
    EXPECT_EQ(Spatial(Point{350, 50}, SpatialRel::Within), std::vector<OID>{13});
    EXPECT_EQ(Spatial(Point{50, 0}, SpatialRel::Within), std::vector<OID>{1});
    EXPECT_EQ(Spatial(Point{300, 0}, SpatialRel::Within), std::vector<OID>{});
    EXPECT_EQ(Spatial(Point{300, 0}, SpatialRel::Touches), std::vector<OID>{13});
    EXPECT_EQ(Spatial(Envelope(150, 150, 250, 250), SpatialRel::Intersects), (std::vector<OID>{6, 12}));
    EXPECT_EQ(Spatial(Line({{50, -10}, {50, 10}}), SpatialRel::Intersects), std::vector<OID>{1});

    SpatialFilter filter;  // no geometry
    EXPECT_EQ(ErrorOf([&] { (void)roads->Query(&filter); }), err::InvalidArg);

    // A class outside any workspace uses the default tolerance.
    auto loose = std::make_shared<FeatureClass>("loose", ShapeType::Point);
    auto p = loose->CreateFeature();
    p->SetShape(Point{10, 10});
    p->Store();
    EXPECT_EQ(loose->XYTolerance(), kDefaultXYTolerance);
    filter.FilterGeometry = Point{10.0009, 10};
    EXPECT_EQ(loose->FeatureCount(&filter), 1);
}

TEST_F(FeatureClassTest, SelectionSets) {
    SpatialFilter atJunction;
    atJunction.FilterGeometry = Point{100, 100};
    atJunction.Relation = SpatialRel::Touches;
    auto sel = roads->Select(&atJunction);
    EXPECT_EQ(std::vector<OID>(sel->Ids().begin(), sel->Ids().end()), (std::vector<OID>{3, 4, 9, 10}));
    sel->Remove(4);
    sel->Add(1);
    EXPECT_EQ(Ids(sel->Search(nullptr)), (std::vector<OID>{1, 3, 9, 10}));

    QueryFilter where;
    where.WhereClause = "KTVID = 90";
    EXPECT_EQ(Ids(sel->Search(&where)), std::vector<OID>{9});
    where.WhereClause = "KTVID = 40";  // matches, but not selected
    EXPECT_EQ(Ids(sel->Search(&where)), std::vector<OID>{});
    SpatialFilter box;
    box.FilterGeometry = Envelope(-1, -1, 101, 101);
    EXPECT_EQ(Ids(sel->Search(&box)), (std::vector<OID>{1, 3, 9, 10}));  // 10 meets the box's corner

    roads->GetFeature(3)->Delete();  // a selected feature that is gone is skipped
    EXPECT_EQ(Ids(sel->Search(nullptr)), (std::vector<OID>{1, 9, 10}));
    sel->Clear();
    EXPECT_EQ(sel->Count(), 0);
}

// Random edits through every path that changes rows; after each batch the
// indexes must match the rows and indexed searches must match a scan.
// Random edits in an edit session with undo (each store journaled), in one
// without undo and outside any session (stored values then overwritten where
// they stand): the indexes agree with a scan of the rows all along.
enum class EditMode { WithUndo, WithoutUndo, NoSession };
class IndexedEdits : public FeatureClassTest, public ::testing::WithParamInterface<EditMode> {};

TEST_P(IndexedEdits, SearchesAndMaximaAgreeWithAScan) {
    const EditMode mode = GetParam();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 30), pick(0, 99);
    const auto scan = [&](const Geometry& g, SpatialRel rel) {
        std::vector<OID> ids;
        for (const auto& [id, row] : roads->Rows()) {
            const Geometry& s = row.Values[1].AsGeometry();
            if (IsEmpty(s)) continue;
            bool hit = rel == SpatialRel::Intersects ? Intersects(s, g, 0.001)
                       : rel == SpatialRel::Touches  ? Touches(g, s, 0.001)
                                                     : Within(g, s, 0.001);
            if (hit) ids.push_back(id);
        }
        return ids;
    };
    const auto scanWhere = [&](int v) {
        std::vector<OID> ids;
        for (const auto& [id, row] : roads->Rows())
            if (row.Values[kKtvid].TryToDouble() == double(v)) ids.push_back(id);
        return ids;
    };
    // The largest converted value, or the error converting every value raises.
    const auto scanMax = [&](int position) -> std::optional<int32_t> {
        std::optional<int32_t> max;
        for (const auto& [id, row] : roads->Rows()) {
            const int32_t v = row.Values[static_cast<size_t>(position)].ToInt32();
            max = max ? std::max(*max, v) : v;
        }
        return max;
    };
    const auto expectMax = [&](int position, int round) {
        const FeatureClass::FieldMax indexed = roads->MaxOfField(position);
        if (indexed.Known) {
            ASSERT_EQ(indexed.Max, scanMax(position)) << "round " << round << ", field " << position;
        } else {
            ASSERT_NE(ErrorOf([&] { (void)scanMax(position); }), 0) << "round " << round << ", field " << position;
        }
    };
    // SEDPROD: halves (which round to even), negative and large numbers, and
    // now and then a null or a number too large for 32 bits.
    const auto sediment = [&]() -> Value {
        const int r = pick(rng);
        if (r < 3) return Value();
        if (r < 5) return Value(3.0e9);
        return Value((coord(rng) - 10) / 2.0 + (r < 20 ? 1.0e6 : 0.0));
    };
    (void)Where("KTVID = 0");  // build the hash and largest-value indexes before editing
    (void)roads->MaxOfField(kKtvid);
    (void)roads->MaxOfField(kSed);
    if (mode != EditMode::NoSession) ws->StartEditing(mode == EditMode::WithUndo);
    for (int round = 0; round < 40; ++round) {
        if (mode != EditMode::NoSession) ws->StartEditOperation();
        for (int k = 0; k < 10; ++k) {
            const int action = pick(rng);
            const auto ids = Ids(roads->Search(nullptr));
            if (action < 20 || ids.empty()) {
                auto f = roads->CreateFeature();
                f->SetShape(Line(
                    {{double(coord(rng)), double(coord(rng))}, {double(coord(rng)), double(coord(rng))}}));
                f->PutValue(kKtvid, coord(rng) % 5 + (action < 5 ? 100 : 0));
                if (action % 2 == 0) f->Store();  // an unstored new feature stays empty-shaped
            } else {
                auto f = roads->GetFeature(ids[static_cast<size_t>(pick(rng)) % ids.size()]);
                if (action < 35) {
                    f->Delete();
                } else {
                    if (action % 3 != 0)
                        f->SetShape(
                            Line({{double(coord(rng)), double(coord(rng))}, {double(coord(rng)), 5.0}}));
                    if (action % 2 == 0) f->PutValue(kKtvid, coord(rng) % 5);
                    if (action % 5 == 0) f->PutValue(kSed, sediment());
                    if (action % 7 == 0) f->SetShape(Geometry{});
                    f->Store();
                    if (action % 4 == 0) {  // stored once per field, as attributes are copied
                        f->PutValue(kName, "copied");
                        f->Store();
                        f->PutValue(kSed, sediment());
                        f->Store();
                    }
                }
            }
        }
        if (mode != EditMode::NoSession) ws->StopEditOperation();
        if (mode == EditMode::WithUndo && round % 5 == 4) ws->UndoEditOperation();
        if (mode == EditMode::WithUndo && round % 10 == 9) ws->RedoEditOperation();
        ASSERT_TRUE(roads->IndexesConsistent()) << "round " << round;
        Envelope extent;
        for (const auto& [id, row] : roads->Rows())
            if (row.Values[1].IsGeometry()) extent.Include(EnvelopeOf(row.Values[1].AsGeometry()));
        ASSERT_EQ(roads->Extent(), extent) << "round " << round;
        const Point p{double(coord(rng)), 5.0};
        const Envelope box(coord(rng), coord(rng), 10 + coord(rng), 10 + coord(rng));
        ASSERT_EQ(Spatial(p, SpatialRel::Touches), scan(p, SpatialRel::Touches)) << "round " << round;
        ASSERT_EQ(Spatial(p, SpatialRel::Within), scan(p, SpatialRel::Within)) << "round " << round;
        ASSERT_EQ(Spatial(box, SpatialRel::Intersects), scan(box, SpatialRel::Intersects))
            << "round " << round;
        const int v = round % 5;
        ASSERT_EQ(Where("KTVID = " + std::to_string(v)), scanWhere(v)) << "round " << round;
        expectMax(kKtvid, round);
        expectMax(kSed, round);
    }
    if (mode != EditMode::NoSession) {
        ws->StopEditing(false);
        EXPECT_TRUE(roads->IndexesConsistent());
        EXPECT_EQ(roads->FeatureCount(), 13);
        EXPECT_EQ(roads->MaxOfField(kKtvid).Max, 130);
    }
    // A field added keeps the others' indexes, and they stay current.
    roads->AddField({"EXTRA", FieldType::Integer});
    EXPECT_TRUE(roads->IndexesConsistent());
    EXPECT_EQ(Where("KTVID = 3"), scanWhere(3));
    expectMax(kKtvid, 40);
}

INSTANTIATE_TEST_SUITE_P(Modes, IndexedEdits,
                         ::testing::Values(EditMode::WithUndo, EditMode::WithoutUndo, EditMode::NoSession),
                         [](const auto& info) {
                             return info.param == EditMode::WithUndo      ? "WithUndo"
                                    : info.param == EditMode::WithoutUndo ? "WithoutUndo"
                                                                          : "NoSession";
                         });


// Shapes changed between searches, a few rows or most of them at a time, in
// an edit session that undoes and redoes: every search (and the extent) sees
// the shapes as they are, whether the R-tree took the changes one by one or
// was packed anew.
TEST(RTreeTest, SearchesSeeEveryShapeChangeMadeSinceTheLast) {
    auto ws = std::make_shared<Workspace>("lines");
    auto cls = std::make_shared<FeatureClass>("lines", ShapeType::Polyline);
    ws->AddClass(cls);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> at(0, 100);
    const auto line = [&] { return Geometry(Polyline(Path{{at(rng), at(rng)}, {at(rng), at(rng)}})); };
    for (int i = 0; i < 200; ++i) {
        auto f = cls->CreateFeature();
        f->SetShape(line());
        f->Store();
    }
    const auto scan = [&](const Envelope& box) {
        std::vector<OID> ids;
        for (const auto& [id, row] : cls->Rows())
            if (!IsEmpty(row.Values[1].AsGeometry()) && Intersects(row.Values[1].AsGeometry(), Geometry(box), 0.001))
                ids.push_back(id);
        return ids;
    };
    ws->StartEditing(true);
    for (int round = 0; round < 12; ++round) {
        ws->StartEditOperation();
        const std::vector<OID> ids = cls->Query(nullptr);
        const size_t changes = round % 3 == 0 ? 150 : 3;
        for (size_t k = 0; k < changes; ++k) {
            auto f = cls->GetFeature(ids[(k * 37 + round) % ids.size()]);
            if (k % 11 == 5) {
                f->Delete();
                continue;
            }
            f->SetShape(k % 13 == 7 ? Geometry{} : line());
            f->Store();
        }
        cls->CreateFeature()->SetShape(line());
        ws->StopEditOperation();
        if (round % 4 == 3) ws->UndoEditOperation();
        if (round % 8 == 7) ws->RedoEditOperation();
        const Envelope box(at(rng), at(rng), at(rng), at(rng));
        SpatialFilter filter;
        filter.FilterGeometry = box;
        filter.Relation = SpatialRel::Intersects;
        ASSERT_EQ(cls->Query(&filter), scan(box)) << "round " << round;
        Envelope extent;
        for (const auto& [id, row] : cls->Rows()) extent.Include(EnvelopeOf(row.Values[1].AsGeometry()));
        ASSERT_EQ(cls->Extent(), extent) << "round " << round;
        ASSERT_TRUE(cls->IndexesConsistent()) << "round " << round;
    }
    ws->StopEditing(false);
    ASSERT_TRUE(cls->IndexesConsistent());
    EXPECT_EQ(cls->FeatureCount(), 200);
}

// A key most rows hold (0 of a field just added, say) keeps its rows as bits:
// through many rows taking and leaving it, ids below 0 and above the dense
// ones among them, the index agrees with a scan as the bucket grows into
// bits and shrinks back.
TEST(KeyIndexTest, ACommonKeyAgreesWithAScanAsItGrowsAndShrinks) {
    auto cls = std::make_shared<FeatureClass>("many", ShapeType::Point, "FID");
    cls->AddField({"KEY", FieldType::Integer});
    const int key = cls->FindField("KEY");
    const auto row = [](OID id, int32_t k) { return Row{id, {Value(), Value(Geometry(Point{1, 2})), Value(k)}}; };
    for (OID id : {OID{-7}, OID{-3}, RowMap::kDenseIds + 5}) cls->LoadRow(row(id, 0));
    for (OID id = 1; id <= 3000; ++id) cls->LoadRow(row(id, id % 3 == 0 ? 0 : static_cast<int32_t>(id % 50)));
    cls->BuildIndexes();
    const auto where = [&](int32_t k) {
        QueryFilter filter;
        filter.WhereClause = "KEY = " + std::to_string(k);
        return cls->Query(&filter);
    };
    const auto scan = [&](int32_t k) {
        std::vector<OID> ids;
        for (const auto& [id, r] : cls->Rows())
            if (r.Values[static_cast<size_t>(key)] == Value(k)) ids.push_back(id);
        return ids;
    };
    std::mt19937 rng(11);
    std::uniform_int_distribution<OID> anyId(1, 3000);
    const auto check = [&](const char* stage) {
        ASSERT_TRUE(cls->IndexesConsistent()) << stage;
        for (int32_t k : {0, 1, 7}) ASSERT_EQ(where(k), scan(k)) << stage << ", key " << k;
    };
    check("built");
    // Every row takes 0, new rows with it, some go.
    for (OID id = 1; id <= 3000; ++id) {
        auto f = cls->GetFeature(id);
        f->PutValue(key, Value(0));
        f->Store();
    }
    for (int i = 0; i < 500; ++i) {
        auto f = cls->CreateFeature();
        f->SetShape(Point{3, 4});
        f->Store();
    }
    for (int i = 0; i < 300; ++i)
        if (const OID id = anyId(rng); cls->Exists(id)) cls->GetFeature(id)->Delete();
    check("grown");
    // Nearly every row leaves 0 in random order; then some come back.
    std::vector<OID> ids = cls->Query(nullptr);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (size_t i = 0; i + 5 < ids.size(); ++i) {
        auto f = cls->GetFeature(ids[i]);
        f->PutValue(key, Value(static_cast<int32_t>(1 + i % 9)));
        f->Store();
        if (i % 700 == 0) check("shrinking");
    }
    check("shrunk");
    for (size_t i = 0; i < 200; ++i) {
        auto f = cls->GetFeature(ids[i * 7]);
        f->PutValue(key, Value(0));
        f->Store();
    }
    check("back");
}
// Rows by id, below 0, in the chunks and beyond them, added and erased in any
// order, walk in ascending id order as a std::map of them does, and keep
// their addresses while they exist.
TEST(RowMap, BehavesAsAnOrderedMapOfRows) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<OID> id(-40, 5000);
    std::uniform_int_distribution<int> pick(0, 9);
    RowMap rows;
    std::map<OID, int32_t> expected;
    std::map<OID, const Row*> addresses;
    for (int i = 0; i < 4000; ++i) {
        const OID key = i % 97 == 0 ? RowMap::kDenseIds + i : id(rng);
        if (pick(rng) < 3) {
            rows.Erase(key);
            expected.erase(key);
            addresses.erase(key);
            continue;
        }
        RowMap::value_type* added = rows.Emplace(key, Row{key, {Value(static_cast<int32_t>(i))}});
        EXPECT_EQ(added != nullptr, expected.emplace(key, i).second) << key;
        if (added) addresses[key] = &added->second;
    }
    EXPECT_EQ(rows.size(), expected.size());
    std::vector<std::pair<OID, int32_t>> walked;
    for (const auto& [key, row] : rows) {
        walked.emplace_back(key, row.Values[0].ToInt32());
        EXPECT_EQ(&row, addresses.at(key));
    }
    const std::vector<std::pair<OID, int32_t>> ordered(expected.begin(), expected.end());
    EXPECT_EQ(walked, ordered);
    EXPECT_EQ(rows.back().first, expected.rbegin()->first);
    for (OID key = -45; key < 5010; ++key) EXPECT_EQ(rows.count(key), expected.count(key)) << key;
    for (const auto& [key, value] : expected) rows.Erase(key);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.begin(), rows.end());
}

TEST_F(FeatureClassTest, LoadedRowsAreIndexedOnBuild) {
    auto cls = std::make_shared<FeatureClass>("loaded", ShapeType::Polyline, "FID");
    cls->AddField({"KTVID", FieldType::Integer});
    for (OID id = 5; id < 10; ++id) {
        cls->LoadRow(
            {id, {Value(), Value(Geometry(Line({{double(id), 0}, {double(id), 1}}))), Value(int32_t(id))}});
    }
    cls->LoadRow({10, {Value(), Value(), Value(1)}});  // no shape
    EXPECT_EQ(ErrorOf([&] { cls->LoadRow({11, {Value(), Value()}}); }), err::InvalidArg);
    EXPECT_FALSE(cls->IndexesConsistent());
    cls->BuildIndexes();
    EXPECT_TRUE(cls->IndexesConsistent());
    EXPECT_TRUE(cls->TouchedIds().empty());
    EXPECT_EQ(cls->NextId(), 11);
    EXPECT_EQ(cls->GetFeature(7)->GetValue(0), Value(7));
    SpatialFilter f;
    f.FilterGeometry = Point{7, 0};
    f.Relation = SpatialRel::Touches;
    EXPECT_EQ(Ids(cls->Search(&f)), std::vector<OID>{7});
    EXPECT_EQ(cls->CreateFeature()->GetOID(), 11);
}

TEST_F(FeatureClassTest, SchemaIsLockedWhileEditing) {
    ws->StartEditing(false);
    EXPECT_EQ(ErrorOf([&] { roads->AddField({"CULV", FieldType::Integer}); }), err::SchemaLocked);
    EXPECT_EQ(ErrorOf([&] { roads->DeleteField(kName); }), err::SchemaLocked);
    EXPECT_EQ(roads->GetFields().FieldCount(), 5);
    ws->StopEditing(true);
    roads->AddField({"CULV", FieldType::Integer});
    EXPECT_EQ(ErrorOf([&] { roads->DeleteField(0); }), err::InvalidArg);  // the object id stays
    ASSERT_EQ(roads->SchemaChanges().size(), 1u);                         // the save cleared the earlier ones
    EXPECT_TRUE(roads->SchemaChanges().back().added);
    EXPECT_EQ(roads->SchemaChanges().back().field.Name, "CULV");
}

}  // namespace
}  // namespace host
