#include "ui/frmOptions.h"

#include "analysis/ISedimentModel.h"
#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/data/Value.h"
#include "host/framework/Application.h"
#include "network/Util.h"

namespace {

void FillRange(host::ComboBox& combo, int first, int last, int step) {
    combo.Clear();
    for (int v = first; v <= last; v += step) combo.AddItem(std::to_string(v));
}

void FillTexts(host::ComboBox& combo, std::initializer_list<const char*> texts) {
    combo.Clear();
    for (const char* t : texts) combo.AddItem(t);
}

// The entry at the list's selection; nothing without one.
std::optional<std::string> SelectedEntry(const host::ComboBox& combo) {
    if (combo.ListIndex < 0 || combo.ListIndex >= combo.ListCount()) return std::nullopt;
    return combo.Items[static_cast<size_t>(combo.ListIndex)];
}

std::optional<int16_t> SelectedNumber(const host::ComboBox& combo) {
    const std::optional<std::string> entry = SelectedEntry(combo);
    if (!entry) return std::nullopt;
    return host::Value(*entry).ToInt16();
}

}  // namespace

frmOptions::frmOptions() { Caption = "Options"; }
frmOptions::~frmOptions() = default;

void frmOptions::Initialize(std::shared_ptr<clsExt> pExt, host::IApplication* pApp) {
    m_pExt = std::move(pExt);
    m_pApp = pApp;

    lsbSedModel.Clear();
    if (m_pApp) {
        const int count = m_pApp->ExtensionCount();
        for (int i = 0; i < count; ++i) {
            const std::shared_ptr<host::IExtension> extension = m_pApp->Extension(i);
            if (std::dynamic_pointer_cast<ISedimentModel>(extension)) lsbSedModel.AddItem(extension->Name());
        }
    }

    FillRange(cboAge, 0, 3, 3);
    FillRange(cboGrade, 0, 18, 1);
    FillTexts(cboSurface, {"P", "DO", "G2", "G6", "N"});
    FillRange(cboWidth, 1, 24, 1);
    FillTexts(cboTraffic, {"H", "M", "L", "A"});
    FillRange(cboCover, 0, 100, 10);

    if (!m_pExt) return;
    lsbSedModel.ListIndex = Util::ListBoxIndexOf(lsbSedModel, m_pExt->SedModelName());
    if (lsbSedModel.ListIndex < 0 && lsbSedModel.ListCount() > 0) lsbSedModel.ListIndex = 0;

    cboAge.Select(Util::ComboBoxIndexOf(cboAge, std::to_string(m_pExt->DefaultRoadAge())));
    cboGrade.Select(Util::ComboBoxIndexOf(cboGrade, std::to_string(m_pExt->DefaultRoadGrade())));
    cboSurface.Select(Util::ComboBoxIndexOf(cboSurface, m_pExt->DefaultRoadSurface()));
    cboWidth.Select(Util::ComboBoxIndexOf(cboWidth, std::to_string(m_pExt->DefaultRoadWidth())));
    cboTraffic.Select(Util::ComboBoxIndexOf(cboTraffic, m_pExt->DefaultRoadTraffic()));
    cboCover.Select(Util::ComboBoxIndexOf(cboCover, std::to_string(m_pExt->DefaultSlopeCover())));
}

void frmOptions::btnSet_Click() {
    try {
        if (!m_pExt) host::Raise(host::err::ObjectNotSet, "frmOptions", "The extension object is not set");
        clsExt& ext = *m_pExt;
        if (lsbSedModel.ListIndex >= 0 && lsbSedModel.ListIndex < lsbSedModel.ListCount())
            ext.SetSedModelName(lsbSedModel.Items[static_cast<size_t>(lsbSedModel.ListIndex)]);
        if (auto age = SelectedNumber(cboAge)) ext.SetDefaultRoadAge(*age);
        if (auto grade = SelectedNumber(cboGrade)) ext.SetDefaultRoadGrade(*grade);
        if (auto surface = SelectedEntry(cboSurface)) ext.SetDefaultRoadSurface(*surface);
        if (auto width = SelectedNumber(cboWidth)) ext.SetDefaultRoadWidth(*width);
        if (auto traffic = SelectedEntry(cboTraffic)) ext.SetDefaultRoadTraffic(*traffic);
        if (auto cover = SelectedNumber(cboCover)) ext.SetDefaultSlopeCover(*cover);
        CloseForm();
    } catch (...) {
        ErrorHandling::ShowPlain("error in set button action");
    }
}

void frmOptions::btnCancel_Click() { CloseForm(); }

void frmOptions::CloseForm() {
    Hide();
    m_pExt.reset();
    m_pApp = nullptr;
}
