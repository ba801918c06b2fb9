// The same project analysed in the desktop and on the command line gives the
// same sediment: both faces run the one Analyze Sed command, which hands the
// grade field and the stream layer to the sediment model.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/clsExt.h"
#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"
#include "tests/app/DesktopFixture.h"

extern char** environ;

namespace {

// Runs the command line (no shell), its output thrown away; the exit status.
int Kestrune(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = KESTRUNE_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// KTVID -> the field's value, over a class.
std::map<int, double> ByKtvid(const host::FeatureClassPtr& cls, const std::string& field) {
    std::map<int, double> out;
    const int id = cls->FindField("KTVID");
    const int value = cls->FindField(field);
    const host::FeatureCursorPtr cursor = cls->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) out[f->GetValue(id).ToInt32()] = f->GetValue(value).ToDouble();
    return out;
}

void ExpectSame(const std::map<int, double>& desktop, const std::map<int, double>& cli, const char* what) {
    ASSERT_EQ(desktop.size(), cli.size()) << what;
    int differing = 0;
    for (const auto& [id, v] : cli) {
        const auto it = desktop.find(id);
        ASSERT_NE(it, desktop.end()) << what << " " << id;
        if (std::fabs(it->second - v) > 1e-9 * std::max(1.0, std::fabs(v))) {
            if (++differing <= 5) ADD_FAILURE() << what << " of " << id << ": desktop " << it->second << ", command line " << v;
        }
    }
    EXPECT_EQ(differing, 0) << what;
}

TEST(DesktopMatchesCommandLine, AnalyzeSedOnTheDemoProjectGivesTheCommandLinesSediment) {
    test_support::TempDir dir;
    const std::string demo = dir / "demo";
    ASSERT_EQ(Kestrune({"demo", "--size", "small", "--out", demo, "--no-progress"}), 0);
    const host::WorkspacePtr written = host::gdal::OpenWorkspace(demo + "/forest.gpkg");
    const auto cliProduction = ByKtvid(written->OpenFeatureClass("roads"), "SEDPROD");
    const auto cliSediment = ByKtvid(written->OpenFeatureClass("culverts"), "SED");
    ASSERT_GT(cliProduction.size(), 10u);

    // The user opens the project and runs Analyze Sed from the Kestrune menu.
    desktop_test::Desktop desktop(true);
    ASSERT_TRUE(desktop.Window().OpenProject(QString::fromStdString(demo + "/forest.ktp")));
    const std::shared_ptr<clsExt> ext = desktop.Window().Ext();
    ASSERT_TRUE(ext && ext->HasTopology());
    EXPECT_EQ(ext->GradeName(), "KTVGrade");
    desktop.Trigger("Kestrune.clsRunAnalysis");
    ASSERT_TRUE(ext->IsAnalyzed()) << desktop_test::Desktop::Text(desktop.Messages());

    ExpectSame(ByKtvid(ext->RoadLayer()->FeatureClass(), "SEDPROD"), cliProduction, "SEDPROD");
    ExpectSame(ByKtvid(ext->CulvLayer()->FeatureClass(), "SED"), cliSediment, "SED");
    EXPECT_EQ(desktop_test::Desktop::Text(desktop.Messages()).find("no grade field"), std::string::npos);
}

}  // namespace
