#include "setup/clsSetUpFlow.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/data/QueryFilter.h"
#include "host/framework/Application.h"
#include "host/framework/Progress.h"
#include "host/framework/WindowSystem.h"
#include "host/geometry/Relations.h"
#include "network/ConnectFnct.h"
#include "network/Util.h"
#include "setup/frmChildDec.h"

namespace {

constexpr const char* kModule = "clsSetUpFlow";
constexpr const char* kSource = "clsSetUpFlow";

std::string Where(std::string_view procedure) { return ErrorHandling::Location(procedure, kModule); }

std::string TrueFalse(bool value) { return value ? "True" : "False"; }

std::string Clause(const char* field, int32_t value) {
    return std::string(field) + " = " + std::to_string(value);
}

host::Polyline LineOf(const host::Geometry& shape) {
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The road or stream shape is not a line");
    return *line;
}

host::Point PointOf(const host::Geometry& shape) {
    const auto* point = std::get_if<host::Point>(&shape);
    if (!point) host::Raise(host::err::WrongGeometryType, kSource, "The culvert shape is not a point");
    return *point;
}

template <class T>
T& Require(const std::shared_ptr<T>& p, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, kSource, std::string("Object variable not set: ") + what);
    return *p;
}

// Two positions within the tolerance are one place (the rule the host's
// relations and the end point merge use).
bool SamePlace(const host::Point& a, const host::Point& b, double tol) {
    return host::Intersects(host::Geometry(a), host::Geometry(b), tol);
}

int32_t ReadLong(const host::Feature& f, int32_t position) { return f.GetValue(position).ToInt32(); }

void WriteLong(host::Feature& f, int32_t position, int32_t value) {
    f.PutValue(position, host::Value(value));
}

}  // namespace

clsSetUpFlow::clsSetUpFlow() = default;

clsSetUpFlow::~clsSetUpFlow() = default;

// --- host::ICommand ----------------------------------------------------------

