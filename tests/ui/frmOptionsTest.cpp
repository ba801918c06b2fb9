#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/UiTestSupport.h"
#include "ui/clsOptions.h"
#include "ui/frmOptions.h"

namespace {

using Strings = std::vector<std::string>;

Strings Range(int first, int last, int step) {
    Strings out;
    for (int v = first; v <= last; v += step) out.push_back(std::to_string(v));
    return out;
}

// The defaults as Options shows them: age, grade, surface, width, traffic, cover.
Strings Shown(const frmOptions& f) {
    return {f.cboAge.Text,   f.cboGrade.Text,   f.cboSurface.Text,
            f.cboWidth.Text, f.cboTraffic.Text, f.cboCover.Text};
}

struct Defaults {
    int16_t Age, Grade;
    std::string Surface;
    int16_t Width;
    std::string Traffic;
    int16_t Cover;
    friend bool operator==(const Defaults&, const Defaults&) = default;
};

Defaults Of(const clsExt& e) {
    return {e.DefaultRoadAge(),   e.DefaultRoadGrade(),   e.DefaultRoadSurface(),
            e.DefaultRoadWidth(), e.DefaultRoadTraffic(), e.DefaultSlopeCover()};
}

// Another installed model, registered before the default one.
void RegisterOtherModel(host::ClassRegistry& registry) {
    test_support::RegisterFixedSedimentModel(registry, "Other Model", "KestruneTest.OtherModel",
                                             "{7E57A0DE-0000-4000-8000-00000000A002}");
}

class OptionsTest : public ::testing::Test {
protected:
    // Clicks Options; the user does what the function says (then the dialog
    // is cancelled if still open).
    void WithDialog(const std::function<void(frmOptions&)>& user) {
        p.project.Ui().OnShowForm = [&](host::Form& form, bool modal) {
            EXPECT_TRUE(modal);
            auto& dialog = dynamic_cast<frmOptions&>(form);
            user(dialog);
            if (dialog.Visible()) dialog.btnCancel_Click();
        };
        ASSERT_TRUE(p.project.App().Commands().Execute(host::UID{kOptionsProgID}));
        ASSERT_EQ(p.project.Ui().FormsShown.size(), 1u);
        EXPECT_EQ(p.project.Ui().FormsShown[0].Name, "frmOptions");
    }
    clsExt& Ext() { return *p.project.Ext(); }

