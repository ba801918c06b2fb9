#include "sedmodel/Register.h"

#include <memory>

#include "host/framework/Application.h"
#include "host/framework/ICommand.h"
#include "sedmodel/SedimentModeler.h"

namespace sedmodel {

namespace {

// Opens the model's options form; enabled while the model is loaded.
class SedModelOptionsCommand final : public host::ICommand {
public:
    [[nodiscard]] bool Enabled() override { return Model() != nullptr; }
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Kestrune_SedimentModelerOptions"; }
    [[nodiscard]] std::string Caption() override { return "Sediment Model Options..."; }
    [[nodiscard]] std::string Tooltip() override { return "Sediment model options"; }
    [[nodiscard]] std::string Message() override {
        return "Sets the stream threshold area and the factor table of the sediment model";
    }
    [[nodiscard]] std::string HelpFile() override { return {}; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return {}; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override { m_app = hook; }
    void OnClick() override {
        if (auto model = Model()) model->ShowOptions();
    }

private:
    [[nodiscard]] std::shared_ptr<SedimentModeler> Model() const {
        if (m_app == nullptr) return nullptr;
        return std::dynamic_pointer_cast<SedimentModeler>(
            m_app->FindExtensionByCLSID(host::UID{kModelProgID}));
    }

    host::IApplication* m_app = nullptr;
};

}  // namespace

}  // namespace sedmodel

void RegisterSedModel(host::ClassRegistry& registry) {
    using namespace sedmodel;
    if (registry.Find(host::UID{kModelProgID}) == nullptr) {
        registry.Register<SedimentModeler>(kModelProgID, kModelCLSID, host::ClassCategory::Extension);
    }
    if (registry.Find(host::UID{kOptionsCommandProgID}) == nullptr) {
        registry.Register<SedModelOptionsCommand>(kOptionsCommandProgID, kOptionsCommandCLSID,
                                                  host::ClassCategory::Command);
    }
}
