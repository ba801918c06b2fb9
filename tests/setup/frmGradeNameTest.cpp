// The grade-field dialog operated as the user would: its initial state, the
// two options, the field it names or creates, and its results.

#include <gtest/gtest.h>

#include "network/Util.h"
#include "setup/frmGradeName.h"
#include "tests/support/Fixtures.h"

namespace {

using test_support::ProjectOptions;
using test_support::TestProject;

class frmGradeNameTest : public ::testing::Test {
protected:
    frmGradeNameTest() : m_project(Layout()) {
        m_project.ChooseLayers();
        test_support::AddFieldWithValues(m_project.RoadClass(), "slope", host::FieldType::Integer, {4});
        m_frm.Initialize(m_project.Ext());
        m_frm.Show(false);
    }
    static ProjectOptions Layout() {
        ProjectOptions config;
        config.Roads = {"0 0, 100 0"};
        return config;
    }

    TestProject m_project;
    frmGradeName m_frm;
};

TEST_F(frmGradeNameTest, OpensWithTheRoadFieldsAndUseExisting) {
    EXPECT_EQ(m_frm.Caption, "Set Up Road");
    EXPECT_EQ(m_frm.Label1.Caption, "Please give the name of an attribute field to hold grade info.");
    EXPECT_EQ(m_frm.lblE.Caption, "Use Existing");
    EXPECT_EQ(m_frm.lblC.Caption, "Create New");
    EXPECT_EQ(m_frm.ckOverride.Caption, "Override Existing Values");
    EXPECT_EQ(m_frm.cmdOK.Caption, "OK");
    EXPECT_EQ(m_frm.cmdCancel.Caption, "Cancel");

    EXPECT_EQ(m_frm.cboFields.Items, test_support::FieldNames(*m_project.RoadClass()));
    EXPECT_EQ(m_frm.cboFields.ListIndex, 0);
    EXPECT_TRUE(m_frm.optExists.Value);
    EXPECT_FALSE(m_frm.optCreate.Value);
    EXPECT_TRUE(m_frm.cboFields.Enabled);
    EXPECT_TRUE(m_frm.lblE.Enabled);
    EXPECT_TRUE(m_frm.ckOverride.Enabled);
    EXPECT_TRUE(m_frm.ckOverride.Value);
    EXPECT_EQ(m_frm.tboName.Text, "KTVGrade");
    EXPECT_FALSE(m_frm.tboName.Enabled);
    EXPECT_FALSE(m_frm.lblC.Enabled);
    EXPECT_FALSE(m_frm.Accepted());
}

TEST_F(frmGradeNameTest, OptionsSwitchTheControlsAndTheComputeGradeRule) {
    m_frm.ckOverride.Value = false;
    EXPECT_FALSE(m_frm.ComputeGrade());

    m_frm.optCreate_Click();
    EXPECT_TRUE(m_frm.optCreate.Value);
    EXPECT_FALSE(m_frm.optExists.Value);
    EXPECT_FALSE(m_frm.cboFields.Enabled);
    EXPECT_FALSE(m_frm.lblE.Enabled);
    EXPECT_FALSE(m_frm.ckOverride.Enabled);
    EXPECT_TRUE(m_frm.tboName.Enabled);
    EXPECT_TRUE(m_frm.lblC.Enabled);
    EXPECT_EQ(m_frm.ActiveControl, "tboName");
    EXPECT_TRUE(m_frm.ComputeGrade());  // a new field is always filled

    m_frm.optExists_Click();
    EXPECT_TRUE(m_frm.cboFields.Enabled);
    EXPECT_FALSE(m_frm.tboName.Enabled);
    EXPECT_FALSE(m_frm.ComputeGrade());
    m_frm.ckOverride.Value = true;
    EXPECT_TRUE(m_frm.ComputeGrade());
}

TEST_F(frmGradeNameTest, UseExistingNamesTheChosenField) {
    m_frm.cboFields.Select(Util::ComboBoxIndexOf(m_frm.cboFields, "slope"));
    m_frm.cmdOK_Click();
    EXPECT_TRUE(m_frm.Accepted());
    EXPECT_FALSE(m_frm.Visible());
    EXPECT_EQ(m_project.Ext()->GradeName(), "slope");
}

TEST_F(frmGradeNameTest, CreateNewAddsAnIntegerField) {
    m_frm.optCreate_Click();
    m_frm.cmdOK_Click();
    EXPECT_TRUE(m_frm.Accepted());
    EXPECT_FALSE(m_frm.Visible());
    EXPECT_EQ(m_project.Ext()->GradeName(), "KTVGrade");
    const int position = m_project.RoadClass()->FindField("KTVGrade");
    ASSERT_GE(position, 0);
    EXPECT_EQ(m_project.RoadClass()->GetFields().GetField(position).Type, host::FieldType::Integer);
    EXPECT_TRUE(m_project.Ui().Messages.empty());
}

TEST_F(frmGradeNameTest, CreateNewWithAnExistingNameAsksFirst) {
    m_frm.optCreate_Click();
    m_frm.tboName.Text = "slope";
    m_project.Ui().Answers = {host::MsgResult::No, host::MsgResult::Yes};

    m_frm.cmdOK_Click();
    ASSERT_EQ(m_project.Ui().Messages.size(), 1U);
    EXPECT_EQ(m_project.Ui().Messages[0].Text, "Field slope already exists!\nUse it?");
    EXPECT_EQ(m_project.Ui().Messages[0].Buttons, host::MsgButtons::YesNo);
    EXPECT_TRUE(m_frm.Visible());  // No: the dialog stays for another name
    EXPECT_FALSE(m_frm.Accepted());
    EXPECT_EQ(m_project.Ext()->GradeName(), "grade");

    m_frm.cmdOK_Click();
    EXPECT_TRUE(m_frm.Accepted());
    EXPECT_FALSE(m_frm.Visible());
    EXPECT_EQ(m_project.Ext()->GradeName(), "slope");
    EXPECT_EQ(test_support::FieldNames(*m_project.RoadClass()).size(), 3U);  // no field added
}

TEST_F(frmGradeNameTest, AFieldThatCannotBeCreatedIsNotAccepted) {
    m_project.Workspace()->StartEditing(false);  // the schema is locked
    m_frm.optCreate_Click();
    m_frm.cmdOK_Click();
    m_project.Workspace()->StopEditing(false);

    EXPECT_FALSE(m_frm.Accepted());
    EXPECT_FALSE(m_frm.Visible());
    EXPECT_EQ(m_project.Ext()->GradeName(), "grade");
    ASSERT_EQ(m_project.Ui().Messages.size(), 1U);
    EXPECT_EQ(m_project.Ui().Messages[0].Text.rfind("error in Util.AddField ", 0), 0U);
}

TEST_F(frmGradeNameTest, CancelAndAMissingExtensionAreNotAccepted) {
    m_frm.cmdCancel_Click();
    EXPECT_FALSE(m_frm.Accepted());
    EXPECT_FALSE(m_frm.Visible());

    frmGradeName orphan;
    orphan.Initialize(nullptr);
    EXPECT_TRUE(orphan.cboFields.Items.empty());
    orphan.Show(false);
    orphan.cmdOK_Click();
    EXPECT_FALSE(orphan.Accepted());
    EXPECT_FALSE(orphan.Visible());
}

}  // namespace
