#pragma once
// The Flow SetUp command: turns the road layer, once the road set-up has given
// every segment its elevations and downhill direction, into the ditch-flow
// network. One run creates the network fields, numbers the segments, cuts them
// where streams cross and where existing culverts stand, numbers the segment
// ends, asks the user about ambiguous junctions (frmChildDec), writes the
// parent/child links, breaks flow cycles, places a culvert at every end of
// ditch flow and labels every segment with the culvert its ditch reaches.
//
// The whole run is one edit session without undo on the road layer's
// workspace: SetNetworkTopology saves it; an error reaching OnClick, an error
// in the junction dialog's event, Cancel in the dialog or a stop asked for
// through the application's progress (looked at between the steps) discards it.
//
// Every step procedure is public so that a run can also be driven step by
// step (PrepareRun, then the steps in OnClick's order).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Signal.h"
#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/Progress.h"
#include "host/map/FeatureLayer.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/InvalidArea.h"
#include "host/map/MxDocument.h"

class clsExt;
class frmChildDec;

inline constexpr const char* kSetUpFlowProgID = "Kestrune.clsSetUpFlow";
inline constexpr const char* kSetUpFlowCLSID = "{A591A002-DAF4-43DB-95F3-3ABF7F50F57B}";

class clsSetUpFlow final : public host::ICommand {
public:
    // Element 0: the upstream segment's KTVID; elements 1 and on: the KTVIDs of
    // the segments starting at its to end (its candidate children).
    using DecisionGroup = std::vector<int32_t>;
    using DecisionGroups = std::vector<DecisionGroup>;

    // Distance within which an existing culvert is moved onto a road.
    static constexpr double kSnapDistance = 100.0;