    ui_test::CommandProject p;
};

TEST_F(OptionsTest, ShowsTheExtensionsValuesAndEveryEntry) {
    WithDialog([&](frmOptions& f) {
        EXPECT_EQ(f.tbsOptions.Tabs, (Strings{"Sed Model", "Default Road"}));
        EXPECT_EQ(f.tbsOptions.SelectedIndex, 0);
        EXPECT_EQ(f.lblSedModel.Caption, "Use Sediment Modeler:");
        EXPECT_EQ(f.lsbSedModel.Items,
                  (Strings{"KTV Sediment Modeler"}));  // the extension object is no model
        EXPECT_EQ(f.lsbSedModel.ListIndex, 0);
        EXPECT_EQ(Shown(f), (Strings{"0", "6", "G2", "12", "L", "50"}));
        EXPECT_EQ(f.cboAge.Items, (Strings{"0", "3"}));
        EXPECT_EQ(f.cboGrade.Items, Range(0, 18, 1));
        EXPECT_EQ(f.cboSurface.Items, (Strings{"P", "DO", "G2", "G6", "N"}));
        EXPECT_EQ(f.cboWidth.Items, Range(1, 24, 1));
        EXPECT_EQ(f.cboTraffic.Items, (Strings{"H", "M", "L", "A"}));
        EXPECT_EQ(f.cboCover.Items, Range(0, 100, 10));
        EXPECT_EQ(f.btnSet.Caption, "Set");
        EXPECT_EQ(f.btnCancel.Caption, "Cancel");
        const Strings rows = {f.lblAge.Caption,   f.lblGrade.Caption,   f.lblSurface.Caption,
                              f.lblWidth.Caption, f.lblTraffic.Caption, f.lblCover.Caption};
        EXPECT_EQ(rows,
                  (Strings{"Age", "Grade", "Surface material", "Width", "Traffic", "Side slope cover"}));
        const Strings units = {f.lblAgeUnit.Caption, f.lblGradeUnit.Caption, f.lblWidthUnit.Caption,
                               f.lblCoverUnit.Caption};
        EXPECT_EQ(units, (Strings{"years", "percent", "map units", "percent"}));
    });
}

TEST_F(OptionsTest, SetWritesTheChoicesAndCancelDoesNot) {
    const Defaults before = Of(Ext());
    WithDialog([&](frmOptions& f) {
        f.cboAge.Select(1);
        f.cboTraffic.Select(0);
        f.btnCancel_Click();
    });
    EXPECT_EQ(Of(Ext()), before);

    p.project.Ui().FormsShown.clear();
    WithDialog([&](frmOptions& f) { f.btnSet_Click(); });  // no changes: the same values back
    EXPECT_EQ(Of(Ext()), before);
    EXPECT_EQ(Ext().SedModelName(), "KTV Sediment Modeler");

    p.project.Ui().FormsShown.clear();
    WithDialog([&](frmOptions& f) {
        f.cboAge.Select(1);
        f.cboGrade.Select(18);
        f.cboSurface.Select(4);
        f.cboWidth.Select(0);
        f.cboTraffic.Select(0);
        f.cboCover.Select(10);
        f.btnSet_Click();
        EXPECT_FALSE(f.Visible());
    });
    EXPECT_EQ(Of(Ext()), (Defaults{3, 18, "N", 1, "H", 100}));
    EXPECT_TRUE(p.project.Ui().Messages.empty());
}

TEST_F(OptionsTest, AValueOutsideItsListIsKept) {
    Ext().SetDefaultRoadWidth(30);
    Ext().SetDefaultRoadTraffic("X");
    WithDialog([&](frmOptions& f) {
        EXPECT_EQ(f.cboWidth.ListIndex, -1);
        EXPECT_EQ(f.cboTraffic.ListIndex, -1);
        f.cboGrade.Select(2);
        f.btnSet_Click();
    });
    EXPECT_EQ(Ext().DefaultRoadWidth(), 30);
    EXPECT_EQ(Ext().DefaultRoadTraffic(), "X");
    EXPECT_EQ(Ext().DefaultRoadGrade(), 2);
}

TEST_F(OptionsTest, AFailedSetSaysSoAndStaysOpen) {
    WithDialog([&](frmOptions& f) {
        f.cboGrade.Select(1);
        f.cboAge.Items[1] = "three";  // an entry that is no number
        f.cboAge.Select(1);
        f.btnSet_Click();
        EXPECT_TRUE(f.Visible());
    });
    ASSERT_EQ(p.project.Ui().Messages.size(), 1u);
    const std::string& text = p.project.Ui().Messages[0].Text;
    EXPECT_EQ(text.rfind("error in set button action", 0), 0u);
    EXPECT_GT(text.size(), std::string("error in set button action").size());  // the description follows
    EXPECT_EQ(Ext().SedModelName(), "KTV Sediment Modeler");                   // written before the failure
    EXPECT_EQ(Ext().DefaultRoadAge(), 0);
    EXPECT_EQ(Ext().DefaultRoadGrade(), 6);  // not reached
}

TEST(OptionsModels, ListsModelsInManagerOrderAndFallsBackToTheFirst) {
    test_support::ProjectOptions opts;
    opts.Register = RegisterOtherModel;
    ui_test::CommandProject p(opts);
    clsExt& ext = *p.project.Ext();

    frmOptions f;
    f.Initialize(p.project.Ext(), &p.project.App());
    EXPECT_EQ(f.lsbSedModel.Items, (Strings{"KTV Sediment Modeler", "Other Model"}));
    EXPECT_EQ(f.lsbSedModel.ListIndex, 0);

    ext.SetSedModelName("Other Model");
    f.Initialize(p.project.Ext(), &p.project.App());
    EXPECT_EQ(f.lsbSedModel.ListIndex, 1);

    ext.SetSedModelName("Gone Model");  // not installed: the first one is chosen
    f.Initialize(p.project.Ext(), &p.project.App());
    EXPECT_EQ(f.lsbSedModel.ListIndex, 0);
    f.btnSet_Click();
    EXPECT_EQ(ext.SedModelName(), "KTV Sediment Modeler");
}

TEST(OptionsModels, WithoutModelsNothingIsSelectedAndSetKeepsTheName) {
    test_support::ProjectOptions opts;
    opts.ModelName = "";
    ui_test::CommandProject p(opts);
    clsExt& ext = *p.project.Ext();
    ext.SetSedModelName("Some Model");

    frmOptions f;
    f.Initialize(p.project.Ext(), &p.project.App());
    EXPECT_TRUE(f.lsbSedModel.Items.empty());
    EXPECT_EQ(f.lsbSedModel.ListIndex, -1);
    f.cboCover.Select(0);
    f.btnSet_Click();
    EXPECT_EQ(ext.SedModelName(), "Some Model");
    EXPECT_EQ(ext.DefaultSlopeCover(), 0);
    EXPECT_TRUE(p.project.Ui().Messages.empty());
}

}  // namespace
