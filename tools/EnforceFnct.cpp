#include "tools/EnforceFnct.h"

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/data/QueryFilter.h"
#include "network/Util.h"

namespace EnforceFnct {

namespace detail {

constexpr const char* kSource = "EnforceFnct";

host::FeatureClass& Require(const host::FeatureClassPtr& pClass) {
    if (!pClass) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class is not set");
    return *pClass;
}

// The feature's line; an empty line when it has no shape.
host::Polyline LineOf(const host::Feature& feature) {
    const host::Geometry shape = feature.Shape();
    if (const auto* line = std::get_if<host::Polyline>(&shape)) return *line;
    if (host::IsEmpty(shape)) return {};
    host::Raise(host::err::WrongGeometryType, kSource, "The road's shape is not a line");
}

// Makes p the end (atEnd) or the start of the piece, dropping the vertex it
// replaces when that vertex is the very same point.
host::Polyline WithJoint(const host::Polyline& piece, const host::Point& p, bool atEnd) {
    std::vector<host::Path> parts = piece.Parts();
    if (parts.empty()) return piece;
    if (atEnd) {
        host::Path& path = parts.back();
        path.back() = p;
        if (path.size() > 2 && path[path.size() - 2] == p) path.pop_back();
    } else {
        host::Path& path = parts.front();
        path.front() = p;
        if (path.size() > 2 && path[1] == p) path.erase(path.begin());
    }
    return host::Polyline(std::move(parts));
}

// A new feature of the class with the source's attributes and the given line.
void CreatePiece(host::FeatureClass& cls, const host::FeaturePtr& pSource,
                        const host::Polyline& pLine) {
    const host::FeaturePtr piece = cls.CreateFeature();
    Util::CopyAttributes(pSource, piece);
    piece->SetShape(pLine);
    piece->Store();
}

}  // namespace detail

void SimplifyPaths(const host::FeatureClassPtr& pRoadClass) {
    try {
        host::FeatureClass& cls = detail::Require(pRoadClass);
        const host::FeatureCursorPtr cursor = cls.Search(nullptr, false);
        while (const host::FeaturePtr feature = cursor->NextFeature()) {
            const host::Polyline line = detail::LineOf(*feature);
            const int parts = line.PartCount();
            if (parts <= 1) continue;
            for (int i = 0; i < parts; ++i) {
                host::Polyline single;
                single.AddPart(line.PartPath(i));
                detail::CreatePiece(cls, feature, single);
            }
            feature->Delete();
        }
    } catch (...) {
        ErrorHandling::ShowPlain("error in SimplifyPaths ");
    }
}

void ForceEndConnectivity(const host::FeatureClassPtr& pRoadClass) {
    try {
        host::FeatureClass& cls = detail::Require(pRoadClass);
        host::SpatialFilter filter;
        filter.Relation = host::SpatialRel::Within;

        // Every end point first: a segment that an earlier end cuts is
        // replaced by new features, and its own ends must cut all the same.
        std::vector<host::Point> ends;
        {
            const host::FeatureCursorPtr cursor = cls.Search(nullptr, false);
            while (const host::FeaturePtr feature = cursor->NextFeature()) {
                const host::Polyline line = detail::LineOf(*feature);
                if (line.IsEmpty()) continue;
                ends.push_back(line.FromPoint());
                ends.push_back(line.ToPoint());
            }
        }

        for (const host::Point& end : ends) {
            filter.FilterGeometry = end;
            const host::FeatureCursorPtr found = cls.Search(&filter, false);
            SplitSeachAtpoint(found, host::Point{end.X, end.Y}, pRoadClass);
        }
    } catch (...) {
        ErrorHandling::ShowPlain("error in ForceEndConnectivity ");
    }
}

void SplitSeachAtpoint(const host::FeatureCursorPtr& pCursor, const host::Point& pPoint,
                              const host::FeatureClassPtr& pRoadClass) {
    try {
        host::FeatureClass& cls = detail::Require(pRoadClass);
        if (!pCursor)
            host::Raise(host::err::ObjectNotSet, detail::kSource, "The search of segments is not set");
        const double tolerance = cls.XYTolerance();
        while (const host::FeaturePtr segment = pCursor->NextFeature()) {
            const host::Polyline line = detail::LineOf(*segment);
            std::array<host::Polyline, 2> parts;
            Util::SplitCurveAtPoint(line, pPoint, parts);
            // The point lies on the line: the pieces meet exactly at it.
            if (line.QueryPointAndDistance(pPoint).distanceFrom <= tolerance) {
                parts[0] = detail::WithJoint(parts[0], pPoint, true);
                parts[1] = detail::WithJoint(parts[1], pPoint, false);
            }
            if (!parts[0].IsEmpty()) detail::CreatePiece(cls, segment, parts[0]);
            if (!parts[1].IsEmpty()) detail::CreatePiece(cls, segment, parts[1]);
            segment->Delete();
        }
    } catch (...) {
        ErrorHandling::ShowPlain("error in SplitSeachAtpoint ");
    }
}

}  // namespace EnforceFnct
