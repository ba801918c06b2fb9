#pragma once
// An extension for the application and project tests: it logs its start-up,
// shut-down and loads, and persists a list of typed values.

#include <memory>
#include <string>
#include <vector>

#include "host/framework/Application.h"
#include "host/framework/IExtension.h"
#include "host/framework/IPersistVariant.h"

namespace host_test {

struct ExtensionLog {
    std::vector<std::string> calls;
    int created = 0;
};

class TestExtension : public host::IExtension, public host::IExtensionConfig, public host::IPersistVariant {
public:
    TestExtension(std::string name, std::shared_ptr<ExtensionLog> log)
        : m_name(std::move(name)), m_log(std::move(log)) {
        ++m_log->created;
    }

    [[nodiscard]] std::string Name() const override { return m_name; }
    void Startup(host::IApplication* app) override {
        m_app = app;
        m_log->calls.push_back("startup " + m_name);
    }
    void Shutdown() override {
        m_log->calls.push_back("shutdown " + m_name);
        m_app = nullptr;
    }

    [[nodiscard]] std::string ProductName() const override { return m_name + " product"; }
    [[nodiscard]] std::string Description() const override { return "a test extension"; }
    [[nodiscard]] host::ExtensionState State() const override { return m_state; }
    void SetState(host::ExtensionState state) override { m_state = state; }

    [[nodiscard]] host::UID ID() const override { return {m_name + " values"}; }
    void Save(host::IVariantStream& stream) override {
        for (const auto& v : Values) stream.Write(v);
    }
    // Reads as many values as it holds (a shorter stream fails part-way).
    void Load(host::IVariantStream& stream) override {
        m_log->calls.push_back("load " + m_name);
        LayersAtLoad = m_app->Document()->FocusMap()->LayerCount();
        for (auto& v : Values) v = stream.Read();
    }

    host::IApplication* App() const { return m_app; }
    std::vector<host::Variant> Values;
    int LayersAtLoad = -1;

private:
    std::string m_name;
    std::shared_ptr<ExtensionLog> m_log;
    host::IApplication* m_app = nullptr;
    host::ExtensionState m_state = host::ExtensionState::Disabled;
};

inline void RegisterTestExtension(host::ClassRegistry& registry, const std::string& name,
                                  const std::string& clsid, const std::shared_ptr<ExtensionLog>& log) {
    registry.Register({"Test." + name, clsid, host::ClassCategory::Extension,
                       [name, log] { return std::make_shared<TestExtension>(name, log); }});
}

}  // namespace host_test
