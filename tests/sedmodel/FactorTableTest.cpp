#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sedmodel/FactorTable.h"
#include "tests/sedmodel/SedTestSupport.h"

namespace sedmodel {
namespace {

TEST(FactorTable, BuiltInTableIsTheShippedFile) {
    const FactorTable shipped =
        FactorTable::FromFile(std::string(KESTRUNE_SOURCE_DIR) + "/sedmodel/factors.json");
    EXPECT_EQ(shipped, FactorTable::Default());
    // Every code the options offer is priced.
    for (const char* code : {"P", "DO", "G2", "G6", "N"}) EXPECT_TRUE(shipped.SurfaceFactor(code)) << code;
    for (const char* code : {"H", "M", "L", "A"}) EXPECT_TRUE(shipped.TrafficFactor(code)) << code;
    EXPECT_EQ(shipped.SurfaceFactor(" g2 "), shipped.SurfaceFactor("G2"));
}

TEST(FactorTable, UserFileReplacesOnlyWhatItNames) {
    test_support_sed::TempDir dir;
    const std::string path = dir.Write("mine.json", R"({
        // calibrated on our own plots
        "tread": { "baseRate": 20, "surface": { "g2": 0.25, "C": 0.4 } },
        "delivery": { "steps": [ { "withinFraction": 1.0, "delivery": 0.2 } ] }
    })");
    const FactorTable t = FactorTable::FromFile(path);
    const FactorTable& d = FactorTable::Default();
    EXPECT_EQ(t.BaseRate, 20.0);
    EXPECT_EQ(t.SurfaceFactor("G2"), 0.25);  // lower-case key replaces the built-in code
    EXPECT_EQ(t.SurfaceFactor("c"), 0.4);    // a new code
    EXPECT_EQ(t.SurfaceFactor("P"), d.SurfaceFactor("P"));
    EXPECT_EQ(t.Traffic, d.Traffic);
    EXPECT_EQ(t.CutslopeRate, d.CutslopeRate);
    ASSERT_EQ(t.DeliverySteps.size(), 1u);  // a list replaces the whole list
    EXPECT_EQ(t.Delivery(40.0, 61.0), 0.2);
}

TEST(FactorTable, BadFilesAreRefusedNamingTheEntry) {
    struct Case {
        const char* content;
        const char* message;  // part of the error
    };
    const std::vector<Case> cases = {
        {"{ \"tread\": { \"baseRate\": 20, } ", "is not valid JSON"},
        {"[1, 2]", "must hold one JSON object"},
        {R"({"tread": {"surfce": {"P": 0.1}}})", "tread.surfce is not an entry of the factor table"},
        {R"({"tread": {"traffic": {"H": -1}}})", "tread.traffic.H must be a number at least 0"},
        {R"({"tread": {"traffic": {"H": "ten"}}})", "tread.traffic.H must be a number"},
        {R"({"tread": {"surface": {"P": null}}})", "tread.surface.P is missing"},
        {R"({"tread": {"surface": {"p": 1, "P": 2}}})", "names the code P twice"},
        {R"({"tread": {"grade": {"referencePercent": 0}}})",
         "tread.grade.referencePercent must be a number greater than 0"},
        {R"({"delivery": {"steps": [{"withinFraction": 1, "delivery": 0.1}, {"withinFraction": 0.5, "delivery": 0.3}]}})",
         "delivery.steps[1].withinFraction must be a number greater than 1"},
        {R"({"delivery": {"onStream": 1.5}})", "delivery.onStream must be a number from 0 to 1"},
        {R"({"age": {"steps": 3}})", "age.steps must be a list"},
    };
    test_support_sed::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("bad.json", c.content);
        try {
            (void)FactorTable::FromFile(path);
            ADD_FAILURE() << "accepted: " << c.content;
        } catch (const FactorTableError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
    EXPECT_THROW((void)FactorTable::FromFile(dir.Path("missing.json")), FactorTableError);
    EXPECT_THROW((void)FactorTable::FromFile(dir.Path("")), FactorTableError);  // a folder
}

TEST(FactorTable, AliasesNameTheCodeOfOpenStreetMapValuesAndUsersExtendThem) {
    const FactorTable& d = FactorTable::Default();
    struct Case {
        const char* value;
        const char* code;  // "" for none
    };
    for (const Case& c : std::vector<Case>{{"asphalt", "P"},
                                           {" Paved ", "P"},
                                           {"concrete:plates", "P"},
                                           {"chipseal", "DO"},
                                           {"compacted", "G6"},
                                           {"gravel", "G2"},
                                           {"fine_gravel", "G2"},
                                           {"ground", "N"},
                                           {"grass", "N"},
                                           {"grade1", "G6"},
                                           {"grade2", "G2"},
                                           {"GRADE5", "N"},
                                           {"g6", "G6"},  // a code stands for itself
                                           {"Schotter", ""},
                                           {"", ""}}) {
        const auto code = d.SurfaceCodeOf(c.value);
        EXPECT_EQ(code.value_or(""), c.code) << c.value;
    }
    EXPECT_EQ(d.TrafficCodeOf("Heavy").value_or(""), "H");
    EXPECT_EQ(d.TrafficCodeOf("gravel").value_or(""), "");  // the lists do not mix

    test_support_sed::TempDir dir;
    const FactorTable t = FactorTable::FromFile(dir.Write("aliases.json", R"({
        "tread": { "surface": { "C": 0.4 } },
        "aliases": { "surface": { "Schotter": "g2", "GRAVEL": "G6", "Kies": "c", "grass": null } }
    })"));
    EXPECT_EQ(t.SurfaceCodeOf("schotter").value_or(""), "G2");
    EXPECT_EQ(t.SurfaceCodeOf("gravel").value_or(""), "G6");  // replaces the built-in alias
    EXPECT_EQ(t.SurfaceCodeOf("kies").value_or(""), "C");     // a code the same file adds
    EXPECT_EQ(t.SurfaceCodeOf("grass").value_or(""), "");     // removed
    EXPECT_EQ(t.SurfaceCodeOf("asphalt").value_or(""), "P");  // the rest stays

    for (const char* bad : {R"({"aliases": {"surface": {"Schotter": "Z9"}}})",
                            R"({"aliases": {"surface": {"Schotter": 2}}})",
                            R"({"aliases": {"traffic": {"busy": "G2"}}})", R"({"aliases": {"colour": {}}})"}) {
        EXPECT_THROW((void)FactorTable::Parse(bad, "test"), FactorTableError) << bad;
    }
    try {
        (void)FactorTable::Parse(R"({"aliases": {"surface": {"Schotter": "Z9"}}})", "mine.json");
    } catch (const FactorTableError& e) {
        EXPECT_NE(std::string(e.what()).find("aliases.surface.SCHOTTER names the code \"Z9\""), std::string::npos)
            << e.what();
    }
}

TEST(FactorTable, FormulaPiecesAtTheirLimits) {
    const FactorTable& t = FactorTable::Default();
    EXPECT_DOUBLE_EQ(t.GradeFactor(t.GradeReferencePercent), 1.0);
    EXPECT_DOUBLE_EQ(t.GradeFactor(0.0), t.GradeFactor(t.GradeMinPercent));    // flat roads still erode
    EXPECT_DOUBLE_EQ(t.GradeFactor(-99.0), t.GradeFactor(t.GradeMaxPercent));  // sign ignored, capped
    EXPECT_DOUBLE_EQ(t.CoverFactor(0.0), 1.0);
    EXPECT_DOUBLE_EQ(t.CoverFactor(150.0), t.CoverFactor(100.0));
    EXPECT_EQ(t.AgeFactor(0.0), 5.0);
    EXPECT_EQ(t.AgeFactor(1.0), 1.0);
    SegmentInputs s{100.0, 4.0, 6.0, 3.0, 50.0, "X", "L"};
    EXPECT_THROW((void)t.Production(s), std::invalid_argument);
}

}  // namespace
}  // namespace sedmodel
