#pragma once
// What every map tool of this folder is besides its own events: a host tool
// that keeps the application and finds the extension object when the host
// creates it, is enabled in the phase of the workflow its family works in,
// and holds a road-tool session while it is active.
//
// The two families: the editing tools (flip, split, merge, node and segment
// grade) correct the roads after the road set-up and before the flow set-up;
// the culvert tools (add, move, remove) change the analysed network. A
// culvert tool reports an error of its enabled rule or of its creation
// through the error report under its module's name; an editing tool lets it
// pass to the host.

#include <memory>
#include <string>

#include "host/framework/BaseTool.h"
#include "tools/Require.h"
#include "tools/RoadToolSession.h"

class clsExt;

namespace tools {

enum class ToolFamily {
    Editing,  // started and set up, no topology yet; ends any edit session it used
    Culvert,  // started and analysed; leaves an edit session it joined open
};

class RoadTool : public host::BaseTool {
public:
    [[nodiscard]] bool Enabled() override;
    void OnCreate(host::IApplication* hook) override;

protected:
    // sModule names the tool in its errors and error reports.
    RoadTool(host::CommandTexts texts, host::MouseCursor cursor, const char* sModule, ToolFamily family);

    // The object, or an "object not set" error under the tool's name.
    template <class P>
    decltype(auto) Require(const P& p, const char* what) const {
        return tools::Require(p, m_sModule, what);
    }
    // The location of a procedure of the tool in an error report.
    [[nodiscard]] std::string Where(const char* procedure) const;
    // In the catch block of a click that failed: takes back the edit
    // operation the click opened, when it opened one, so that the data are as
    // before the click, and shows the error report under the procedure's name.
    void TakeBackAndReport(const char* procedure, bool bOperationOpen) const;

    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    // Set on activation, released on deactivation.
    RoadToolSession m_session;

private:
    const char* m_sModule;
    ToolFamily m_family;
};

}  // namespace tools
