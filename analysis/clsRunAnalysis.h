#pragma once
// The Run analysis command: once the flow set-up has built the ditch network,
// it has the sediment model analyse the elevation raster, writes every road
// segment's sediment production and every culvert's delivery potential and
// delivered sediment, announces the total and marks the analysis done.
// Its four steps go through the application's progress; a stop asked for
// there ends the run before the next one, its edits discarded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/framework/ICommand.h"
#include "host/map/FeatureLayer.h"
#include "host/map/InvalidArea.h"
#include "host/map/MxDocument.h"
#include "host/map/RasterLayer.h"

class clsExt;

namespace host {
class IApplication;
class Workspace;
}  // namespace host

inline constexpr const char* kRunAnalysisProgID = "Kestrune.clsRunAnalysis";
inline constexpr const char* kRunAnalysisCLSID = "{DAF3637B-0DAF-4EF1-BBF9-F14ADD8C91A0}";

class clsRunAnalysis final : public host::ICommand {
public:
    clsRunAnalysis();
    ~clsRunAnalysis() override;

    // --- host::ICommand ------------------------------------------------------
    // True when the extension object exists and the network has its topology.
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "SedimentAnalyzer"; }
    [[nodiscard]] std::string Caption() override { return "Analyze Sed"; }
    [[nodiscard]] std::string Tooltip() override { return "Run The Sediment Analysis"; }
    [[nodiscard]] std::string Message() override { return "Runs The Sediment Analysis for Culvert System"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    // The run: refuses maps in units unfit for roads and a missing model, then
    // has the model analyse the rasters and writes SEDPROD, DELPOT and SED.
    void OnClick() override;

    // Every road segment's SEDPROD from the model. Reports an error and
    // returns false; the values stored before it remain.
    [[nodiscard]] bool SetSedProd();
    // Every culvert's DELPOT from the model (unless it lies on a stream,
    // DELPOT 1) and its SED: DELPOT times the production of the segments
    // labelled with its number. A culvert not yet numbered (KTVID below 1)
    // receives no ditch and gets SED 0. Reports an error and returns false.
    [[nodiscard]] bool SetCulSed();

private:
    // The grade field's name and the chosen stream layer go to a model that
    // takes them (ISedimentModelSettings), for every face the same way.
    void HandOverSettings(const clsExt& ext);

    host::IApplication* m_pApp = nullptr;
    host::MxDocumentPtr m_pDoc;
    std::shared_ptr<clsExt> m_pExt;
    std::unique_ptr<host::InvalidArea> m_pInvalidArea;

    // Taken afresh in every run.
    host::FeatureLayerPtr m_pRoadLayer;
    host::FeatureLayerPtr m_pCulvLayer;
    host::RasterLayerPtr m_pDemLayer;
    host::Workspace* m_pEditWorkspace = nullptr;
    std::vector<int32_t> m_lRoadFieldTable;
    std::vector<int32_t> m_lCulvFieldTable;
    std::shared_ptr<ISedimentModel> m_pSedModel;
};
