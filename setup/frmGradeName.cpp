#include "setup/frmGradeName.h"

#include "core/clsExt.h"
#include "host/data/Field.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"

namespace {

host::FeatureClassPtr RoadClass(const std::shared_ptr<clsExt>& ext) {
    if (!ext || !ext->RoadLayer()) return nullptr;
    return ext->RoadLayer()->FeatureClass();
}

}  // namespace

frmGradeName::frmGradeName() { Caption = "Set Up Road"; }

void frmGradeName::Initialize(std::shared_ptr<clsExt> pExt) {
    m_pExt = std::move(pExt);
    Form_Load();
}

void frmGradeName::Form_Load() {
    m_bAccepted = false;
    ActiveControl.clear();
    optExists.Value = true;
    optCreate.Value = false;
    cboFields.Clear();
    if (const host::FeatureClassPtr roads = RoadClass(m_pExt)) {
        for (const host::Field& field : roads->GetFields().All()) cboFields.AddItem(field.Name);
        cboFields.Select(0);
    }
    tboName.Text = "KTVGrade";
    ckOverride.Value = true;
    optExists_Click();
}

void frmGradeName::optExists_Click() {
    optExists.Value = true;
    optCreate.Value = false;
    cboFields.Enabled = true;
    lblE.Enabled = true;
    ckOverride.Enabled = true;
    tboName.Enabled = false;
    lblC.Enabled = false;
}

void frmGradeName::optCreate_Click() {
    optExists.Value = false;
    optCreate.Value = true;
    cboFields.Enabled = false;
    lblE.Enabled = false;
    ckOverride.Enabled = false;
    tboName.Enabled = true;
    lblC.Enabled = true;
    ActiveControl = "tboName";
}

void frmGradeName::cmdOK_Click() {
    if (!m_pExt) {
        m_bAccepted = false;
        Hide();
        return;
    }
    if (optExists.Value) {
        m_pExt->SetGradeName(cboFields.Text);
        m_bAccepted = true;
        Hide();
        return;
    }

    const std::string name = tboName.Text;
    const host::FeatureClassPtr roads = RoadClass(m_pExt);
    if (!Util::IsFieldNameFree(roads, name)) {
        if (host::MsgBox("Field " + name + " already exists!\nUse it?", host::MsgButtons::YesNo) !=
            host::MsgResult::Yes) {
            return;  // the dialog stays open for another name
        }
        m_pExt->SetGradeName(name);
        m_bAccepted = true;
        Hide();
        return;
    }
    m_bAccepted = Util::AddField(roads, name, static_cast<int32_t>(host::FieldType::Integer));
    if (m_bAccepted) m_pExt->SetGradeName(name);
    Hide();
}

void frmGradeName::cmdCancel_Click() {
    m_bAccepted = false;
    Hide();
}

bool frmGradeName::ComputeGrade() const { return ckOverride.Enabled ? ckOverride.Value : true; }
