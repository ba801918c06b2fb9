#include "core/ErrorHandling.h"

#include <gtest/gtest.h>

#include "host/Errors.h"
#include "host/framework/WindowSystem.h"

namespace {

class ErrorHandlingTest : public testing::Test {
protected:
    void SetUp() override {
        host::SetWindowSystem(ui);
        ErrorHandling::ResetFormatted();
    }
    void TearDown() override { host::SetWindowSystem(std::make_shared<host::ScriptedWindowSystem>()); }

    std::shared_ptr<host::ScriptedWindowSystem> ui = std::make_shared<host::ScriptedWindowSystem>();
};

// An inner procedure of the road set-up: passes its error up.
void SetFlowAlongSegments() {
    try {
        host::Raise(host::err::TypeMismatch, "Value", "Type mismatch");
    } catch (...) {
        ErrorHandling::PassUp(ErrorHandling::Location("SetFlowAlongSegments ", "clsSetUpRoad"));
    }
}

// The click that calls it and shows the report.
void OnClick(bool inner) {
    try {
        if (inner) SetFlowAlongSegments();
        host::Raise(host::err::Fail, "FeatureClass", "Edit session in the wrong state");
    } catch (...) {
        ErrorHandling::Report(ErrorHandling::Location("ICommand_OnClick ", "clsSetUpRoad", 42));
    }
}

}  // namespace

TEST_F(ErrorHandlingTest, ReportOfAnErrorInTheClickItself) {
    OnClick(false);
    ASSERT_EQ(ui->Reports.size(), 1u);
    EXPECT_EQ(ui->Reports[0],
              "Record Call Stack Sequence - Bottom line is error line.\r\n"
              "\r\n"
              "\tICommand_OnClick clsSetUpRoad Line : 42\r\n"
              "\r\n"
              "Error Number \r\n"
              "\t-2147467259\r\n"
              "Description\r\n"
              "\tEdit session in the wrong state\r\n"
              "\r\n");
    EXPECT_FALSE(ErrorHandling::IsFormatted());
    EXPECT_TRUE(ui->Messages.empty());
}

TEST_F(ErrorHandlingTest, ReportOfAnErrorTwoLevelsDown) {
    OnClick(true);
    ASSERT_EQ(ui->Reports.size(), 1u);
    EXPECT_EQ(ui->Reports[0],
              "Record Call Stack Sequence - Bottom line is error line.\r\n"
              "\r\n"
              "\tICommand_OnClick clsSetUpRoad Line : 42\r\n"
              "\tSetFlowAlongSegments clsSetUpRoad \r\n"
              "\r\n"
              "Error Number \r\n"
              "\t13\r\n"
              "Description\r\n"
              "\tType mismatch\r\n"
              "\r\n");
    EXPECT_FALSE(ErrorHandling::IsFormatted());
}

TEST_F(ErrorHandlingTest, PassedUpErrorKeepsNumberAndSource) {
    try {
        SetFlowAlongSegments();
        FAIL() << "not passed up";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.Number, host::err::TypeMismatch);
        EXPECT_EQ(e.Source, "Value");
        EXPECT_EQ(e.Description.substr(0, 37), "\tSetFlowAlongSegments clsSetUpRoad \r\n");
    }
    // Caught by a procedure without the reporter: the next report shows the
    // description as it is, without a second number block.
    EXPECT_TRUE(ErrorHandling::IsFormatted());
    ErrorHandling::HandleError(true, "ICommand_OnClick clsRunAnalysis ", 5, "x", "plain");
    EXPECT_EQ(ui->Reports.at(0),
              "Record Call Stack Sequence - Bottom line is error line.\r\n\r\n\tICommand_OnClick clsRunAnalysis "
              "\r\nplain");
    EXPECT_FALSE(ErrorHandling::IsFormatted());
}

TEST_F(ErrorHandlingTest, PlainMessageIsTheLiteralAndTheDescription) {
    try {
        host::Raise(host::err::Overflow, "Value", "Overflow");
    } catch (...) {
        ErrorHandling::ShowPlain("error in SumUpSed ");
    }
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0].Text, "error in SumUpSed Overflow");
    EXPECT_EQ(ui->Messages[0].Title, "Kestrune");
    EXPECT_EQ(ui->Messages[0].Buttons, host::MsgButtons::OK);
    EXPECT_EQ(ui->Messages[0].Icon, host::MsgIcon::None);
}
