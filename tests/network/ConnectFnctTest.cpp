#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "host/Errors.h"
#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"
#include "network/ConnectFnct.h"
#include "network/Util.h"

namespace {

using host::Point;

host::Polyline Line(std::initializer_list<Point> pts) { return host::Polyline(host::Path(pts)); }

// A segment's network values; the links default to none.
struct Seg {
    int32_t ktvid;
    host::Polyline shape;
    int32_t fromPt = 0, toPt = 0;
    int32_t par1 = -1, par2 = -1, par3 = -1, child = -1, culv = 0;
    double sedProd = 0.0;
};

// A road layer in a workspace with the network fields, and a scripted window
// system that records the messages shown.
class ConnectFnctTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui = std::make_shared<host::ScriptedWindowSystem>();
        host::SetWindowSystem(ui);
        ws = std::make_shared<host::Workspace>("roads");
        roads = std::make_shared<host::FeatureClass>("Roads", host::ShapeType::Polyline);
        ws->AddClass(roads);
        auto culverts = std::make_shared<host::FeatureClass>("Culverts", host::ShapeType::Point);
        ASSERT_TRUE(Util::CreateNetworkFields(roads, culverts));
        layer = std::make_shared<host::FeatureLayer>(roads, "Roads");
        t = Util::GetFieldIndexTable(roads, "road");
    }
    void TearDown() override { host::SetWindowSystem(nullptr); }

    host::FeaturePtr Add(const Seg& s) {
        host::FeaturePtr f = roads->CreateFeature();
        f->SetShape(s.shape);
        const std::pair<int, host::Value> values[] = {
            {Util::RoadKTVID, s.ktvid}, {Util::RoadFROMPT, s.fromPt}, {Util::RoadTOPT, s.toPt},
            {Util::RoadPAR1, s.par1},   {Util::RoadPAR2, s.par2},     {Util::RoadPAR3, s.par3},
            {Util::RoadCHILD, s.child}, {Util::RoadCULV, s.culv},     {Util::RoadSEDPROD, s.sedProd},
        };
        for (const auto& [field, value] : values) f->PutValue(t[field], value);
        f->Store();
        return f;
    }
    // A segment of the given identifier, without geometry that matters.
    host::FeaturePtr Add(int32_t ktvid, int32_t par1 = -1, int32_t par2 = -1, int32_t par3 = -1) {
        Seg s{ktvid, Line({{0, double(ktvid)}, {1, double(ktvid)}})};
        s.par1 = par1;
        s.par2 = par2;
        s.par3 = par3;
        return Add(s);
    }
    // The stored value of a field of the segment with that identifier.
    host::Value Stored(int32_t ktvid, Util::RoadField field) const {
        const host::FeaturePtr f = Util::FindFeatureByFieldValue(roads, "KTVID", ktvid);
        if (!f) ADD_FAILURE() << "no segment " << ktvid;
        return f ? f->GetValue(t[field]) : host::Value();
    }
    int32_t Int(int32_t ktvid, Util::RoadField field) const { return Stored(ktvid, field).ToInt32(); }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& m : ui->Messages) out.push_back(m.Text);
        return out;
    }
    void Upstream(int32_t culvert, const host::FeaturePtr& from) {
        ConnectFnct::SetUpstreamCulvert(culvert, layer, from, t[Util::RoadPAR1], t[Util::RoadPAR2],
                                        t[Util::RoadPAR3], t[Util::RoadCULV]);
    }

    std::shared_ptr<host::ScriptedWindowSystem> ui;
    host::WorkspacePtr ws;
    host::FeatureClassPtr roads;
    host::FeatureLayerPtr layer;
    std::vector<int32_t> t;
};

std::vector<int32_t> Ids(const ConnectFnct::UpperLower& segments, int32_t ktvidPos) {
    std::vector<int32_t> ids;
    for (const auto& f : segments) ids.push_back(f ? f->GetValue(ktvidPos).ToInt32() : 0);
    return ids;
}