    clsSetUpFlow();
    ~clsSetUpFlow() override;
    clsSetUpFlow(const clsSetUpFlow&) = delete;
    clsSetUpFlow& operator=(const clsSetUpFlow&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Flow_SetUp"; }
    [[nodiscard]] std::string Caption() override { return "Flow SetUp"; }
    [[nodiscard]] std::string Tooltip() override { return "Run The Analysis For Placing Culvert Operations"; }
    [[nodiscard]] std::string Message() override { return "Setup the Ditch Water Flow of a Road System"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;

    // --- the run -------------------------------------------------------------
    // The first steps of a run: clears HasTopology, takes the layers and the
    // road workspace (saving pending edits), creates the network fields, builds
    // the field tables and opens the run's edit session. Raises host errors.
    // False when the user chose not to let the set-up replace fields of theirs.
    bool PrepareRun();
    // Builds the road and culvert field tables from the layers' classes.
    void BuildFieldTables();
    // The steps after PrepareRun, in order, each followed by its message; the
    // last ones run now or from the junction dialog's event. Raises the
    // errors that reach OnClick.
    void RunSteps();

    // Identifiers.
    [[nodiscard]] bool SetUniqueID();
    [[nodiscard]] bool SetEndPointsID();

    // Stream crossings.
    [[nodiscard]] bool SetStreamCross();
    [[nodiscard]] host::Polyline SplitRoadAtPoint(const host::Polyline& pStream,
                                                  const host::Polyline& pSegment);
    void SplitRoadWithStream(const host::SelectionSetPtr& pStreamSel, const host::FeaturePtr& pSegment,
                             int32_t& lNextSegment, int32_t& lNextPoint, int32_t lKtvid, int32_t lTopt,
                             int32_t lFrompt);
    [[nodiscard]] bool MakeFakeBreak(const host::SelectionSetPtr& pRoadSel,
                                     const host::SelectionSetPtr& pStreamSel, int32_t& lNextPoint,
                                     int32_t lFrompt, int32_t lTopt);

    // Existing culverts. The list holds the object ids of the culverts that
    // could not be placed, or the one element -1 when every one was.
    [[nodiscard]] std::vector<int32_t> SplitRoadsAtExistingCulverts();
    // 1: placed inside a segment, which was split there; 2: placed at a
    // segment end; 0: not placed.
    [[nodiscard]] int16_t InsertExistingCulvertLocation(const host::FeaturePtr& pCulvert,
                                                        const host::FeatureClassPtr& pRoadClass,
                                                        const host::FeatureSnapAgent& pAgent,
                                                        double dSnapDistance,
                                                        const std::vector<int32_t>& pRoadTable);
    void ReportSetUpResult(bool bSuccess);

    // Topology.
    [[nodiscard]] bool CheckDownStreamConnect();
    [[nodiscard]] bool SetNetworkTopology();
    [[nodiscard]] bool SetAllParents();
    // Breaks every cycle of CHILD links at the segment of the cycle with the
    // lowest ZTO (ties: the highest KTVID), which becomes an end of ditch flow.
    [[nodiscard]] bool BreakFlowCycles();
    [[nodiscard]] std::array<int32_t, 3> FindConnected(int32_t lKtvid, const std::string& sWhere);
    [[nodiscard]] bool SetCulverts();
    [[nodiscard]] bool EvaluateRemovalOptions();

    // The junction dialog's HasFinished event.
    void m_pFrm_HasFinished(bool& cancel);

    // --- state of the run ----------------------------------------------------
    [[nodiscard]] const std::shared_ptr<frmChildDec>& JunctionDialog() const { return m_pFrm; }
    [[nodiscard]] const DecisionGroups& Groups() const { return m_pGroups; }
    [[nodiscard]] const std::vector<int32_t>& CulvertsNotAdded() const { return m_lCulvNotAdded; }
    [[nodiscard]] const std::vector<int32_t>& RoadFieldTable() const { return m_lRoadFields; }
    [[nodiscard]] const std::vector<int32_t>& CulvFieldTable() const { return m_lCulvFields; }
    // Whether the last run was stopped through the progress.
    [[nodiscard]] bool WasCancelled() const { return m_bCancelled; }

private:
    [[nodiscard]] host::FeatureClassPtr RoadClass() const;
    [[nodiscard]] host::FeatureClassPtr CulvClass() const;
    [[nodiscard]] host::FeatureClassPtr StreamClass() const;
    [[nodiscard]] int32_t RoadPos(int field) const;
    [[nodiscard]] int32_t CulvPos(int field) const;
    // Stops the run's edit session without saving, when one is open.
    void DiscardEdits() noexcept;
    // At an existing culvert on a segment end: the segments ending there get
    // CHILD -1, the segments starting there -1 in PAR1..PAR3.
    void CutFlowAtPoint(const host::FeatureClassPtr& pRoadClass, const host::Point& pPoint,
                        const std::vector<int32_t>& pRoadTable);
    void CloseJunctionDialog();
    // The next sub-step of the progress; false when the user asked to stop,
    // after the run has been ended as a cancelled one.
    [[nodiscard]] bool Continue(const char* note);

    // The run's sub-steps for the progress, and how many lie before the
    // junction decisions.
    static constexpr int kProgressSteps = 11;
    static constexpr int kProgressAtJunctions = 5;

    host::IApplication* m_pApp = nullptr;
    host::MxDocumentPtr m_pDoc;
    std::shared_ptr<clsExt> m_pExt;
    std::shared_ptr<host::InvalidArea> m_pInvalidArea;

    host::FeatureLayerPtr m_pRoadLayer;
    host::FeatureLayerPtr m_pStreamLayer;
    host::FeatureLayerPtr m_pCulvLayer;
    host::WorkspacePtr m_pEditWs;
    std::vector<int32_t> m_lRoadFields;
    std::vector<int32_t> m_lCulvFields;
    std::vector<int32_t> m_lCulvNotAdded{-1};

    // While SplitRoadsAtExistingCulverts runs: the largest road KTVID and
    // end-point identifier present, kept current as culverts split segments,
    // so that each culvert does not re-read the whole road layer.
    bool m_bCountersValid = false;
    int32_t m_lMaxKtvid = 0;
    int32_t m_lMaxPoint = 0;

    DecisionGroups m_pGroups;
    std::shared_ptr<frmChildDec> m_pFrm;
    host::ScopedConnection m_frmConnection;
    std::unique_ptr<host::ProgressStep> m_pProgress;
    bool m_bCancelled = false;
};