bool clsSetUpFlow::Enabled() {
    try {
        if (!m_pExt) return false;
        return m_pExt->IsSetUp() && !m_pExt->HasTopology();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void clsSetUpFlow::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
        m_pDoc = hook ? hook->Document() : nullptr;
        host::ScreenDisplayPtr display;
        if (m_pDoc && m_pDoc->ActiveView()) display = m_pDoc->ActiveView()->ScreenDisplay();
        m_pInvalidArea = std::make_shared<host::InvalidArea>(display);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

void clsSetUpFlow::OnClick() {
    try {
        m_bCancelled = false;
        m_pProgress = std::make_unique<host::ProgressStep>(host::ProgressOf(m_pApp), Caption(), kProgressSteps);
        if (!m_pProgress->Next("network fields")) {  // nothing done yet
            m_bCancelled = true;
            return m_pProgress.reset();
        }
        if (!PrepareRun()) {  // the user keeps the fields
            m_pProgress.reset();
            return;
        }
        RunSteps();
        m_pProgress.reset();
    } catch (...) {
        m_pProgress.reset();
        DiscardEdits();
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

void clsSetUpFlow::RunSteps() {
    if (!Continue("unique ids")) return;
    const bool ids = SetUniqueID();
    host::MsgBox("set unique ids " + TrueFalse(ids));

    if (!Continue("stream crossings")) return;
    const bool streams = SetStreamCross();
    if (m_pInvalidArea) m_pInvalidArea->Invalidate(host::kAllScreenCaches);
    host::MsgBox("set up stream intersections" + TrueFalse(streams));

    if (!Continue("existing culverts")) return;
    m_lCulvNotAdded = SplitRoadsAtExistingCulverts();
    host::MsgBox("set up existing culverts");

    if (!Continue("end point ids")) return;
    const bool ends = SetEndPointsID();
    host::MsgBox("set end points id " + TrueFalse(ends));

    if (!Continue("junctions")) return;
    if (CheckDownStreamConnect()) {
        const bool done = SetNetworkTopology();
        if (!m_bCancelled) ReportSetUpResult(done);
    }
    // Otherwise the junction dialog is open; the run goes on from its event,
    // and the user, not the progress, has the word meanwhile.
}

bool clsSetUpFlow::Continue(const char* note) {
    if (!m_pProgress || m_pProgress->Next(note)) return true;
    // Stopped by the user: the run ends as when the junction dialog is cancelled.
    m_bCancelled = true;
    m_pProgress.reset();
    DiscardEdits();
    if (m_pDoc && m_pDoc->ActiveView()) {
        m_pDoc->ActiveView()->PartialRefresh(host::ViewPhase::Geography | host::ViewPhase::Graphics, nullptr,
                                             nullptr);
    }
    return false;
}

bool clsSetUpFlow::PrepareRun() {
    Require(m_pExt, "extension");
    CloseJunctionDialog();
    m_pExt->SetHasTopology(false);

    m_pRoadLayer = m_pExt->RoadLayer();
    m_pStreamLayer = m_pExt->StreamLayer();
    m_pCulvLayer = m_pExt->CulvLayer();
    const host::FeatureClassPtr roads = RoadClass();
    if (!Util::ConfirmReplacingFields(
            {{m_pRoadLayer->Name(), Util::FieldsTheSetUpReplaces(*roads, Util::SetUpFields::Flow, "road")},
             {m_pCulvLayer->Name(), Util::FieldsTheSetUpReplaces(*CulvClass(), Util::SetUpFields::Flow, "culvert")}}))
        return false;
    host::Workspace* ws = roads->GetWorkspace();
    if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road layer's data has no workspace to edit");
    m_pEditWs = ws->shared_from_this();
    if (m_pEditWs->IsBeingEdited()) m_pEditWs->StopEditing(true);

    const bool created = Util::CreateNetworkFields(roads, CulvClass());
    BuildFieldTables();
    host::MsgBox("created fields " + TrueFalse(created));

    if (!m_pEditWs->IsBeingEdited()) m_pEditWs->StartEditing(false);
    return true;
}

void clsSetUpFlow::BuildFieldTables() {
    m_lRoadFields = Util::GetFieldIndexTable(RoadClass(), "road");
    m_lCulvFields = Util::GetFieldIndexTable(CulvClass(), "culvert");
}

// --- helpers -------------------------------------------------------------------

namespace {
host::FeatureClassPtr ClassOf(const host::FeatureLayerPtr& layer, const char* what) {
    if (!layer || !layer->FeatureClass()) {
        host::Raise(host::err::ObjectNotSet, kSource, std::string("Object variable not set: ") + what);
    }
    return layer->FeatureClass();
}
}  // namespace

host::FeatureClassPtr clsSetUpFlow::RoadClass() const { return ClassOf(m_pRoadLayer, "road layer"); }

host::FeatureClassPtr clsSetUpFlow::CulvClass() const { return ClassOf(m_pCulvLayer, "culvert layer"); }

host::FeatureClassPtr clsSetUpFlow::StreamClass() const { return ClassOf(m_pStreamLayer, "stream layer"); }

int32_t clsSetUpFlow::RoadPos(int field) const {
    if (field < 0 || static_cast<size_t>(field) >= m_lRoadFields.size()) {
        host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
    }
    return m_lRoadFields[static_cast<size_t>(field)];
}

int32_t clsSetUpFlow::CulvPos(int field) const {
    if (field < 0 || static_cast<size_t>(field) >= m_lCulvFields.size()) {
        host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
    }
    return m_lCulvFields[static_cast<size_t>(field)];
}

void clsSetUpFlow::DiscardEdits() noexcept {
    try {
        if (m_pEditWs && m_pEditWs->IsBeingEdited()) m_pEditWs->StopEditing(false);
    } catch (...) {
        // The report that follows is about the first error.
    }
}

void clsSetUpFlow::CloseJunctionDialog() {
    m_frmConnection.disconnect();
    if (m_pFrm) m_pFrm->Hide();
}

// --- identifiers -----------------------------------------------------------------

bool clsSetUpFlow::SetUniqueID() {
    try {
        const host::FeatureCursorPtr cursor = RoadClass()->Search(nullptr, false);
        host::FeaturePtr segment = cursor->NextFeature();
        const int32_t ktvid = RoadPos(Util::RoadKTVID);
        if (ktvid < 0) {
            host::MsgBox("Required Field not found !", host::MsgButtons::OK, host::MsgIcon::Critical);
            return false;
        }
        int32_t number = 0;
        while (segment) {
            WriteLong(*segment, ktvid, ++number);
            segment->Store();
            segment = cursor->NextFeature();
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetUniqueID "));
        return false;
    }
}

bool clsSetUpFlow::SetEndPointsID() {
    try {
        const host::FeatureClassPtr roads = RoadClass();
        const int32_t frompt = RoadPos(Util::RoadFROMPT);
        const int32_t topt = RoadPos(Util::RoadTOPT);
        const double tol = roads->XYTolerance();

        host::Multipoint ends;
        {
            std::vector<host::Point> points;
            points.reserve(2 * static_cast<size_t>(roads->FeatureCount()));
            const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
            while (const host::FeaturePtr segment = cursor->NextFeature()) {
                const host::Polyline& line = LineOf(segment->Shape());
                points.push_back(line.FromPoint());
                points.push_back(line.ToPoint());
            }
            ends = host::Multipoint(std::move(points));
        }
        if (!ends.IsKnownSimple()) ends.Simplify(tol);

        const int32_t base = Util::GetMaxOfTwoFields(roads, frompt, topt);
        // The to end of a closed segment (its from point is its to point) gets
        // an identifier of its own, after those of the distinct points: its
        // ditch runs round and ends where it began.
        int32_t nextOwn = base + ends.PointCount();

        host::SpatialFilter filter;
        filter.Relation = host::SpatialRel::Touches;
        for (int32_t k = 0; k < ends.PointCount(); ++k) {
            const host::Point& p = ends.GetPoint(k);
            const int32_t id = base + k + 1;
            filter.FilterGeometry = p;
            const host::FeatureCursorPtr found = roads->Search(&filter, false);
            while (const host::FeaturePtr segment = found->NextFeature()) {
                const host::Polyline& line = LineOf(segment->Shape());
                if (SamePlace(line.FromPoint(), p, tol)) {
                    bool changed = false;
                    if (ReadLong(*segment, frompt) == 0) {
                        WriteLong(*segment, frompt, id);
                        changed = true;
                    }
                    if (SamePlace(line.ToPoint(), p, tol) && ReadLong(*segment, topt) == 0) {
                        WriteLong(*segment, topt, ++nextOwn);
                        changed = true;
                    }
                    if (changed) segment->Store();
                } else if (ReadLong(*segment, topt) == 0) {
                    WriteLong(*segment, topt, id);
                    segment->Store();
                }
            }
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetEndPointsID "));
        return false;
    }
}

// --- stream crossings ------------------------------------------------------------

bool clsSetUpFlow::SetStreamCross() {
    try {
        const host::FeatureClassPtr roads = RoadClass();
        const int32_t ktvid = RoadPos(Util::RoadKTVID);
        const int32_t frompt = RoadPos(Util::RoadFROMPT);
        const int32_t topt = RoadPos(Util::RoadTOPT);

        int32_t nextPoint = Util::GetMaxOfTwoFields(roads, frompt, topt);
        int32_t nextSegment = Util::GetMaxFieldValue(roads, ktvid);
        if (nextSegment == Util::kNoFeatures) {
            host::MsgBox("no roads are present");
            return false;
        }

        host::SpatialFilter filter;
        filter.Relation = host::SpatialRel::Intersects;
        filter.GeometryField = roads->ShapeFieldName();
        Require(m_pStreamLayer, "stream layer").ClearSelection();
        const host::SelectionSetPtr streamSel = m_pStreamLayer->FeatureSelection();

        const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
        while (const host::FeaturePtr segment = cursor->NextFeature()) {
            filter.FilterGeometry = segment->Shape();
            const host::FeatureCursorPtr streams = m_pStreamLayer->Search(&filter, true);
            while (const host::FeaturePtr stream = streams->NextFeature()) {
                streamSel->Add(stream->GetOID());
                segment->SetShape(SplitRoadAtPoint(LineOf(stream->Shape()), LineOf(segment->Shape())));
            }
            SplitRoadWithStream(streamSel, segment, nextSegment, nextPoint, ktvid, topt, frompt);
            segment->Delete();
            m_pStreamLayer->ClearSelection();
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetStreamCross "));
        return false;
    }
}

host::Polyline clsSetUpFlow::SplitRoadAtPoint(const host::Polyline& pStream, const host::Polyline& pSegment) {
    try {
        const double tol = m_pRoadLayer && m_pRoadLayer->FeatureClass()
                               ? m_pRoadLayer->FeatureClass()->XYTolerance()
                               : host::kDefaultXYTolerance;
        std::vector<host::Polyline> parts;
        Util::BreakPolyIntoPolySegments(pSegment, parts);
        host::Polyline result;
        for (const host::Polyline& part : parts) {
            const std::optional<host::CutResult> cut = host::Cut(part, pStream, tol);
            if (!cut || cut->left.IsEmpty() || cut->right.IsEmpty() || cut->left.Length() <= 0.0 ||
                cut->right.Length() <= 0.0) {
                result.AddParts(part);
            } else {
                result.AddParts(cut->left);
                result.AddParts(cut->right);
            }
        }
        return result;
    } catch (...) {
        ErrorHandling::PassUp(Where("SplitRoadAtPoint "));
    }
}

void clsSetUpFlow::SplitRoadWithStream(const host::SelectionSetPtr& pStreamSel,
                                       const host::FeaturePtr& pSegment, int32_t& lNextSegment,
                                       int32_t& lNextPoint, int32_t lKtvid, int32_t lTopt, int32_t lFrompt) {
    try {
        const host::FeatureClassPtr roads = RoadClass();
        m_pRoadLayer->ClearSelection();
        const host::SelectionSetPtr roadSel = m_pRoadLayer->FeatureSelection();
        std::vector<host::Polyline> parts;
        Util::BreakPolyIntoPolySegments(LineOf(Require(pSegment, "segment").Shape()), parts);
        for (const host::Polyline& part : parts) {
            const host::FeaturePtr piece = roads->CreateFeature();
            Util::CopyAttributes(pSegment, piece);
            piece->SetShape(part);
            WriteLong(*piece, lKtvid, ++lNextSegment);
            piece->Store();
            roadSel->Add(piece->GetOID());
            if (m_pInvalidArea) m_pInvalidArea->Add(*piece);
        }
        (void)MakeFakeBreak(roadSel, pStreamSel, lNextPoint, lFrompt, lTopt);
    } catch (...) {
        ErrorHandling::Report(Where("SplitRoadWithStream "));
    }
}

bool clsSetUpFlow::MakeFakeBreak(const host::SelectionSetPtr& pRoadSel,
                                 const host::SelectionSetPtr& pStreamSel, int32_t& lNextPoint,
                                 int32_t lFrompt, int32_t lTopt) {
    try {
        const double tol = Require(pRoadSel, "road selection").Class()->XYTolerance();
        const host::FeatureCursorPtr streams = Require(pStreamSel, "stream selection").Search(nullptr);
        while (const host::FeaturePtr stream = streams->NextFeature()) {
            const host::Polyline streamLine = LineOf(stream->Shape());
            // The pieces touching the stream line. The selection holds the few
            // pieces of one segment: each is tested against the stream directly
            // (a search of the class by a long stream's extent would visit
            // every road near the stream first).
            const host::FeatureCursorPtr pieces = pRoadSel->Search(nullptr);
            while (const host::FeaturePtr piece = pieces->NextFeature()) {
                const host::Polyline line = LineOf(piece->Shape());
                if (!host::Touches(host::Geometry(streamLine), host::Geometry(line), tol)) continue;
                if (host::PointOnLine(line.FromPoint(), streamLine, tol)) {
                    WriteLong(*piece, lFrompt, ++lNextPoint);
                    piece->Store();
                }
                if (host::PointOnLine(line.ToPoint(), streamLine, tol)) {
                    WriteLong(*piece, lTopt, ++lNextPoint);
                    piece->Store();
                }
            }
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("MakeFakeBreak "));
        return false;
    }
}

// --- existing culverts -------------------------------------------------------------

std::vector<int32_t> clsSetUpFlow::SplitRoadsAtExistingCulverts() {
    try {
        std::vector<int32_t> notAdded;
        const host::FeatureClassPtr roads = RoadClass();
        const host::FeatureClassPtr culverts = CulvClass();
        const host::FeatureSnapAgent agent = Util::CreateFeatureSnapAgent(roads);
        const int32_t remcd = CulvPos(Util::CulvREMCD);

        m_lMaxKtvid = std::max(Util::GetMaxFieldValue(roads, RoadPos(Util::RoadKTVID)), 0);
        m_lMaxPoint = Util::GetMaxOfTwoFields(roads, RoadPos(Util::RoadFROMPT), RoadPos(Util::RoadTOPT));
        m_bCountersValid = true;

        const host::FeatureCursorPtr cursor = culverts->Search(nullptr, false);
        while (const host::FeaturePtr culvert = cursor->NextFeature()) {
            const int16_t code =
                InsertExistingCulvertLocation(culvert, roads, agent, kSnapDistance, m_lRoadFields);
            if (code > 0) {
                culvert->PutValue(remcd, host::Value(static_cast<int32_t>(code)));
                culvert->Store();
            } else {
                notAdded.push_back(static_cast<int32_t>(culvert->GetOID()));
            }
        }
        m_bCountersValid = false;
        if (notAdded.empty()) notAdded.push_back(-1);
        return notAdded;
    } catch (...) {
        m_bCountersValid = false;
        ErrorHandling::PassUp(Where("SplitRoadsAtExistingCulverts "));
    }
}

int16_t clsSetUpFlow::InsertExistingCulvertLocation(const host::FeaturePtr& pCulvert,
                                                    const host::FeatureClassPtr& pRoadClass,
                                                    const host::FeatureSnapAgent& pAgent,
                                                    double dSnapDistance,
                                                    const std::vector<int32_t>& pRoadTable) {
    try {
        const auto pos = [&pRoadTable](int field) {
            if (field < 0 || static_cast<size_t>(field) >= pRoadTable.size()) {
                host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
            }
            return pRoadTable[static_cast<size_t>(field)];
        };
        Util::SnapPointFeature(pCulvert, pAgent, dSnapDistance);
        host::Point point = PointOf(pCulvert->Shape());

        const host::FeaturePtr road = Util::FindFeatureAtGeometry(pRoadClass, point);
        if (!road) return 0;

        std::array<host::Polyline, 2> parts;
        const host::Polyline line = LineOf(road->Shape());
        Util::SplitCurveAtPoint(line, point, parts);
        if (parts[0].IsEmpty() || parts[1].IsEmpty()) return 0;

        // A culvert within the XY tolerance of a segment end stands at that
        // end: splitting there would leave a piece shorter than the tolerance.
        // It is moved exactly onto the end, where the later steps look for it.
        const double tol = Require(pRoadClass, "road class").XYTolerance();
        std::optional<host::Point> end;
        if (SamePlace(point, line.FromPoint(), tol) || parts[0].Length() <= tol) {
            end = line.FromPoint();
        } else if (SamePlace(point, line.ToPoint(), tol) || parts[1].Length() <= tol) {
            end = line.ToPoint();
        }

        if (!end) {
            // Inside the segment: the downstream part becomes a new segment
            // whose ditch starts at the culvert.
            const host::FeaturePtr lower = Require(pRoadClass, "road class").CreateFeature();
            Util::CopyAttributes(road, lower);
            road->SetShape(parts[0]);
            lower->SetShape(parts[1]);

            int32_t maxKtvid = 0;
            int32_t maxPoint = 0;
            if (m_bCountersValid) {
                maxKtvid = m_lMaxKtvid;
                maxPoint = m_lMaxPoint;
            } else {
                maxKtvid = std::max(Util::GetMaxFieldValue(pRoadClass, pos(Util::RoadKTVID)), 0);
                maxPoint = Util::GetMaxOfTwoFields(pRoadClass, pos(Util::RoadFROMPT), pos(Util::RoadTOPT));
            }
            const int32_t newKtvid = maxKtvid + 1;
            const int32_t id = maxPoint + 1;
            WriteLong(*lower, pos(Util::RoadKTVID), newKtvid);
            WriteLong(*road, pos(Util::RoadTOPT), id);
            WriteLong(*lower, pos(Util::RoadFROMPT), id);
            for (int par : {Util::RoadPAR1, Util::RoadPAR2, Util::RoadPAR3}) WriteLong(*lower, pos(par), -1);
            lower->Store();
            if (m_bCountersValid) {
                m_lMaxKtvid = newKtvid;
                m_lMaxPoint = id;
            }
            WriteLong(*road, pos(Util::RoadCHILD), -1);
            road->Store();
            return 1;
        }

        // At a segment end.
        if (!(*end == point)) {
            pCulvert->SetShape(*end);
            pCulvert->Store();
            point = *end;
        }
        const Util::FeatureArray near = Util::FindAllFeaturesNearPoint(pRoadClass, point, dSnapDistance);
        if (near.size() > 2) return 0;
        // The flow is cut at the culvert on every segment that meets there, not
        // only on the first one found: ending segments drain into the culvert,
        // a starting segment begins a new ditch below it.
        CutFlowAtPoint(pRoadClass, point, pRoadTable);
        return 2;
    } catch (...) {
        ErrorHandling::PassUp(Where("InsertExistingCulvertLocation "));
    }
}

void clsSetUpFlow::CutFlowAtPoint(const host::FeatureClassPtr& pRoadClass, const host::Point& pPoint,
                                  const std::vector<int32_t>& pRoadTable) {
    const int32_t child = pRoadTable.at(Util::RoadCHILD);
    const std::array<int32_t, 3> parents{pRoadTable.at(Util::RoadPAR1), pRoadTable.at(Util::RoadPAR2),
                                         pRoadTable.at(Util::RoadPAR3)};
    const double tol = pRoadClass->XYTolerance();
    host::SpatialFilter filter;
    filter.Relation = host::SpatialRel::Touches;
    filter.FilterGeometry = pPoint;
    const host::FeatureCursorPtr found = pRoadClass->Search(&filter, false);
    while (const host::FeaturePtr segment = found->NextFeature()) {
        const host::Polyline& line = LineOf(segment->Shape());
        bool changed = false;
        if (SamePlace(line.ToPoint(), pPoint, tol)) {
            WriteLong(*segment, child, -1);
            changed = true;
        }
        if (SamePlace(line.FromPoint(), pPoint, tol)) {
            for (int32_t par : parents) WriteLong(*segment, par, -1);
            changed = true;
        }
        if (changed) segment->Store();
    }
}

void clsSetUpFlow::ReportSetUpResult(bool bSuccess) {
    if (!bSuccess) {
        host::MsgBox("Network Setup Completed Unsuccessfuly!", host::MsgButtons::OK, host::MsgIcon::Critical);
        return;
    }
    std::string text = "Network Setup Completed Sucessfuly.";
    if (!m_lCulvNotAdded.empty() && m_lCulvNotAdded.front() > -1) {
        text += "\nThe following existing culverts could not be added\n";
        for (int32_t id : m_lCulvNotAdded) text += std::to_string(id) + "\n";
        text += "Try adding them manually at analysis time";
    }
    host::MsgBox(text);
}

// --- topology ------------------------------------------------------------------------

bool clsSetUpFlow::CheckDownStreamConnect() {
    try {
        DecisionGroups groups;
        const int32_t ktvid = RoadPos(Util::RoadKTVID);
        const int32_t topt = RoadPos(Util::RoadTOPT);
        const host::FeatureClassPtr roads = RoadClass();
        host::QueryFilter query;
        const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
        while (const host::FeaturePtr segment = cursor->NextFeature()) {
            query.WhereClause = Clause("FROMPT", ReadLong(*segment, topt));
            DecisionGroup group{ReadLong(*segment, ktvid)};
            const host::FeatureCursorPtr starting = roads->Search(&query, false);
            while (const host::FeaturePtr child = starting->NextFeature())
                group.push_back(ReadLong(*child, ktvid));
            if (group.size() > 2) groups.push_back(std::move(group));
        }
        m_pGroups = std::move(groups);
        if (m_pGroups.empty()) return true;

        CloseJunctionDialog();
        m_pFrm = std::make_shared<frmChildDec>();
        m_frmConnection = m_pFrm->HasFinished.connect([this](bool& cancel) { m_pFrm_HasFinished(cancel); });
        m_pFrm->Initialize(m_pGroups, m_pRoadLayer, Require(m_pDoc, "document").FocusMap());
        m_pFrm->Show(false);
        return false;
    } catch (...) {
        ErrorHandling::PassUp(Where("CheckDownStreamConnect "));
    }
}

bool clsSetUpFlow::SetNetworkTopology() {
    try {
        if (!Continue("parents")) return false;
        const bool parents = SetAllParents();
        if (m_pInvalidArea) m_pInvalidArea->Invalidate(host::kAllScreenCaches);
        host::MsgBox("Set Parents " + TrueFalse(parents));

        if (!Continue("flow cycles")) return false;
        (void)BreakFlowCycles();

        if (!Continue("culverts")) return false;
        const bool culverts = SetCulverts();
        host::MsgBox("set all culverts " + TrueFalse(culverts));

        if (!Continue("removal options")) return false;
        (void)EvaluateRemovalOptions();
        host::MsgBox("evaluated culvert removal options");

        if (!Continue("saving")) return false;
        if (m_pInvalidArea) m_pInvalidArea->Invalidate(host::kAllScreenCaches);
        Require(m_pEditWs, "road workspace").StopEditing(true);
        if (m_pProgress) m_pProgress->End();
        m_pExt->SetHasTopology(true);
        return true;
    } catch (...) {
        DiscardEdits();
        ErrorHandling::Report(Where("SetNetworkTopology "));
        return false;
    }
}

bool clsSetUpFlow::SetAllParents() {
    try {
        const int32_t ktvid = RoadPos(Util::RoadKTVID);
        const int32_t frompt = RoadPos(Util::RoadFROMPT);
        const int32_t topt = RoadPos(Util::RoadTOPT);
        const int32_t child = RoadPos(Util::RoadCHILD);
        const std::array<int32_t, 3> par{RoadPos(Util::RoadPAR1), RoadPos(Util::RoadPAR2),
                                         RoadPos(Util::RoadPAR3)};

        const host::FeatureCursorPtr cursor = RoadClass()->Search(nullptr, false);
        while (const host::FeaturePtr segment = cursor->NextFeature()) {
            const std::array<int32_t, 3> parents =
                FindConnected(ktvid, Clause("TOPT", ReadLong(*segment, frompt)));
            for (size_t k = 0; k < par.size(); ++k) {
                if (ReadLong(*segment, par[k]) != -1) WriteLong(*segment, par[k], parents[k]);
            }
            const std::array<int32_t, 3> children =
                FindConnected(ktvid, Clause("FROMPT", ReadLong(*segment, topt)));
            const int32_t single =
                ConnectFnct::GetSingleChild(std::vector<int32_t>(children.begin(), children.end()));
            if (single < -1) {
                host::MsgBox("Network Topology Error: found more than one child at segment " +
                             std::to_string(ReadLong(*segment, ktvid)));
            } else if (ReadLong(*segment, child) != -1) {
                WriteLong(*segment, child, single);
            }
            segment->Store();
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetAllParents "));
        return false;
    }
}

std::array<int32_t, 3> clsSetUpFlow::FindConnected(int32_t lKtvid, const std::string& sWhere) {
    try {
        host::QueryFilter query;
        query.WhereClause = sWhere;
        const host::FeatureCursorPtr cursor = RoadClass()->Search(&query, false);
        std::array<int32_t, 3> found{};
        for (int32_t& element : found) {
            const host::FeaturePtr segment = cursor->NextFeature();
            element = segment ? ReadLong(*segment, lKtvid) : -1;
        }
        return found;
    } catch (...) {
        ErrorHandling::PassUp(Where("FindConnected "));
    }
}

bool clsSetUpFlow::BreakFlowCycles() {
    try {
        const host::FeatureClassPtr roads = RoadClass();
        const int32_t ktvid = RoadPos(Util::RoadKTVID);
        const int32_t zto = RoadPos(Util::RoadZTO);
        const int32_t child = RoadPos(Util::RoadCHILD);
        const std::array<int32_t, 3> par{RoadPos(Util::RoadPAR1), RoadPos(Util::RoadPAR2),
                                         RoadPos(Util::RoadPAR3)};

        struct Node {
            host::OID oid;
            int32_t id;
            int32_t child;
            double zto;
            int next = -1;  // index of the child, -1 when none
        };
        std::vector<Node> nodes;
        std::unordered_map<int32_t, int> byId;
        {
            const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
            while (const host::FeaturePtr segment = cursor->NextFeature()) {
                const double z = zto >= 0 ? segment->GetValue(zto).TryToDouble().value_or(0.0) : 0.0;
                nodes.push_back({segment->GetOID(), ReadLong(*segment, ktvid), ReadLong(*segment, child), z});
                byId.emplace(nodes.back().id, static_cast<int>(nodes.size()) - 1);
            }
        }
        for (Node& n : nodes) {
            if (n.child <= 0) continue;
            const auto it = byId.find(n.child);
            if (it != byId.end()) n.next = it->second;
        }

        // Each segment has at most one child, so every cycle is found by
        // walking downstream from each segment not yet visited.
        enum : char { Unvisited, OnPath, Done };
        std::vector<char> state(nodes.size(), Unvisited);
        std::vector<int> breaks;
        std::vector<int> path;
        for (size_t start = 0; start < nodes.size(); ++start) {
            if (state[start] != Unvisited) continue;
            path.clear();
            int i = static_cast<int>(start);
            while (i >= 0 && state[static_cast<size_t>(i)] == Unvisited) {
                state[static_cast<size_t>(i)] = OnPath;
                path.push_back(i);
                i = nodes[static_cast<size_t>(i)].next;
            }
            if (i >= 0 && state[static_cast<size_t>(i)] == OnPath) {
                const auto first = std::find(path.begin(), path.end(), i);
                int lowest = *first;
                for (auto it = first; it != path.end(); ++it) {
                    const Node& n = nodes[static_cast<size_t>(*it)];
                    const Node& best = nodes[static_cast<size_t>(lowest)];
                    if (n.zto < best.zto || (n.zto == best.zto && n.id > best.id)) lowest = *it;
                }
                breaks.push_back(lowest);
            }
            for (int j : path) state[static_cast<size_t>(j)] = Done;
        }

        for (int b : breaks) {
            const Node& n = nodes[static_cast<size_t>(b)];
            const host::FeaturePtr segment = roads->GetFeature(n.oid);
            WriteLong(*segment, child, -1);
            segment->Store();
            if (m_pInvalidArea) m_pInvalidArea->Add(*segment);

            const host::FeaturePtr below = roads->GetFeature(nodes[static_cast<size_t>(n.next)].oid);
            std::vector<int32_t> kept;
            for (int32_t p : par) {
                const int32_t value = ReadLong(*below, p);
                if (value != n.id && value != -1) kept.push_back(value);
            }
            for (size_t k = 0; k < par.size(); ++k) WriteLong(*below, par[k], k < kept.size() ? kept[k] : -1);
            below->Store();
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("BreakFlowCycles "));
        return false;
    }
}

bool clsSetUpFlow::SetCulverts() {
    try {
        const host::FeatureClassPtr roads = RoadClass();
        const host::FeatureClassPtr culverts = CulvClass();
        const int32_t culvKtvid = CulvPos(Util::CulvKTVID);
        const int32_t topt = RoadPos(Util::RoadTOPT);
        const int32_t culv = RoadPos(Util::RoadCULV);
        const int32_t par1 = RoadPos(Util::RoadPAR1);
        const int32_t par2 = RoadPos(Util::RoadPAR2);
        const int32_t par3 = RoadPos(Util::RoadPAR3);

        int32_t maxCulv = Util::GetMaxFieldValue(culverts, culvKtvid);
        if (maxCulv == Util::kNoFeatures) maxCulv = 0;

        host::QueryFilter ends;
        ends.WhereClause = "CHILD = -1";
        const host::SelectionSetPtr selection = roads->Select(&ends);

        host::QueryFilter group;
        const host::FeatureCursorPtr cursor = selection->Search(nullptr);
        while (const host::FeaturePtr first = cursor->NextFeature()) {
            group.WhereClause = Clause("TOPT", ReadLong(*first, topt));
            const host::FeatureCursorPtr members = selection->Search(&group);
            host::FeaturePtr g = members->NextFeature();
            if (!g) continue;

            const host::Point outlet = LineOf(g->Shape()).ToPoint();
            host::FeaturePtr culvert = Util::FindFeatureNearPoint(culverts, outlet, 1e-9);
            int32_t number = 0;
            if (!culvert) {
                culvert = culverts->CreateFeature();
                culvert->SetShape(outlet);
                number = ++maxCulv;
                WriteLong(*culvert, culvKtvid, number);
                culvert->Store();
                if (m_pInvalidArea) m_pInvalidArea->Add(*culvert);
            } else if (ReadLong(*culvert, culvKtvid) < 1) {
                number = ++maxCulv;
                WriteLong(*culvert, culvKtvid, number);
                culvert->Store();
            } else {
                number = ReadLong(*culvert, culvKtvid);
            }

            for (host::FeaturePtr h = std::move(g); h; h = members->NextFeature()) {
                WriteLong(*h, culv, number);
                h->Store();
                ConnectFnct::SetUpstreamCulvert(number, m_pRoadLayer, h, par1, par2, par3, culv);
                selection->Remove(h->GetOID());
            }
        }
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("SetCulverts "));
        return false;
    }
}

bool clsSetUpFlow::EvaluateRemovalOptions() {
    const host::FeatureClassPtr culverts = CulvClass();
    const host::FeatureClassPtr roads = RoadClass();
    const host::FeatureClassPtr streams = StreamClass();
    const int32_t remcd = CulvPos(Util::CulvREMCD);
    const int32_t delpot = CulvPos(Util::CulvDELPOT);

    const host::FeatureCursorPtr cursor = culverts->Search(nullptr, false);
    while (const host::FeaturePtr culvert = cursor->NextFeature()) {
        const host::Point point = PointOf(culvert->Shape());
        if (Util::FindFeatureNearPoint(streams, point, 1e-9)) {
            culvert->PutValue(delpot, host::Value(1.0));
            WriteLong(*culvert, remcd, 0);
        } else {
            const Util::FeatureArray near = Util::FindAllFeaturesNearPoint(roads, point, 1e-9);
            int ending = 0;
            for (const host::FeaturePtr& segment : near) {
                if (segment && Util::IsSamePoint(LineOf(segment->Shape()).ToPoint(), point)) ++ending;
            }
            if ((near.size() == 1 && near[0] && ending == 1) || ending > 1) WriteLong(*culvert, remcd, 0);
        }
        culvert->Store();
    }
    return false;
}

// --- junction decisions ------------------------------------------------------------

void clsSetUpFlow::m_pFrm_HasFinished(bool& cancel) {
    try {
        if (cancel) {
            Require(m_pEditWs, "road workspace").StopEditing(false);
            if (m_pDoc && m_pDoc->ActiveView()) {
                m_pDoc->ActiveView()->PartialRefresh(host::ViewPhase::Geography | host::ViewPhase::Graphics,
                                                     nullptr, nullptr);
            }
            return;
        }
        // The run takes up its progress again where the dialog interrupted it.
        m_bCancelled = false;
        m_pProgress = std::make_unique<host::ProgressStep>(host::ProgressOf(m_pApp), Caption(), kProgressSteps,
                                                           kProgressAtJunctions);
        if (!Continue("junctions")) return;
        const host::FeatureClassPtr roads = RoadClass();
        const int32_t frompt = RoadPos(Util::RoadFROMPT);
        int32_t next = Util::GetMaxOfTwoFields(roads, frompt, RoadPos(Util::RoadTOPT));
        host::QueryFilter query;
        for (const DecisionGroup& group : m_pGroups) {
            host::MsgBox(std::to_string(static_cast<int32_t>(group.size()) - 1));
            for (size_t k = 1; k < group.size(); ++k) {
                query.WhereClause = Clause("KTVID", group[k]);
                const host::FeaturePtr segment = roads->Search(&query, false)->NextFeature();
                if (segment) {
                    WriteLong(*segment, frompt, ++next);
                    segment->Store();
                }
            }
        }
        const bool done = SetNetworkTopology();
        if (!m_bCancelled) ReportSetUpResult(done);
        m_pProgress.reset();
    } catch (...) {
        m_pProgress.reset();
        DiscardEdits();
        ErrorHandling::Report(Where("m_pr_HasFinished "));
    }
}