TEST(GetSingleChild, CountsTheIdentifiersAboveZero) {
    struct Case {
        std::vector<int32_t> ids;
        int32_t expected;
    };
    const Case cases[] = {
        {{-1, -1, -1}, -1}, {{0, 0, 0}, -1}, {{5, -1, -1}, 5}, {{-1, 0, 7}, 7}, {{3, 4, -1}, -100}, {{}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectFnct::GetSingleChild(c.ids), c.expected);
}

// --- SetUpstreamCulvert ---------------------------------------------------------

TEST_F(ConnectFnctTest, SetUpstreamCulvertLabelsEveryBranchUpstreamButNotTheSegmentItself) {
    // 3 <- 2 <- 1 (a chain), and 3 <- 4 <- {5, 6}; 7 lies elsewhere.
    Add(1);
    Add(2, 1);
    const host::FeaturePtr c = Add(3, 2, 4);
    Add(4, 5, -1, 6);
    Add(5);
    Add(6);
    Add(7);
    c->PutValue(t[Util::RoadCULV], 3);  // the caller's own label stays its business
    c->Store();

    Upstream(7, c);

    for (int32_t id : {1, 2, 4, 5, 6}) EXPECT_EQ(Int(id, Util::RoadCULV), 7) << "segment " << id;
    EXPECT_EQ(Int(3, Util::RoadCULV), 3);
    EXPECT_EQ(Int(7, Util::RoadCULV), 0);
}

TEST_F(ConnectFnctTest, SetUpstreamCulvertRelabelsSegmentsOfAnotherCulvertAndSkipsZeroParents) {
    Seg upper{1, Line({{0, 0}, {1, 0}})};
    upper.culv = 4;
    Add(upper);
    Add(9);                                      // named by no PAR: never reached
    const host::FeaturePtr s = Add(2, 0, 1, 0);  // 0: an unwritten parent field names nothing

    Upstream(8, s);

    EXPECT_EQ(Int(1, Util::RoadCULV), 8);
    EXPECT_EQ(Int(9, Util::RoadCULV), 0);
}

TEST_F(ConnectFnctTest, SetUpstreamCulvertEndsOnACycleOfParentLinks) {
    // 1 <- 2 <- 3 <- 1 (edited into a loop), and 2 <- 4.
    const host::FeaturePtr start = Add(1, 3);
    Add(2, 4, 1);
    Add(3, 2);
    Add(4);

    // Without its guard the walk would go round the loop for ever: a child
    // process walks it first and is stopped after a few seconds when it does
    // not end, so that the test fails instead of hanging.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EXIT(
        {
            ::alarm(5);
            Upstream(5, start);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    Upstream(5, start);

    EXPECT_EQ(Int(2, Util::RoadCULV), 5);
    EXPECT_EQ(Int(3, Util::RoadCULV), 5);
    EXPECT_EQ(Int(4, Util::RoadCULV), 5);
    EXPECT_EQ(Int(1, Util::RoadCULV), 0);  // the start is not written, even when the loop comes back to it
}

TEST_F(ConnectFnctTest, SetUpstreamCulvertWalksAVeryLongChain) {
    constexpr int32_t kLength = 20000;
    Add(1);
    for (int32_t id = 2; id < kLength; ++id) Add(id, id - 1);
    const host::FeaturePtr bottom = Add(kLength, kLength - 1);

    Upstream(2, bottom);

    EXPECT_EQ(Int(1, Util::RoadCULV), 2);
    EXPECT_EQ(Int(kLength / 2, Util::RoadCULV), 2);
    EXPECT_EQ(Int(kLength - 1, Util::RoadCULV), 2);
}

TEST_F(ConnectFnctTest, SetUpstreamCulvertPassesAMissingParentToTheCaller) {
    Add(1);
    const host::FeaturePtr s = Add(2, 1, 99);
    EXPECT_THROW(Upstream(3, s), host::HostError);
    EXPECT_EQ(Int(1, Util::RoadCULV), 3);  // what was written before stays
    EXPECT_TRUE(ui->Messages.empty());
}

// --- parent links ---------------------------------------------------------------

TEST_F(ConnectFnctTest, HasParentIsTrueForAnyParentFieldOtherThanMinusOne) {
    struct Case {
        int32_t par1, par2, par3;
        bool expected;
    };
    const Case cases[] = {{12, -1, -1, true}, {-1, -1, -1, false}, {-1, -1, 4, true}};
    int32_t id = 0;
    for (const Case& c : cases) {
        const host::FeaturePtr s = Add(++id, c.par1, c.par2, c.par3);
        EXPECT_EQ(ConnectFnct::HasParent(s, t[Util::RoadPAR1], t[Util::RoadPAR2], t[Util::RoadPAR3]),
                  c.expected)
            << c.par1 << " " << c.par2 << " " << c.par3;
    }
}

TEST_F(ConnectFnctTest, ReplaceParentSwitchesTheFirstMatchingEntryOnly) {
    Add(1, 5, 6, 6);
    Add(2, 5, 7, -1);
    const auto replace = [&](int32_t child, int32_t oldId, int32_t newId) {
        ConnectFnct::ReplaceParent(layer, child, oldId, newId, t[Util::RoadPAR1], t[Util::RoadPAR2],
                                   t[Util::RoadPAR3]);
    };
    replace(1, 6, 9);
    replace(2, 8, 9);   // no entry holds 8
    replace(42, 5, 9);  // no such child

    EXPECT_EQ((std::vector{Int(1, Util::RoadPAR1), Int(1, Util::RoadPAR2), Int(1, Util::RoadPAR3)}),
              (std::vector{5, 9, 6}));
    EXPECT_EQ((std::vector{Int(2, Util::RoadPAR1), Int(2, Util::RoadPAR2), Int(2, Util::RoadPAR3)}),
              (std::vector{5, 7, -1}));
}

TEST_F(ConnectFnctTest, CutParentsUnlinksBothSides) {
    for (int32_t id : {2, 3, 4}) {
        Seg p{id, Line({{0, double(id)}, {1, double(id)}})};
        p.child = 1;
        Add(p);
    }
    const host::FeaturePtr s = Add(1, 2, -1, 3);

    ConnectFnct::CutParents(s, layer, t[Util::RoadPAR1], t[Util::RoadPAR2], t[Util::RoadPAR3],
                            t[Util::RoadCHILD]);

    EXPECT_EQ(Int(2, Util::RoadCHILD), -1);
    EXPECT_EQ(Int(3, Util::RoadCHILD), -1);
    EXPECT_EQ(Int(4, Util::RoadCHILD), 1);  // not named as a parent
    for (auto field : {Util::RoadPAR1, Util::RoadPAR2, Util::RoadPAR3}) EXPECT_EQ(Int(1, field), -1);
}

// --- upper and lower segments ------------------------------------------------------

// Two roads end at (100, 0) and one starts there; a fourth passes nearby.
class UpperLowerTest : public ConnectFnctTest {
protected:
    void SetUp() override {
        ConnectFnctTest::SetUp();
        Add(Seg{1, Line({{0, 0}, {100, 0}}), 1, 2});
        Add(Seg{2, Line({{200, 0}, {100, 0}}), 3, 2});
        Add(Seg{3, Line({{100, 0}, {100, -100}}), 2, 4});
        Add(Seg{4, Line({{300, 50}, {300, -50}}), 5, 6});
    }
    ConnectFnct::UpperLower At(Point p) {
        return ConnectFnct::IdentifyUpperLower(layer, p, t[Util::RoadTOPT]);
    }
};

TEST_F(UpperLowerTest, IdentifyUpperLowerGivesTheEndingSegmentsThenTheStartingOne) {
    EXPECT_EQ(Ids(At({100, 0}), t[Util::RoadKTVID]), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Ids(At({100, -100}), t[Util::RoadKTVID]), (std::vector<int32_t>{3}));  // one segment: alone
    EXPECT_TRUE(ui->Messages.empty());
}

TEST_F(UpperLowerTest, IdentifyUpperLowerEndsWithNoneWhenNothingStartsThere) {
    Add(Seg{5, Line({{300, 200}, {300, 150}}), 7, 6});
    Add(Seg{6, Line({{250, 150}, {300, 150}}), 8, 6});
    EXPECT_EQ(Ids(At({300, 150}), t[Util::RoadKTVID]), (std::vector<int32_t>{5, 6, 0}));
}

TEST_F(UpperLowerTest, IdentifyUpperLowerAtAPointNoSegmentTouchesShowsTheErrorAndGivesNothing) {
    EXPECT_TRUE(At({500, 500}).empty());
    EXPECT_TRUE(At({300, 0}).empty());  // on a line's interior, at no end
    ASSERT_EQ(ui->Messages.size(), 2u);
    EXPECT_EQ(ui->Messages[0].Text, "error in identify upper/lower Subscript out of range");
    EXPECT_EQ(ui->Messages[0].Title, "Kestrune");
    EXPECT_EQ(ui->Messages[0].Buttons, host::MsgButtons::OK);
}

TEST_F(ConnectFnctTest, LinkUpperToLowerRecordsThreeParentsAndGivesEveryUpperItsChild) {
    ConnectFnct::UpperLower segments;
    for (int32_t id : {11, 12, 13, 14}) segments.push_back(Add(id));
    segments.push_back(Add(20));
    const auto link = [&](const ConnectFnct::UpperLower& ul) {
        ConnectFnct::LinkUpperToLower(ul, t[Util::RoadPAR1], t[Util::RoadPAR2], t[Util::RoadPAR3],
                                      t[Util::RoadCHILD], t[Util::RoadKTVID]);
    };
    link(segments);

    for (int32_t id : {11, 12, 13, 14}) EXPECT_EQ(Int(id, Util::RoadCHILD), 20) << "segment " << id;
    EXPECT_EQ((std::vector{Int(20, Util::RoadPAR1), Int(20, Util::RoadPAR2), Int(20, Util::RoadPAR3)}),
              (std::vector{11, 12, 13}));

    // Without a lower segment nothing changes.
    const host::FeaturePtr lone = Add(30);
    link({lone, nullptr});
    EXPECT_EQ(Int(30, Util::RoadCHILD), -1);
}

// --- sediment ------------------------------------------------------------------------

TEST_F(ConnectFnctTest, SumUpSedAddsTheProductionLabelledWithTheCulvert) {
    int32_t id = 0;
    for (auto [culv, sed] : {std::pair{5, 1.5}, {5, 2.0}, {6, 100.0}, {5, 0.25}}) {
        Seg s{++id, Line({{0, 0}, {1, 0}})};
        s.culv = culv;
        s.sedProd = sed;
        Add(s);
    }
    const auto sum = [&](int32_t culvert) {
        return ConnectFnct::SumUpSed(roads, t[Util::RoadSEDPROD], "CULV", culvert);
    };
    EXPECT_DOUBLE_EQ(sum(5), 3.75);
    EXPECT_DOUBLE_EQ(sum(8), 0.0);
    EXPECT_TRUE(ui->Messages.empty());
}

TEST_F(ConnectFnctTest, SumUpSedShowsAnErrorAndGivesZero) {
    for (int32_t id : {1, 2}) {
        Seg s{id, Line({{0, 0}, {1, 0}})};
        s.culv = 5;
        s.sedProd = 2.0;
        Add(s);
    }
    // A production that is not a number fails after the first value was added.
    const host::FeaturePtr bad = roads->GetFeature(2);
    bad->PutValue(t[Util::RoadSEDPROD], host::Value());
    bad->Store();

    EXPECT_EQ(ConnectFnct::SumUpSed(roads, t[Util::RoadSEDPROD], "CULV", 5), 0.0);
    EXPECT_EQ(ConnectFnct::SumUpSed(roads, t[Util::RoadSEDPROD], "NOSUCH", 5), 0.0);
    ASSERT_EQ(ui->Messages.size(), 2u);
    for (const auto& m : ui->Messages) EXPECT_EQ(m.Text.rfind("error in SumUpSed ", 0), 0u) << m.Text;
    EXPECT_GT(ui->Messages[0].Text.size(), std::string("error in SumUpSed ").size());
}

TEST_F(ConnectFnctTest, SplitSedProdSharesByLengthWithoutStoring) {
    Seg whole{1, Line({{0, 0}, {120, 0}})};
    whole.sedProd = 8.0;
    const host::FeaturePtr source = Add(whole);
    const host::FeaturePtr part = Add(Seg{2, Line({{90, 0}, {120, 0}})});

    ConnectFnct::SplitSedProd(part, source, t[Util::RoadSEDPROD]);

    EXPECT_DOUBLE_EQ(part->GetValue(t[Util::RoadSEDPROD]).ToDouble(), 2.0);
    EXPECT_DOUBLE_EQ(source->GetValue(t[Util::RoadSEDPROD]).ToDouble(), 6.0);
    EXPECT_DOUBLE_EQ(Stored(1, Util::RoadSEDPROD).ToDouble(), 8.0);
    EXPECT_DOUBLE_EQ(Stored(2, Util::RoadSEDPROD).ToDouble(), 0.0);
}

TEST_F(ConnectFnctTest, SplitSedProdOfAZeroLengthSourcePassesTheErrorUp) {
    const host::FeaturePtr source = Add(Seg{1, Line({{5, 5}, {5, 5}})});
    const host::FeaturePtr part = Add(2);
    try {
        ConnectFnct::SplitSedProd(part, source, t[Util::RoadSEDPROD]);
        ADD_FAILURE() << "no error";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.Number, host::err::DivisionByZero);
    }
}

TEST_F(ConnectFnctTest, AddFieldValueAddsIntoTheFirstBufferOnly) {
    Seg a{1, Line({{0, 0}, {1, 0}})};
    a.sedProd = 2.5;
    Seg b{2, Line({{1, 0}, {2, 0}})};
    b.sedProd = 1.25;
    const host::FeaturePtr fa = Add(a);
    const host::FeaturePtr fb = Add(b);

    ConnectFnct::AddFieldValue(fa, fb, t[Util::RoadSEDPROD]);

    EXPECT_DOUBLE_EQ(fa->GetValue(t[Util::RoadSEDPROD]).ToDouble(), 3.75);
    EXPECT_DOUBLE_EQ(Stored(1, Util::RoadSEDPROD).ToDouble(), 2.5);
    EXPECT_DOUBLE_EQ(fb->GetValue(t[Util::RoadSEDPROD]).ToDouble(), 1.25);
}

}  // namespace
