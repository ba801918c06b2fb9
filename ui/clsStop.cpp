#include "ui/clsStop.h"

#include "analysis/ISedimentModel.h"
#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/framework/Application.h"

clsStop::clsStop() = default;
clsStop::~clsStop() = default;

bool clsStop::Enabled() { return m_pExt && m_pExt->IsStarted(); }

void clsStop::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsStop::OnClick() {
    try {
        if (!m_pExt) return;
        m_pExt->SetIsStarted(false);
        m_pExt->SetIsSetUp(false);
        m_pExt->SetHasTopology(false);
        m_pExt->SetIsAnalyzed(false);

        m_pExt->SetRoadLayer(nullptr);
        m_pExt->SetStreamLayer(nullptr);
        m_pExt->SetCulvLayer(nullptr);
        m_pExt->SetDemLayer(nullptr);

        if (m_pApp) {
            auto model = std::dynamic_pointer_cast<ISedimentModel>(
                m_pApp->FindExtensionByName(m_pExt->SedModelName()));
            if (model) model->ReleaseModel();
        }
        m_pExt->TriggerStopEvent();
    } catch (...) {
        ErrorHandling::ShowPlain("error in stop cmd: ");
    }
}
