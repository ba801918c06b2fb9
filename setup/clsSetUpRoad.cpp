#include "setup/clsSetUpRoad.h"

#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/data/Value.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/Progress.h"
#include "host/framework/WindowSystem.h"
#include "host/map/FeatureRenderer.h"
#include "host/map/Symbol.h"
#include "network/Util.h"
#include "setup/frmGradeName.h"
#include "tools/EnforceFnct.h"

namespace {

constexpr const char* kModule = "clsSetUpRoad";

std::string Where(const char* procedure) { return ErrorHandling::Location(procedure, kModule); }

template <class T>
T& Require(const std::shared_ptr<T>& p, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, kModule, std::string(what) + " is not set");
    return *p;
}

bool IsNoData(const std::string& text) {
    static constexpr std::string_view kNoData = "nodata";
    if (text.size() != kNoData.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kNoData[i]) return false;
    }
    return true;
}

host::Polyline LineOf(const host::Feature& feature) {
    const host::Geometry shape = feature.Shape();
    if (const auto* line = std::get_if<host::Polyline>(&shape)) return *line;
    if (host::IsEmpty(shape)) return {};
    host::Raise(host::err::WrongGeometryType, kModule, "The road's shape is not a line");
}

std::string CrsName(const host::SpatialReference& srs) { return srs.Name.empty() ? "unnamed" : srs.Name; }

// The refusal when the DEM's coordinates are not the roads' (empty when both
// use the same coordinate system, or either has none).
std::string CrsMismatch(const host::ILayer& roads, const host::ILayer& dem) {
    const host::SpatialReference* roadSrs = roads.GetSpatialReference();
    const host::SpatialReference* demSrs = dem.GetSpatialReference();
    if (!roadSrs || !demSrs || roadSrs->SameAs(*demSrs)) return {};
    return "The DEM is in the coordinate system " + CrsName(*demSrs) + ", the road layer in " +
           CrsName(*roadSrs) +
           ".\nElevations cannot be read at the road ends: project the DEM into the road layer's coordinate "
           "system first.";
}

}  // namespace

clsSetUpRoad::clsSetUpRoad() = default;
clsSetUpRoad::~clsSetUpRoad() = default;

