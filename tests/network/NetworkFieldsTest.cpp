// The network fields of the road and culvert layers and their index tables.

#include <gtest/gtest.h>

#include <algorithm>

#include "network/Util.h"
#include "tests/support/Fixtures.h"

using test_support::FieldNames;

namespace {

class NetworkFieldsTest : public testing::Test {
protected:
    void SetUp() override {
        host::SetWindowSystem(ui);
        roads = test_support::AddLineClass(*roadWs, "roads", {"0 0, 10 0", "10 0, 20 0"});
        culverts = test_support::AddPointClass(*culvWs, "culverts", {"20 0"});
    }
    void TearDown() override { host::SetWindowSystem(std::make_shared<host::ScriptedWindowSystem>()); }

    static int Count(const std::vector<std::string>& names, const std::string& name) {
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }
    static host::FieldType TypeOf(const host::FeatureClassPtr& cls, const std::string& name) {
        return cls->GetFields().GetField(cls->FindField(name)).Type;
    }

    std::shared_ptr<host::ScriptedWindowSystem> ui = std::make_shared<host::ScriptedWindowSystem>();
    host::WorkspacePtr roadWs = std::make_shared<host::Workspace>();
    host::WorkspacePtr culvWs = std::make_shared<host::Workspace>();
    host::FeatureClassPtr roads, culverts;
};

const std::vector<std::string> kRoadFields{"KTVID", "FROMPT", "TOPT", "PAR1", "PAR2",
                                           "PAR3",  "CHILD",  "CULV", "SEDPROD"};
const std::vector<std::string> kCulvFields{"KTVID", "REMCD", "DELPOT", "SED"};

}  // namespace

// Twice over a road class that has a user field CHILD of another type and
// values in it: one integer CHILD afterwards, every field once, values 0.
TEST_F(NetworkFieldsTest, CreatedTwiceLeavesOneFieldOfEachName) {
    test_support::AddFieldWithValues(roads, "CHILD", host::FieldType::String, {"user", "data"});
    test_support::AddFieldWithValues(roads, "NAME", host::FieldType::String, {"a", "b"});
    ASSERT_TRUE(Util::CreateNetworkFields(roads, culverts));
    ASSERT_TRUE(Util::CreateNetworkFields(roads, culverts));
    EXPECT_TRUE(ui->Messages.empty());

    const auto roadNames = FieldNames(*roads);
    for (const auto& name : kRoadFields) EXPECT_EQ(Count(roadNames, name), 1) << name;
    const auto culvNames = FieldNames(*culverts);
    for (const auto& name : kCulvFields) EXPECT_EQ(Count(culvNames, name), 1) << name;
    EXPECT_EQ(TypeOf(roads, "CHILD"), host::FieldType::Integer);
    EXPECT_EQ(TypeOf(roads, "SEDPROD"), host::FieldType::Double);
    EXPECT_EQ(TypeOf(culverts, "REMCD"), host::FieldType::Integer);
    EXPECT_EQ(TypeOf(culverts, "DELPOT"), host::FieldType::Double);
    EXPECT_EQ(TypeOf(culverts, "SED"), host::FieldType::Double);
    EXPECT_EQ(test_support::FieldValues(roads, "CHILD"), (std::vector<host::Value>{0, 0}));
    EXPECT_EQ(test_support::FieldValues(roads, "NAME"), (std::vector<host::Value>{"a", "b"}));

    const std::vector<int32_t> road = Util::GetFieldIndexTable(roads, "road");
    ASSERT_EQ(road.size(), 11u);
    EXPECT_EQ(road[Util::RoadZFROM], -1);  // the road set-up has not run
    EXPECT_EQ(road[Util::RoadZTO], -1);
    EXPECT_EQ(road[Util::RoadKTVID], roads->FindField("KTVID"));
    EXPECT_EQ(road[Util::RoadCHILD], roads->FindField("CHILD"));
    EXPECT_EQ(road[Util::RoadSEDPROD], roads->FindField("SEDPROD"));
    EXPECT_EQ(Util::GetFieldIndexTable(roads, "ROAD"), road);
    EXPECT_EQ(Util::GetFieldIndexTable(culverts, "Culvert"),
              (std::vector<int32_t>{culverts->FindField("KTVID"), culverts->FindField("REMCD"),
                                    culverts->FindField("DELPOT"), culverts->FindField("SED")}));
    EXPECT_TRUE(Util::GetFieldIndexTable(roads, "roads").empty());
    EXPECT_TRUE(Util::GetFieldIndexTable(roads, "").empty());
}

// An edit session on the culverts' workspace forbids schema changes there:
// the road KTVID is created, the culvert KTVID fails, the message is shown
// once and nothing after it is created.
TEST_F(NetworkFieldsTest, FailurePartWayKeepsTheFieldsCreatedBefore) {
    culvWs->StartEditing(false);
    EXPECT_FALSE(Util::CreateNetworkFields(roads, culverts));
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0].Text, "if editor is on please turn off first");
    EXPECT_EQ(ui->Messages[0].Title, "Kestrune");
    EXPECT_EQ(ui->Messages[0].Buttons, host::MsgButtons::OK);
    EXPECT_NE(roads->FindField("KTVID"), -1);
    EXPECT_EQ(roads->FindField("FROMPT"), -1);
    EXPECT_EQ(culverts->FindField("KTVID"), -1);
    culvWs->StopEditing(false);

    // Editing the roads: nothing at all.
    roadWs->StartEditing(true);
    const auto before = FieldNames(*roads);
    EXPECT_FALSE(Util::CreateNetworkFields(roads, culverts));
    EXPECT_EQ(FieldNames(*roads), before);
    EXPECT_EQ(culverts->FindField("KTVID"), -1);
    EXPECT_EQ(ui->Messages.size(), 2u);
    roadWs->StopEditing(false);
}
