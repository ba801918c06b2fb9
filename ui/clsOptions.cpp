#include "ui/clsOptions.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "ui/frmOptions.h"

clsOptions::clsOptions() = default;
clsOptions::~clsOptions() = default;

void clsOptions::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsOptions::OnClick() {
    try {
        frmOptions frm;
        frm.Initialize(m_pExt, m_pApp);
        frm.Show(true);
    } catch (...) {
        ErrorHandling::ShowPlain("error in options cmd: ");
    }
}
