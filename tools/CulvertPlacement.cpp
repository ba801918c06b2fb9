#include "tools/CulvertPlacement.h"

#include <array>

#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/geometry/Relations.h"
#include "network/ConnectFnct.h"
#include "network/Util.h"

namespace CulvertPlacement {

namespace {

constexpr const char* kSource = "CulvertPlacement";

template <class T>
T& Require(const std::shared_ptr<T>& p, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, kSource, std::string(what) + " is not set");
    return *p;
}

const host::Polyline& LineOf(const host::Geometry& shape) {
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The road segment's shape is not a polyline");
    return *line;
}

host::Point PointOf(const host::Geometry& shape) {
    const auto* point = std::get_if<host::Point>(&shape);
    if (!point) host::Raise(host::err::WrongGeometryType, kSource, "The culvert's shape is not a point");
    return *point;
}

int32_t Long(const host::Feature& f, int32_t position) { return f.GetValue(position).ToInt32(); }
double Dbl(const host::Feature& f, int32_t position) { return f.GetValue(position).ToDouble(); }

host::FeaturePtr SegmentById(const Network& net, int32_t lKtvid) {
    return Util::FindFeatureByFieldValue(net.Roads, "KTVID", lKtvid);
}

void AddToInvalidArea(const Network& net, const host::Feature& f) {
    if (net.InvalidArea) net.InvalidArea->Add(f);
}
void AddToInvalidArea(const Network& net, const host::Geometry& g) {
    if (net.InvalidArea) net.InvalidArea->Add(g);
}

// The piece from the split point on starts at exactly the point where the
// piece before it ends, so that the two share their end point.
void JoinExactly(std::array<host::Polyline, 2>& parts) {
    const host::Point joint = parts[0].ToPoint();
    if (parts[1].FromPoint() == joint) return;
    std::vector<host::Path> paths = parts[1].Parts();
    paths.front().front() = joint;
    parts[1] = host::Polyline(std::move(paths));
}

// Splits S at the joint of the two parts: the downstream part becomes a new
// segment N with the next segment id and a new end-point id, taking S's child,
// culvert and its share of the production. Returns N.
host::FeaturePtr SplitSegment(const Network& net, const host::FeaturePtr& S, const std::array<host::Polyline, 2>& parts) {
    const RoadFields& r = net.Road;
    host::FeatureClass& roads = *net.Roads;

    const host::FeaturePtr N = roads.CreateFeature();
    N->SetShape(parts[1]);
    Util::CopyAttributesExcept(S, N, net.RoadTable, roads.ShapeFieldName());
    N->PutValue(r.Ktvid, Util::GetMaxFieldValue(net.Roads, r.Ktvid) + 1);
    const int32_t newPoint = Util::GetMaxOfTwoFields(net.Roads, r.Frompt, r.Topt) + 1;

    const int32_t sKtvid = Long(*S, r.Ktvid);
    const int32_t sChild = Long(*S, r.Child);
    N->PutValue(r.Child, sChild);
    N->PutValue(r.Culv, Long(*S, r.Culv));
    N->PutValue(r.Par1, sKtvid);
    N->PutValue(r.Topt, Long(*S, r.Topt));
    N->PutValue(r.Frompt, newPoint);
    // PAR2 and PAR3 of N keep a new feature's 0, which names no segment.
    ConnectFnct::SplitSedProd(N, S, r.SedProd);
    N->Store();
    AddToInvalidArea(net, *N);

    ConnectFnct::ReplaceParent(net.RoadLayer, sChild, sKtvid, Long(*N, r.Ktvid), r.Par1, r.Par2, r.Par3);

    S->SetShape(parts[0]);
    S->PutValue(r.Topt, newPoint);
    S->Store();
    AddToInvalidArea(net, *S);
    return N;
}

}  // namespace

// --- the sediment model ---------------------------------------------------------

