#pragma once
// EnforceFnct: makes the road layer fit for the ditch network, whose segments
// are linked only where their end points meet. Multipart roads become one
// feature per part, and every road whose interior holds the end of another
// road is cut there. Pieces take every editable attribute of the feature they
// come from (Util::CopyAttributes).
//
// Each procedure traps its own errors: it shows "error in <name> " followed by
// the error's description and returns; what it changed before stays changed.
// Run them inside an edit session of the road workspace.
//
// The procedures are defined inline below: the road set-up (setup library)
// runs them too, and the tools library builds on the setup library, not the
// other way round.

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/data/FeatureClass.h"
#include "host/data/QueryFilter.h"
#include "host/geometry/Geometry.h"
#include "network/Util.h"

namespace EnforceFnct {

// Replaces every feature of more than one part by one new feature per part, in
// part order, and deletes it. Single-part features are left untouched.
void SimplifyPaths(const host::FeatureClassPtr& pRoadClass);

// Cuts every segment at each end point of the other segments that lies on its
// interior (interior vertices included; within the workspace's XY tolerance).
// The end points are those of the segments present when the call starts, all
// taken before the first cut, so a segment cut early still cuts with its own
// ends. Segments that meet only at their ends, or cross without either ending
// at the crossing, are not changed.
void ForceEndConnectivity(const host::FeatureClassPtr& pRoadClass);

// Replaces every segment the cursor returns by its two pieces on either side
// of the point: each piece is a new feature, and the segment is deleted. The
// point is written into both pieces as their shared end, so that it is the
// very same coordinate as the end that caused the cut.
void SplitSeachAtpoint(const host::FeatureCursorPtr& pCursor, const host::Point& pPoint,
                       const host::FeatureClassPtr& pRoadClass);

// --- definitions ---------------------------------------------------------------

namespace detail {

inline constexpr const char* kSource = "EnforceFnct";

inline host::FeatureClass& Require(const host::FeatureClassPtr& pClass) {
    if (!pClass) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class is not set");
    return *pClass;
}

// The feature's line; an empty line when it has no shape.
inline host::Polyline LineOf(const host::Feature& feature) {
    const host::Geometry shape = feature.Shape();
    if (const auto* line = std::get_if<host::Polyline>(&shape)) return *line;
    if (host::IsEmpty(shape)) return {};
    host::Raise(host::err::WrongGeometryType, kSource, "The road's shape is not a line");
}

// Makes p the end (atEnd) or the start of the piece, dropping the vertex it
// replaces when that vertex is the very same point.
inline host::Polyline WithJoint(const host::Polyline& piece, const host::Point& p, bool atEnd) {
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
inline void CreatePiece(host::FeatureClass& cls, const host::FeaturePtr& pSource,
                        const host::Polyline& pLine) {
    const host::FeaturePtr piece = cls.CreateFeature();
    Util::CopyAttributes(pSource, piece);
    piece->SetShape(pLine);
    piece->Store();
}

}  // namespace detail

inline void SimplifyPaths(const host::FeatureClassPtr& pRoadClass) {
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

inline void ForceEndConnectivity(const host::FeatureClassPtr& pRoadClass) {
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

inline void SplitSeachAtpoint(const host::FeatureCursorPtr& pCursor, const host::Point& pPoint,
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
