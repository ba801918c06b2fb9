#include "ui/qt/FormViews.h"

#include <functional>
#include <utility>

#include "host/framework/Form.h"
#include "setup/qt/frmChildDecView.h"
#include "setup/qt/frmGradeNameView.h"
#include "ui/qt/FormView.h"

// Views of presenters that other parts of the tree provide; each is built
// once its presenter's header is there.
#if __has_include("setup/frmSetData.h")
#include "setup/qt/frmSetDataView.h"
#define KESTRUNE_HAVE_FRMSETDATA 1
#endif
#if __has_include("ui/frmOptions.h")
#include "ui/qt/frmOptionsView.h"
#define KESTRUNE_HAVE_FRMOPTIONS 1
#endif
#if __has_include("tools/frmGradeField.h")
#include "tools/qt/frmGradeFieldView.h"
#define KESTRUNE_HAVE_FRMGRADEFIELD 1
#endif
#if __has_include("sedmodel/frmSedModelOptions.h")
#include "ui/qt/frmSedModelOptionsView.h"
#define KESTRUNE_HAVE_FRMSEDMODELOPTIONS 1
#endif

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
#ifdef KESTRUNE_HAVE_FRMSETDATA
        Entry<frmSetData, frmSetDataView>("frmSetData"),
#endif
#ifdef KESTRUNE_HAVE_FRMOPTIONS
        Entry<frmOptions, frmOptionsView>("frmOptions"),
#endif
#ifdef KESTRUNE_HAVE_FRMGRADEFIELD
        Entry<frmGradeField, frmGradeFieldView>("frmGradeField"),
#endif
#ifdef KESTRUNE_HAVE_FRMSEDMODELOPTIONS
        Entry<sedmodel::frmSedModelOptions, frmSedModelOptionsView>("frmSedModelOptions"),
#endif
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