std::shared_ptr<ISedimentModel> FindSedimentModel(const host::IApplication* pApp, const std::string& sName) {
    if (!pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
    return std::dynamic_pointer_cast<ISedimentModel>(pApp->FindExtensionByName(sName));
}

std::shared_ptr<ISedimentModel> ConnectSedimentModel(const host::IApplication* pApp, const clsExt& pExt) {
    std::shared_ptr<ISedimentModel> model = FindSedimentModel(pApp, pExt.SedModelName());
    if (!model) return nullptr;
    model->SetDistToStreamsLayer(pExt.DistToStreamsLayer());
    model->SetMaxDeliveryDistance(pExt.MaxDeliveryDistance());
    return model;
}

host::Workspace& WorkspaceOf(const host::FeatureLayerPtr& pLayer) {
    host::Workspace* ws = Require(Require(pLayer, "The road layer").FeatureClass(), "The road feature class")
                              .GetWorkspace();
    if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class has no workspace");
    return *ws;
}

// --- the network ---------------------------------------------------------------

RoadFields RoadFieldsOf(const std::vector<int32_t>& t) {
    if (t.size() != 11) host::Raise(host::err::SubscriptOutOfRange, kSource, "The road field table is not built");
    RoadFields r;
    r.Ktvid = t[Util::RoadKTVID];
    r.Frompt = t[Util::RoadFROMPT];
    r.Topt = t[Util::RoadTOPT];
    r.Par1 = t[Util::RoadPAR1];
    r.Par2 = t[Util::RoadPAR2];
    r.Par3 = t[Util::RoadPAR3];
    r.Child = t[Util::RoadCHILD];
    r.Culv = t[Util::RoadCULV];
    r.SedProd = t[Util::RoadSEDPROD];
    return r;
}

CulvFields CulvFieldsOf(const std::vector<int32_t>& t) {
    if (t.size() != 4) host::Raise(host::err::SubscriptOutOfRange, kSource, "The culvert field table is not built");
    return {t[Util::CulvKTVID], t[Util::CulvREMCD], t[Util::CulvDELPOT], t[Util::CulvSED]};
}

Network MakeNetwork(const host::FeatureLayerPtr& pRoadLayer, const host::FeatureLayerPtr& pCulvLayer,
                    host::IInvalidArea* pInvalidArea) {
    Network net;
    net.RoadLayer = pRoadLayer;
    net.Roads = Require(pRoadLayer, "The road layer").FeatureClass();
    Require(net.Roads, "The road feature class");
    net.Culverts = Require(pCulvLayer, "The culvert layer").FeatureClass();
    Require(net.Culverts, "The culvert feature class");
    net.InvalidArea = pInvalidArea;
    return net;
}

Network MakeNetwork(const host::FeatureLayerPtr& pRoadLayer, const host::FeatureLayerPtr& pCulvLayer,
                    host::IInvalidArea* pInvalidArea, const std::vector<int32_t>& lRoadTable,
                    const std::vector<int32_t>& lCulvTable) {
    Network net = MakeNetwork(pRoadLayer, pCulvLayer, pInvalidArea);
    net.RoadTable = lRoadTable;
    net.Road = RoadFieldsOf(lRoadTable);
    net.Culv = CulvFieldsOf(lCulvTable);
    return net;
}

// --- placing -------------------------------------------------------------------

const char* RefusalMessage(Placement result) {
    return result == Placement::CannotAddThere ? "debug message: can't add there"
                                               : "debug message: can't add on top of another culvert";
}

PlacementResult InsertCulvert(const Network& pNet, ISedimentModel& pModel, const host::FeaturePtr& pSegment,
                              const host::Point& pPoint) {
    const RoadFields& r = pNet.Road;
    const CulvFields& c = pNet.Culv;
    Require(pSegment, "The road segment");
    const host::FeaturePtr& segment = pSegment;

    PlacementResult result;
    result.RemovalCode = kAtSegmentEnd;
    // Without any culvert yet the numbering starts at 1.
    int32_t maxCulv = Util::GetMaxFieldValue(pNet.Culverts, c.Ktvid);
    if (maxCulv == Util::kNoFeatures) maxCulv = 0;
    result.CulvertId = maxCulv + 1;

    const host::Polyline line = LineOf(segment->Shape());
    std::array<host::Polyline, 2> parts;
    Util::SplitCurveAtPoint(line, pPoint, parts);

    // T: the segment whose from end is the culvert's place; the culvert stands
    // exactly on the segment end or on the split point. A point within the XY
    // tolerance of an end is at that end: a split there would leave a piece
    // shorter than the tolerance.
    const double tol = pNet.Roads->XYTolerance();
    const auto atEnd = [&](const host::Point& end, const host::Polyline& piece) {
        return host::Intersects(host::Geometry(pPoint), host::Geometry(end), tol) || piece.Length() <= tol;
    };
    host::FeaturePtr T;
    host::Point at;
    if (atEnd(line.FromPoint(), parts[0])) {
        if (!ConnectFnct::HasParent(segment, r.Par1, r.Par2, r.Par3)) {
            result.Result = Placement::CannotAddThere;
            return result;
        }
        T = segment;
        at = line.FromPoint();
    } else if (atEnd(line.ToPoint(), parts[1])) {
        const int32_t child = Long(*segment, r.Child);
        if (child == -1) {
            result.Result = Placement::OnTopOfCulvert;
            return result;
        }
        T = SegmentById(pNet, child);
        if (!T) {
            host::Raise(host::err::ObjectNotSet, kSource,
                        "No road segment has the child identifier " + std::to_string(child));
        }
        at = line.ToPoint();
    } else {
        result.RemovalCode = kInsideSegment;
        JoinExactly(parts);
        T = SplitSegment(pNet, segment, parts);
        at = parts[0].ToPoint();
    }

    ConnectFnct::SetUpstreamCulvert(result.CulvertId, pNet.RoadLayer, T, r.Par1, r.Par2, r.Par3, r.Culv);
    ConnectFnct::CutParents(T, pNet.RoadLayer, r.Par1, r.Par2, r.Par3, r.Child);

    const host::FeaturePtr C = pNet.Culverts->CreateFeature();
    C->SetShape(at);
    C->PutValue(c.Ktvid, result.CulvertId);
    C->PutValue(c.RemCd, static_cast<int32_t>(result.RemovalCode));
    const double delPot = pModel.GetDeliveryPotential(at);
    C->PutValue(c.DelPot, delPot);
    C->PutValue(c.Sed, ConnectFnct::SumUpSed(pNet.Roads, r.SedProd, "CULV", result.CulvertId) * delPot);
    C->Store();
    AddToInvalidArea(pNet, host::Geometry(at));

    // The culvert below has lost the ditch that now ends at the new one.
    const int32_t below = Long(*T, r.Culv);
    if (const host::FeaturePtr D = Util::FindFeatureByFieldValue(pNet.Culverts, "KTVID", below)) {
        D->PutValue(c.Sed, ConnectFnct::SumUpSed(pNet.Roads, r.SedProd, "CULV", Long(*D, c.Ktvid)) * Dbl(*D, c.DelPot));
        D->Store();
        AddToInvalidArea(pNet, *D);
    }
    result.Result = Placement::Placed;
    return result;
}

// --- removing ------------------------------------------------------------------

namespace {

// Merges the two pieces U (ending at the culvert) and L (starting there) of
// the segment the culvert split; U keeps its id and takes L's line, end point,
// child, culvert and production.
Removal MergePieces(const Network& net, const host::Point& q, const host::FeaturePtr& culvert,
                    const std::function<void(int32_t)>& recalcSed) {
    const RoadFields& r = net.Road;
    const ConnectFnct::UpperLower found = ConnectFnct::IdentifyUpperLower(net.RoadLayer, q, r.Topt);
    if (found.size() < 2) {
        host::Raise(host::err::SubscriptOutOfRange, kSource, "Fewer than two road segments meet at the culvert");
    }
    const host::FeaturePtr& U = found.front();
    const host::FeaturePtr& L = found.back();
    if (!U || !L) return Removal::Unchanged;

    const int32_t lChild = Long(*L, r.Child);
    const int32_t lCulv = Long(*L, r.Culv);
    U->PutValue(r.Child, lChild);
    U->PutValue(r.Culv, lCulv);
    ConnectFnct::SetUpstreamCulvert(lCulv, net.RoadLayer, U, r.Par1, r.Par2, r.Par3, r.Culv);
    ConnectFnct::ReplaceParent(net.RoadLayer, lChild, Long(*L, r.Ktvid), Long(*U, r.Ktvid), r.Par1, r.Par2, r.Par3);
    U->SetShape(Util::UnionAsPolyline(U->Shape(), L->Shape(), net.Roads->XYTolerance()));
    U->PutValue(r.Topt, Long(*L, r.Topt));
    ConnectFnct::AddFieldValue(U, L, r.SedProd);
    U->Store();
    AddToInvalidArea(net, *U);
    L->Delete();
    culvert->Delete();
    // Only now that L is gone does the sum over the culvert below count L's
    // production once, within U.
    recalcSed(Long(*U, r.Culv));
    return Removal::Removed;
}

// Links the segments ending at the culvert to the segment starting there and
// sends their water on to that segment's culvert.
Removal LinkPieces(const Network& net, const host::Point& q, const host::FeaturePtr& culvert,
                   const std::function<void(int32_t)>& recalcSed) {
    const RoadFields& r = net.Road;
    const ConnectFnct::UpperLower found = ConnectFnct::IdentifyUpperLower(net.RoadLayer, q, r.Topt);
    ConnectFnct::LinkUpperToLower(found, r.Par1, r.Par2, r.Par3, r.Child, r.Ktvid);
    const host::FeaturePtr& L = found.back();
    if (!L) host::Raise(host::err::ObjectNotSet, kSource, "No road segment starts at the culvert");
    const int32_t lCulv = Long(*L, r.Culv);
    ConnectFnct::SetUpstreamCulvert(lCulv, net.RoadLayer, L, r.Par1, r.Par2, r.Par3, r.Culv);
    recalcSed(lCulv);
    AddToInvalidArea(net, *culvert);
    culvert->Delete();
    return Removal::Removed;
}

}  // namespace

Removal TakeOutCulvert(const Network& pNet, const host::FeaturePtr& pCulvert,
                       const std::function<void(int32_t)>& recalcSed) {
    const host::Feature& culvert = Require(pCulvert, "The culvert");
    const host::Point q = PointOf(culvert.Shape());
    switch (Long(culvert, pNet.Culv.RemCd)) {
        case kNotRemovable:
            return Removal::Refused;
        case kInsideSegment:
            return MergePieces(pNet, q, pCulvert, recalcSed);
        case kAtSegmentEnd:
            return LinkPieces(pNet, q, pCulvert, recalcSed);
        default:
            return Removal::Unchanged;
    }
}

void RecalcCulvertSed(const Network& pNet, int32_t lCulvertId) {
    const host::FeaturePtr D = Util::FindFeatureByFieldValue(pNet.Culverts, "KTVID", lCulvertId);
    if (!D) return;
    D->PutValue(pNet.Culv.Sed,
                ConnectFnct::SumUpSed(pNet.Roads, pNet.Road.SedProd, "CULV", lCulvertId) * Dbl(*D, pNet.Culv.DelPot));
    D->Store();
    AddToInvalidArea(pNet, *D);
}

void RecalcCulvertSed(const host::FeatureLayerPtr& pRoadLayer, const host::FeatureLayerPtr& pCulvLayer,
                      host::IInvalidArea& pInvalidArea, int32_t lCulvertId, int32_t lSed, int32_t lSedProd,
                      int32_t lDelPot) {
    Network net = MakeNetwork(pRoadLayer, pCulvLayer, &pInvalidArea);
    net.Road.SedProd = lSedProd;
    net.Culv.Sed = lSed;
    net.Culv.DelPot = lDelPot;
    RecalcCulvertSed(net, lCulvertId);
}

double TotalSed(const Network& pNet) { return Util::SumField(pNet.Culverts, pNet.Culv.Sed); }

}  // namespace CulvertPlacement
