#pragma once
// The Road SetUp command: prepares the road layer for the ditch network. It
// asks for the grade field (frmGradeName), cleans the road lines
// (EnforceFnct: one feature per part, cuts at T-junctions), samples the DEM at
// both ends of every segment into ZFROM and ZTO, turns every segment to run
// downhill, optionally writes each segment's grade in percent, draws the road
// layer with direction arrows and marks the extension object as set up.
//
// The edits are made in one edit session without undo on the road workspace,
// saved when the run completes. An error ends the run with one call-stack
// report; an edit session the run opened is discarded first, so the road
// features stay as they were (the ZFROM and ZTO fields, created before the
// session, remain). The steps go through the application's progress; a stop
// asked for there discards the session the same way, without a report.

#include <cstdint>
#include <memory>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/framework/ICommand.h"
#include "host/map/FeatureLayer.h"
#include "host/map/ILayer.h"
#include "host/map/MouseCursor.h"
#include "host/map/RasterLayer.h"

class clsExt;

namespace host {
class IApplication;
class Workspace;
}  // namespace host

inline constexpr const char* kSetUpRoadProgID = "Kestrune.clsSetUpRoad";
inline constexpr const char* kSetUpRoadCLSID = "{6CA00E2F-4865-4E90-8A23-6F6F7B226D1A}";

class clsSetUpRoad final : public host::ICommand {
public:
    clsSetUpRoad();
    ~clsSetUpRoad() override;
    clsSetUpRoad(const clsSetUpRoad&) = delete;
    clsSetUpRoad& operator=(const clsSetUpRoad&) = delete;

    // --- host::ICommand ------------------------------------------------------
    // Started and not yet set up.
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "SetUp"; }
    [[nodiscard]] std::string Caption() override { return "Road SetUp"; }
    [[nodiscard]] std::string Tooltip() override { return "Set Up The Required Ditch Structure"; }
    [[nodiscard]] std::string Message() override { return "Set Up The Required Road/Ditch Structure"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;

    // --- the steps (each passes its errors up with its location) -------------
    // ZFROM and ZTO as new double fields (replacing fields of those names).
    [[nodiscard]] bool CreateZFields(const host::FeatureClassPtr& pRoadClass);
    // The DEM value at the from and to end of every selected segment (every
    // segment when none is selected) into ZFROM and ZTO. An end on no DEM
    // value keeps its field as it was and is counted (EndsWithoutElevation).
    [[nodiscard]] bool GetEndPointsElevation(const host::FeatureLayerPtr& pRoadLayer,
                                             const host::RasterLayerPtr& pDemLayer);
    // Reverses every segment whose from end is lower than its to end, and
    // swaps its ZFROM and ZTO.
    [[nodiscard]] bool SetFlowAlongSegments(const host::FeatureLayerPtr& pRoadLayer);
    // The grade field (GradeName) of every segment: the fall over the
    // horizontal run in whole percent, the length taken along the slope.
    bool EstimateGrade(const host::FeatureClassPtr& pRoadClass);
    // A layer drawn by a single symbol gets a line of width 1 in the symbol's
    // colour with an arrow at each line's end; other layers are left as they are.
    void DisplayWithArrows(const host::LayerPtr& pLayer);

    // The segment ends the last GetEndPointsElevation found no DEM value for.
    [[nodiscard]] int32_t EndsWithoutElevation() const { return m_lEndsWithoutElevation; }

private:
    // Stops the run's edit session without saving, when it is still open.
    void DiscardEdits() noexcept;
    // Shows the cursor on the map display, when there is one.
    void SetCursor(const host::MouseCursor& cursor) const noexcept;

    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::Workspace* m_pEditWs = nullptr;  // while the run's edit session is open
    int32_t m_lEndsWithoutElevation = 0;
};