bool clsSetUpRoad::Enabled() {
    try {
        return m_pExt && m_pExt->IsStarted() && !m_pExt->IsSetUp();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void clsSetUpRoad::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

void clsSetUpRoad::OnClick() {
    try {
        if (!m_pExt) {
            host::MsgBox("invalid KTV extension");
            return;
        }
        const host::FeatureLayerPtr roadLayer = m_pExt->RoadLayer();
        const host::RasterLayerPtr demLayer = m_pExt->DemLayer();
        const host::FeatureClassPtr roads = Require(roadLayer, "The road layer").FeatureClass();
        host::Workspace* workspace = Require(roads, "The road feature class").GetWorkspace();
        if (!workspace) host::Raise(host::err::ObjectNotSet, kModule, "The road layer has no workspace");
        if (workspace->IsBeingEdited()) {
            host::MsgBox("The workspace: " + workspace->PathName() +
                         "\nis currently being edited. Stop editing first");
            return;
        }
        if (demLayer) {
            const std::string mismatch = CrsMismatch(*roadLayer, *demLayer);
            if (!mismatch.empty()) {
                host::MsgBox(mismatch);
                return;
            }
        }

        if (!Util::ConfirmReplacingFields(
                {{roadLayer->Name(), Util::FieldsTheSetUpReplaces(*roads, Util::SetUpFields::Road, "road")}}))
            return;

        frmGradeName frm;
        frm.Initialize(m_pExt);
        frm.Show(true);
        if (!frm.Accepted()) return;

        // The road set-up's sub-steps as the progress shows them; a stop
        // asked for between two of them discards the run's edits.
        host::ProgressStep progress(host::ProgressOf(m_pApp), Caption(), 6);
        const auto cancelled = [&] {
            DiscardEdits();
            SetCursor(host::MouseCursor::Default());
        };
        if (!progress.Next("elevation fields")) return;
        if (!CreateZFields(roads)) return;

        SetCursor(host::MouseCursor::Busy());
        workspace->StartEditing(false);
        m_pEditWs = workspace;

        if (!progress.Next("road lines")) return cancelled();
        EnforceFnct::SimplifyPaths(roads);
        EnforceFnct::ForceEndConnectivity(roads);
        if (!progress.Next("end point elevations")) return cancelled();
        (void)GetEndPointsElevation(roadLayer, demLayer);
        if (!progress.Next("flow direction")) return cancelled();
        (void)SetFlowAlongSegments(roadLayer);
        if (!progress.Next(frm.ComputeGrade() ? "grades" : "grades kept")) return cancelled();
        if (frm.ComputeGrade()) EstimateGrade(roads);

        if (!progress.Next("saving")) return cancelled();
        workspace->StopEditing(true);
        m_pEditWs = nullptr;
        SetCursor(host::MouseCursor::Default());
        progress.End();

        DisplayWithArrows(roadLayer);
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kModule, "The application is not set");
        Require(Require(m_pApp->Document(), "The document").ActiveView(), "The active view")
            .PartialRefresh(host::ViewPhase::Geography | host::ViewPhase::Graphics, roadLayer, nullptr);
        m_pExt->SetIsSetUp(true);

        if (m_lEndsWithoutElevation > 0) {
            const bool one = m_lEndsWithoutElevation == 1;
            host::MsgBox(
                std::to_string(m_lEndsWithoutElevation) + (one ? " segment end has" : " segment ends have") +
                " no elevation (outside the DEM or on a NoData cell).\nZFROM or ZTO was left at 0 there, "
                "and the segment turned and graded on it.");
        }
    } catch (...) {
        // Leave the road features as they were before reporting: a half-run
        // saved later would hold half-turned segments.
        const ErrorHandling::ErrorInfo error = ErrorHandling::CurrentError();
        DiscardEdits();
        SetCursor(host::MouseCursor::Default());
        ErrorHandling::HandleError(true, Where("ICommand_OnClick "), error.Number, error.Source,
                                   error.Description);
    }
}

bool clsSetUpRoad::CreateZFields(const host::FeatureClassPtr& pRoadClass) {
    try {
        host::Field field;
        field.Type = host::FieldType::Double;
        field.Name = "ZFROM";
        Util::ReplaceField(field, pRoadClass);
        field.Name = "ZTO";
        Util::ReplaceField(field, pRoadClass);
        return true;
    } catch (...) {
        ErrorHandling::PassUp(Where("CreateZFields "));
    }
}

bool clsSetUpRoad::GetEndPointsElevation(const host::FeatureLayerPtr& pRoadLayer,
                                         const host::RasterLayerPtr& pDemLayer) {
    try {
        m_lEndsWithoutElevation = 0;
        host::IFeatureLayer& layer = Require(pRoadLayer, "The road layer");
        const host::SelectionSetPtr selection = layer.FeatureSelection();
        const host::FeatureCursorPtr cursor =
            selection && selection->Count() > 0 ? selection->Search(nullptr) : layer.Search(nullptr, false);
        const host::FeatureClass& roads = Require(layer.FeatureClass(), "The road feature class");
        const int zFrom = roads.FindField("ZFROM");
        const int zTo = roads.FindField("ZTO");

        const auto sample = [&](const host::FeaturePtr& feature, const host::Point& end, int position) {
            const std::string text = Util::GetRasterValueAtPoint(pDemLayer, end);
            if (IsNoData(text)) {
                ++m_lEndsWithoutElevation;
                return;
            }
            feature->PutValue(position, host::Value(text).ToDouble());
        };
        while (const host::FeaturePtr feature = cursor->NextFeature()) {
            const host::Polyline line = LineOf(*feature);
            sample(feature, line.FromPoint(), zFrom);
            sample(feature, line.ToPoint(), zTo);
            feature->Store();
        }
        return true;
    } catch (...) {
        ErrorHandling::PassUp(Where("GetEndPointsElevation "));
    }
}

bool clsSetUpRoad::SetFlowAlongSegments(const host::FeatureLayerPtr& pRoadLayer) {
    try {
        host::IFeatureLayer& layer = Require(pRoadLayer, "The road layer");
        const host::FeatureClass& roads = Require(layer.FeatureClass(), "The road feature class");
        const int zFrom = roads.FindField("ZFROM");
        const int zTo = roads.FindField("ZTO");
        const host::FeatureCursorPtr cursor = layer.Search(nullptr, false);
        while (const host::FeaturePtr feature = cursor->NextFeature()) {
            const double from = feature->GetValue(zFrom).ToDouble();
            const double to = feature->GetValue(zTo).ToDouble();
            if (from < to) {
                host::Polyline line = LineOf(*feature);
                line.ReverseOrientation();
                feature->SetShape(std::move(line));
                feature->PutValue(zFrom, to);
                feature->PutValue(zTo, from);
                feature->Store();
            }
        }
        return true;
    } catch (...) {
        ErrorHandling::PassUp(Where("SetFlowAlongSegments "));
    }
}

bool clsSetUpRoad::EstimateGrade(const host::FeatureClassPtr& pRoadClass) {
    try {
        host::FeatureClass& roads = Require(pRoadClass, "The road feature class");
        const int zFrom = roads.FindField("ZFROM");
        const int zTo = roads.FindField("ZTO");
        const int grade = roads.FindField(Require(m_pExt, "The extension object").GradeName());
        const host::FeatureCursorPtr cursor = roads.Search(nullptr, false);
        while (const host::FeaturePtr feature = cursor->NextFeature()) {
            const double length = LineOf(*feature).Length();
            const double dz =
                std::abs(feature->GetValue(zFrom).ToDouble() - feature->GetValue(zTo).ToDouble());
            const double run = std::sqrt(std::abs(length * length - dz * dz));
            if (run == 0.0) {
                if (dz == 0.0) host::Raise(host::err::Overflow, kModule, "Overflow");
                host::Raise(host::err::DivisionByZero, kModule, "Division by zero");
            }
            const int16_t percent = host::CInt(dz * 100.0 / run);
            feature->PutValue(grade, static_cast<int32_t>(percent));
            feature->Store();
        }
        return true;
    } catch (...) {
        ErrorHandling::PassUp(Where("EstimateGrade "));
    }
}

void clsSetUpRoad::DisplayWithArrows(const host::LayerPtr& pLayer) {
    try {
        const auto layer = std::dynamic_pointer_cast<host::IFeatureLayer>(pLayer);
        if (!layer) return;
        const auto renderer = std::dynamic_pointer_cast<host::SimpleRenderer>(layer->Renderer());
        if (!renderer) return;
        const host::RgbColor color = renderer->GetSymbol().Color;
        host::Symbol symbol = host::Symbol::Line(color, 1.0);
        symbol.Arrows.push_back(host::ArrowMarker{7.0, color, 1.0});
        renderer->SetSymbol(std::move(symbol));
    } catch (...) {
        ErrorHandling::PassUp(Where("DisplayWithArrows "));
    }
}

void clsSetUpRoad::DiscardEdits() noexcept {
    host::Workspace* workspace = std::exchange(m_pEditWs, nullptr);
    try {
        if (workspace && workspace->IsBeingEdited()) workspace->StopEditing(false);
    } catch (...) {
        // Nothing more can be done: the report that follows tells the user.
    }
}

void clsSetUpRoad::SetCursor(const host::MouseCursor& cursor) const noexcept {
    try {
        if (!m_pApp || !m_pApp->Document() || !m_pApp->Document()->ActiveView()) return;
        if (const host::ScreenDisplayPtr display = m_pApp->Document()->ActiveView()->ScreenDisplay()) {
            display->SetCursor(cursor);
        }
    } catch (...) {
        // The cursor is presentation only.
    }
}
