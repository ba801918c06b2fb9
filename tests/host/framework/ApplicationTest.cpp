#include <gtest/gtest.h>

#include "host/framework/Application.h"
#include "tests/host/Fixtures.h"
#include "tests/host/framework/TestExtension.h"

using namespace host;
using namespace host_test;

namespace {

class Failing : public IExtension {
public:
    [[nodiscard]] std::string Name() const override { return "Failing"; }
    void Startup(IApplication*) override { Raise(err::Fail, "Failing", "cannot start"); }
    void Shutdown() override {}
};

}  // namespace

TEST(ApplicationTest, LoadsEachExtensionOnceAndShutsThemDownInReverse) {
    ClassRegistry registry;
    auto log = std::make_shared<ExtensionLog>();
    RegisterTestExtension(registry, "Alpha", "{11111111-AAAA-4000-8000-000000000001}", log);
    registry.Register<Failing>("Test.Failing", "{11111111-AAAA-4000-8000-000000000002}",
                               ClassCategory::Extension);
    RegisterTestExtension(registry, "Beta", "{11111111-AAAA-4000-8000-000000000003}", log);
    {
        Application app(registry);
        EXPECT_EQ(app.FindExtensionByName("Alpha"), nullptr);  // nothing before start-up
        app.Startup();
        app.Startup();
        EXPECT_EQ(log->created, 2);
        EXPECT_EQ(log->calls, (std::vector<std::string>{"startup Alpha", "startup Beta"}));
        ASSERT_EQ(app.LoadErrors().size(), 1u);
        EXPECT_NE(app.LoadErrors()[0].find("cannot start"), std::string::npos);

        ASSERT_EQ(app.ExtensionCount(), 2);
        auto alpha = app.Extension(0);
        EXPECT_EQ(alpha->Name(), "Alpha");
        EXPECT_EQ(std::dynamic_pointer_cast<TestExtension>(alpha)->App(), &app);
        // By ProgID, by CLSID in either case, by name (exactly).
        EXPECT_EQ(app.FindExtensionByCLSID(UID{"Test.Alpha"}), alpha);
        EXPECT_EQ(app.FindExtensionByCLSID(UID{"{11111111-aaaa-4000-8000-000000000001}"}), alpha);
        EXPECT_EQ(app.FindExtensionByCLSID(UID{"Test.Beta"}), app.Extension(1));
        EXPECT_EQ(app.FindExtensionByCLSID(UID{"Test.Failing"}), nullptr);
        EXPECT_EQ(app.FindExtensionByCLSID(UID{"Test.Gamma"}), nullptr);
        EXPECT_EQ(app.FindExtensionByName("Beta"), app.Extension(1));
        EXPECT_EQ(app.FindExtensionByName("beta"), nullptr);
        EXPECT_EQ(CatchHostError([&] { (void)app.Extension(2); }).Number, err::SubscriptOutOfRange);

        auto config = std::dynamic_pointer_cast<IExtensionConfig>(alpha);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->State(), ExtensionState::Disabled);
        config->SetState(ExtensionState::Enabled);
        EXPECT_EQ(config->State(), ExtensionState::Enabled);

        app.Shutdown();
        app.Shutdown();
        EXPECT_EQ(app.ExtensionCount(), 0);
    }  // the destructor does not shut down twice
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"startup Alpha", "startup Beta", "shutdown Beta", "shutdown Alpha"}));
}

TEST(ApplicationTest, DestructorShutsDownARunningApplication) {
    ClassRegistry registry;
    auto log = std::make_shared<ExtensionLog>();
    RegisterTestExtension(registry, "Alpha", "{11111111-AAAA-4000-8000-000000000001}", log);
    {
        Application app(registry);
        app.Startup();
    }
    EXPECT_EQ(log->calls, (std::vector<std::string>{"startup Alpha", "shutdown Alpha"}));
}

TEST(ApplicationTest, RegistryRefusesDuplicatesAndFindsEitherIdentifier) {
    ClassRegistry registry;
    registry.Register<Failing>("Test.One", "{22222222-0000-4000-8000-000000000001}",
                               ClassCategory::Extension);
    EXPECT_EQ(CatchHostError([&] {
                  registry.Register<Failing>("test.one", "{22222222-0000-4000-8000-000000000009}",
                                             ClassCategory::Extension);
              }).Number,
              err::InvalidArg);
    EXPECT_EQ(CatchHostError([&] {
                  registry.Register<Failing>("Test.Two", "{22222222-0000-4000-8000-000000000001}",
                                             ClassCategory::Command);
              }).Number,
              err::InvalidArg);
    ASSERT_NE(registry.Find(UID{"{22222222-0000-4000-8000-000000000001}"}), nullptr);
    EXPECT_EQ(registry.Find(UID{"{22222222-0000-4000-8000-000000000001}"})->ProgID, "Test.One");
    EXPECT_EQ(CatchHostError([&] { (void)registry.Create(UID{"Test.Missing"}); }).Number, err::NotFound);
}
