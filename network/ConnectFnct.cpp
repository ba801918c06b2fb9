#include "network/ConnectFnct.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/data/QueryFilter.h"
#include "network/Util.h"

namespace ConnectFnct {

namespace {

constexpr const char* kSource = "ConnectFnct";

template <class T>
T& Require(const std::shared_ptr<T>& p) {
    if (!p) host::Raise(host::err::ObjectNotSet, kSource, "Object variable or With block variable not set");
    return *p;
}

std::string Clause(const std::string& field, int32_t value) { return field + " = " + std::to_string(value); }

// The first segment of the road layer whose KTVID is the identifier; null when none.
host::FeaturePtr FindSegment(const host::FeatureLayerPtr& pRoadLayer, int32_t lKtvid) {
    host::QueryFilter filter;
    filter.WhereClause = Clause("KTVID", lKtvid);
    return Require(pRoadLayer).Search(&filter)->NextFeature();
}

const host::Polyline& LineOf(const host::Geometry& shape) {
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The segment's shape is not a polyline");
    return *line;
}

}  // namespace

int32_t GetSingleChild(const std::vector<int32_t>& ids) {
    int32_t child = -1;
    int count = 0;
    for (int32_t id : ids) {
        if (id > 0) {
            child = id;
            ++count;
        }
    }
    if (count == 0) return -1;
    if (count == 1) return child;
    return -100;
}

void LinkUpperToLower(const UpperLower& pUpperLower, int32_t lPar1, int32_t lPar2, int32_t lPar3,
                      int32_t lChild, int32_t lKtvid) {
    if (pUpperLower.empty()) host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
    const host::FeaturePtr& lower = pUpperLower.back();
    if (!lower) return;

    const size_t upperCount = pUpperLower.size() - 1;
    const host::Value lowerId = lower->GetValue(lKtvid).ToInt32();
    for (size_t i = 0; i < upperCount; ++i) {
        host::Feature& upper = Require(pUpperLower[i]);
        upper.PutValue(lChild, lowerId);
        upper.Store();
    }
    const std::array<int32_t, 3> parents{lPar1, lPar2, lPar3};
    for (size_t i = 0; i < std::min<size_t>(upperCount, parents.size()); ++i) {
        lower->PutValue(parents[i], pUpperLower[i]->GetValue(lKtvid).ToInt32());
        lower->Store();
    }
}

void SetUpstreamCulvert(int32_t lCulvert, const host::FeatureLayerPtr& pRoadLayer,
                        const host::FeaturePtr& pSegment, int32_t lPar1, int32_t lPar2, int32_t lPar3,
                        int32_t lCulv) {
    // One frame per segment on the current path: its parents, read when it is
    // entered, and the next one to follow. Following the frames in this order
    // visits the network depth first, PAR1's branch before PAR2's before PAR3's,
    // without recursion (a road chain may be thousands of segments long).
    struct Frame {
        std::array<int32_t, 3> parents;
        size_t next = 0;
    };
    const auto enter = [&](const host::Feature& segment) {
        return Frame{{segment.GetValue(lPar1).ToInt32(), segment.GetValue(lPar2).ToInt32(),
                      segment.GetValue(lPar3).ToInt32()}};
    };

    const host::Feature& start = Require(pSegment);
    std::unordered_set<host::OID> visited{start.GetOID()};
    std::vector<Frame> stack{enter(start)};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.parents.size()) {
            stack.pop_back();
            continue;
        }
        const int32_t parentId = top.parents[top.next++];
        if (parentId <= 0) continue;

        const host::FeaturePtr parent = FindSegment(pRoadLayer, parentId);
        if (!parent) {
            host::Raise(host::err::ObjectNotSet, kSource,
                        "No segment has the parent identifier " + std::to_string(parentId));
        }
        // A segment met again in this walk (on a cycle of parent links) has
        // been labelled already, and so has everything above it.
        if (!visited.insert(parent->GetOID()).second) continue;
        parent->PutValue(lCulv, lCulvert);
        parent->Store();
        stack.push_back(enter(*parent));  // may move the frames: top is not used again
    }
}

