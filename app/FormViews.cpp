#include "app/FormViews.h"

#include <functional>
#include <utility>

#include "host/framework/Form.h"
#include "host/framework/qt/FormView.h"
#include "sedmodel/qt/frmSedModelOptionsView.h"
#include "setup/qt/frmChildDecView.h"
#include "setup/qt/frmGradeNameView.h"
#include "setup/qt/frmSetDataView.h"
#include "tools/qt/frmGradeFieldView.h"
#include "ui/qt/frmOptionsView.h"

namespace qtviews {

namespace {

using Factory = std::function<FormView*(host::Form&, QWidget*)>;

template <class Presenter, class View>
std::pair<std::string, Factory> Entry(const char* name) {
    return {name, [](host::Form& form, QWidget* parent) -> FormView* {
                auto* presenter = dynamic_cast<Presenter*>(&form);
                return presenter ? new View(*presenter, parent) : nullptr;
            }};
}

const std::vector<std::pair<std::string, Factory>>& Factories() {
    static const std::vector<std::pair<std::string, Factory>> factories = {
        Entry<frmChildDec, frmChildDecView>("frmChildDec"),
        Entry<frmGradeName, frmGradeNameView>("frmGradeName"),
        Entry<frmSetData, frmSetDataView>("frmSetData"),
        Entry<frmOptions, frmOptionsView>("frmOptions"),
        Entry<frmGradeField, frmGradeFieldView>("frmGradeField"),
        Entry<sedmodel::frmSedModelOptions, frmSedModelOptionsView>("frmSedModelOptions"),
    };
    return factories;
}

}  // namespace

FormView* CreateFormView(host::Form& form, QWidget* parent) {
    const std::string name = form.FormName();
    for (const auto& [n, factory] : Factories()) {
        if (n == name) return factory(form, parent);
    }
    return nullptr;
}

std::vector<std::string> FormViewNames() {
    std::vector<std::string> names;
    for (const auto& entry : Factories()) names.push_back(entry.first);
    return names;
}

}  // namespace qtviews
