#include "analysis/clsRunAnalysis.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/Progress.h"
#include "host/framework/WindowSystem.h"
#include "network/ConnectFnct.h"
#include "network/Util.h"

namespace {

constexpr const char* kModule = "clsRunAnalysis";

std::string Where(const char* procedure) { return ErrorHandling::Location(procedure, kModule); }

const char* BoolText(bool value) { return value ? "True" : "False"; }

template <class T>
T& Require(const std::shared_ptr<T>& p, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, kModule, std::string(what) + " is not set");
    return *p;
}

// Units in which road lengths and grades mean nothing.
bool IsUnfitForRoads(host::Units units) {
    switch (units) {
        case host::Units::Unknown:
        case host::Units::Points:
        case host::Units::NauticalMiles:
        case host::Units::DecimalDegrees:
            return true;
        default:
            return false;
    }
}

}  // namespace

clsRunAnalysis::clsRunAnalysis() = default;
clsRunAnalysis::~clsRunAnalysis() = default;

bool clsRunAnalysis::Enabled() {
    try {
        return m_pExt && m_pExt->HasTopology();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void clsRunAnalysis::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
        if (!hook) return;
        m_pDoc = hook->Document();
        const host::ActiveViewPtr view = Require(m_pDoc, "The document").ActiveView();
        m_pInvalidArea =
            std::make_unique<host::InvalidArea>(Require(view, "The active view").ScreenDisplay());
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

void clsRunAnalysis::OnClick() {
    try {
        clsExt& ext = Require(m_pExt, "The extension object");
        const host::MapPtr map = Require(m_pDoc, "The document").FocusMap();
        if (IsUnfitForRoads(Require(map, "The focus map").MapUnits())) {
            host::MsgBox("Map units must be set and/or in a road applicable system\nPlease check map units!");
            return;
        }

        m_pSedModel =
            std::dynamic_pointer_cast<ISedimentModel>(m_pApp->FindExtensionByName(ext.SedModelName()));
        if (!m_pSedModel) {
            host::MsgBox("No Sediment Model could be found!\nPlease check extesions.");
            return;
        }

        m_pRoadLayer = ext.RoadLayer();
        m_pCulvLayer = ext.CulvLayer();
        m_pDemLayer = ext.DemLayer();
        const host::FeatureClassPtr roads = Require(m_pRoadLayer, "The road layer").FeatureClass();
        const host::FeatureClassPtr culverts = Require(m_pCulvLayer, "The culvert layer").FeatureClass();
        m_pEditWorkspace = Require(roads, "The road feature class").GetWorkspace();
        if (!m_pEditWorkspace)
            host::Raise(host::err::ObjectNotSet, kModule, "The road layer has no workspace");
        if (m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);

        m_lRoadFieldTable = Util::GetFieldIndexTable(roads, "road");
        m_lCulvFieldTable = Util::GetFieldIndexTable(culverts, "culvert");

        HandOverSettings(ext);

        // A stop asked for through the progress ends the run between two of
        // its steps, with the edits of the run discarded and the flags as they were.
        host::ProgressStep progress(host::ProgressOf(m_pApp), Caption(), 4);
        const auto cancelled = [this] {
            if (m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(false);
        };
        if (!progress.Next("raster analysis")) return;
        if (!m_pSedModel->AnalyzeRasters(roads, Require(m_pDemLayer, "The elevation layer").Raster())) return;
        if (!progress.Next("sediment production")) return;

        ext.SetDistToStreamsLayer(m_pSedModel->GetDistToStreamsLayer());
        ext.SetMaxDeliveryDistance(m_pSedModel->GetMaxDeliveryDistance());
        host::MsgBox("Raster analysis complete");

        m_pSedModel->SetRoadAge(ext.DefaultRoadAge());
        m_pSedModel->SetRoadGrade(ext.DefaultRoadGrade());
        m_pSedModel->SetRoadSurface(ext.DefaultRoadSurface());
        m_pSedModel->SetRoadTraffic(ext.DefaultRoadTraffic());
        m_pSedModel->SetRoadWidth(ext.DefaultRoadWidth());
        m_pSedModel->SetSlopeCover(ext.DefaultSlopeCover());

        if (!m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StartEditing(false);

        const bool sedProd = SetSedProd();
        host::MsgBox(std::string("set Sediment production ") + BoolText(sedProd));
        if (!progress.Next("culvert sediment")) return cancelled();
        const bool culSed = SetCulSed();
        if (auto* settings = dynamic_cast<ISedimentModelSettings*>(m_pSedModel.get())) settings->AnalysisFinished();
        host::MsgBox(std::string("set Culvert Sediment ") + BoolText(culSed));

        if (!progress.Next("saving")) return cancelled();
        if (!m_pInvalidArea) host::Raise(host::err::ObjectNotSet, kModule, "The redraw region is not set");
        m_pInvalidArea->Invalidate(host::kAllScreenCaches);
        m_pEditWorkspace->StopEditing(true);
        progress.End();

        ext.ShowTotalSed(Util::SumField(culverts, m_lCulvFieldTable.at(Util::CulvSED)));

        ext.SetIsAnalyzed(true);
        Require(m_pDoc->ActiveView(), "The active view").Refresh();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

void clsRunAnalysis::HandOverSettings(const clsExt& ext) {
    auto* settings = dynamic_cast<ISedimentModelSettings*>(m_pSedModel.get());
    if (!settings) return;
    settings->SetGradeFieldName(ext.GradeName());
    const host::FeatureLayerPtr streams = ext.StreamLayer();
    settings->SetStreamClass(streams ? streams->FeatureClass() : nullptr);
}

bool clsRunAnalysis::SetSedProd() {
    try {
        const int32_t sedProd = m_lRoadFieldTable.at(Util::RoadSEDPROD);
        const host::FeatureCursorPtr cursor = Require(m_pRoadLayer, "The road layer").Search(nullptr, false);
        while (const host::FeaturePtr segment = cursor->NextFeature()) {
            const double value = Require(m_pSedModel, "The sediment model").GetSedimentProduction(*segment);
            segment->PutValue(sedProd, value);
            segment->Store();
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetSedProd "));
        return false;
    }
}

bool clsRunAnalysis::SetCulSed() {
    try {
        const int32_t ktvid = m_lCulvFieldTable.at(Util::CulvKTVID);
        const int32_t delPot = m_lCulvFieldTable.at(Util::CulvDELPOT);
        const int32_t sed = m_lCulvFieldTable.at(Util::CulvSED);
        const host::FeatureClassPtr roads = Require(m_pRoadLayer, "The road layer").FeatureClass();
        const int32_t sedProd = m_lRoadFieldTable.at(Util::RoadSEDPROD);

        const host::FeatureCursorPtr cursor =
            Require(m_pCulvLayer, "The culvert layer").Search(nullptr, false);
        while (const host::FeaturePtr culvert = cursor->NextFeature()) {
            const host::Geometry shape = culvert->Shape();
            const auto* point = std::get_if<host::Point>(&shape);
            if (!point)
                host::Raise(host::err::WrongGeometryType, kModule, "The culvert's shape is not a point");

            if (culvert->GetValue(delPot).ToDouble() != 1.0) {
                culvert->PutValue(delPot,
                                  Require(m_pSedModel, "The sediment model").GetDeliveryPotential(*point));
            }
            // Segments never labelled carry CULV 0: a culvert without a number
            // lies at no end of ditch flow and receives nothing.
            const int32_t number = culvert->GetValue(ktvid).ToInt32();
            const double sum = number < 1 ? 0.0 : ConnectFnct::SumUpSed(roads, sedProd, "CULV", number);
            culvert->PutValue(sed, culvert->GetValue(delPot).ToDouble() * sum);
            culvert->Store();
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetCulSed "));
        return false;
    }
}