void ReplaceParent(const host::FeatureLayerPtr& pRoadLayer, int32_t lChildId, int32_t lOldId, int32_t lNewId,
                   int32_t lPar1, int32_t lPar2, int32_t lPar3) {
    const host::FeaturePtr child = FindSegment(pRoadLayer, lChildId);
    if (!child) return;
    for (int32_t position : {lPar1, lPar2, lPar3}) {
        if (child->GetValue(position).ToInt32() == lOldId) {
            child->PutValue(position, lNewId);
            child->Store();
            return;
        }
    }
}

bool HasParent(const host::FeaturePtr& pSegment, int32_t lPar1, int32_t lPar2, int32_t lPar3) {
    const host::Feature& segment = Require(pSegment);
    for (int32_t position : {lPar1, lPar2, lPar3}) {
        if (segment.GetValue(position).ToInt32() != -1) return true;
    }
    return false;
}

void CutParents(const host::FeaturePtr& pSegment, const host::FeatureLayerPtr& pRoadLayer, int32_t lPar1,
                int32_t lPar2, int32_t lPar3, int32_t lChild) {
    host::Feature& segment = Require(pSegment);
    for (int32_t position : {lPar1, lPar2, lPar3}) {
        const int32_t parentId = segment.GetValue(position).ToInt32();
        if (parentId == -1) continue;
        if (const host::FeaturePtr parent = FindSegment(pRoadLayer, parentId)) {
            parent->PutValue(lChild, -1);
            parent->Store();
        }
    }
    for (int32_t position : {lPar1, lPar2, lPar3}) segment.PutValue(position, -1);
    segment.Store();
}

UpperLower IdentifyUpperLower(const host::FeatureLayerPtr& pRoadLayer, const host::Point& pPoint,
                              int32_t lTopt) {
    try {
        host::FeatureClass& roads = Require(Require(pRoadLayer).FeatureClass());
        host::SpatialFilter touching;
        touching.FilterGeometry = pPoint;
        touching.Relation = host::SpatialRel::Touches;
        const host::SelectionSetPtr selection = roads.Select(&touching);

        UpperLower found;
        const host::FeatureCursorPtr cursor = selection->Search(nullptr);
        while (host::FeaturePtr f = cursor->NextFeature()) found.push_back(std::move(f));
        if (found.empty()) host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
        if (found.size() == 1) return found;

        UpperLower result;
        for (const host::FeaturePtr& f : found) {
            if (Util::IsSamePoint(LineOf(f->Shape()).ToPoint(), pPoint)) result.push_back(f);
        }
        if (result.empty()) host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");

        host::QueryFilter starting;
        starting.WhereClause = Clause("FROMPT", result.front()->GetValue(lTopt).ToInt32());
        result.push_back(selection->Search(&starting)->NextFeature());
        return result;
    } catch (...) {
        ErrorHandling::ShowPlain("error in identify upper/lower ");
        return {};
    }
}

double SumUpSed(const host::FeatureClassPtr& pClass, int32_t lPosition, const std::string& sGroupField,
                int32_t lCulvert) {
    try {
        host::QueryFilter filter;
        filter.WhereClause = Clause(sGroupField, lCulvert);
        const host::FeatureCursorPtr cursor = Require(pClass).Search(&filter);
        double sum = 0.0;
        while (const host::FeaturePtr f = cursor->NextFeature()) sum += f->GetValue(lPosition).ToDouble();
        return sum;
    } catch (...) {
        ErrorHandling::ShowPlain("error in SumUpSed ");
        return 0.0;
    }
}

void AddFieldValue(const host::FeaturePtr& a, const host::FeaturePtr& b, int32_t lPosition) {
    host::Feature& target = Require(a);
    const double sum = target.GetValue(lPosition).ToDouble() + Require(b).GetValue(lPosition).ToDouble();
    target.PutValue(lPosition, sum);
}

void SplitSedProd(const host::FeaturePtr& pNewPart, const host::FeaturePtr& pSource, int32_t lSedProd) {
    host::Feature& part = Require(pNewPart);
    host::Feature& source = Require(pSource);
    const double partLength = LineOf(part.Shape()).Length();
    const double sourceLength = LineOf(source.Shape()).Length();
    if (sourceLength == 0.0) host::Raise(host::err::DivisionByZero, kSource, "Division by zero");
    const double sedProd = source.GetValue(lSedProd).ToDouble();
    const double share = partLength * sedProd / sourceLength;
    part.PutValue(lSedProd, share);
    source.PutValue(lSedProd, sedProd - share);
}

}  // namespace ConnectFnct
