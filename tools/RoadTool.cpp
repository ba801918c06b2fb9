#include "tools/RoadTool.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"

namespace tools {

RoadTool::RoadTool(host::CommandTexts texts, host::MouseCursor cursor, const char* sModule, ToolFamily family)
    : host::BaseTool(std::move(texts), std::move(cursor)),
      m_session(sModule, family == ToolFamily::Editing ? EndsEditSession::Always : EndsEditSession::OwnOnly),
      m_sModule(sModule),
      m_family(family) {}

bool RoadTool::Enabled() {
    try {
        if (!m_pExt || !m_pExt->IsStarted()) return false;
        if (m_family == ToolFamily::Editing) return m_pExt->IsSetUp() && !m_pExt->HasTopology();
        return m_pExt->IsAnalyzed();
    } catch (...) {
        if (m_family == ToolFamily::Editing) throw;
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void RoadTool::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
    } catch (...) {
        if (m_family == ToolFamily::Editing) throw;
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

std::string RoadTool::Where(const char* procedure) const { return ErrorHandling::Location(procedure, m_sModule); }

void RoadTool::TakeBackAndReport(const char* procedure, bool bOperationOpen) const {
    const ErrorHandling::ErrorInfo error = ErrorHandling::CurrentError();
    m_session.TakeBackOperation(bOperationOpen);
    ErrorHandling::HandleError(true, Where(procedure), error.Number, error.Source, error.Description);
}

}  // namespace tools
