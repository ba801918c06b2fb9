#pragma once
// How a layer is drawn, written as documents that other GIS read: a QGIS
// layer style (QML) and an OGC Styled Layer Descriptor 1.1 with Symbology
// Encoding (SLD). One symbol for every feature, or classes of a numeric
// field (graduated). Lines carry their arrow markers, so the ditch flow
// direction shows wherever the style is used.

#include <optional>
#include <string>
#include <vector>

#include "host/map/ClassBreaks.h"
#include "host/map/Symbol.h"

namespace host {

struct StyleRange {
    double Lower = 0.0;
    double Upper = 0.0;
    std::string Label;
    host::Symbol Symbol;
};

struct LayerStyle {
    std::string LayerName;
    host::Symbol Single;            // every feature, when there are no ranges
    std::string Field;              // the numeric field the ranges classify
    std::vector<StyleRange> Ranges;  // ascending: the first holds Lower <= v <= Upper, the others Lower < v <= Upper
    std::optional<ClassMethod> Method;  // how the ranges were made, for a GIS that re-classifies
};

// The style as a QGIS layer style document (symbology only).
[[nodiscard]] std::string QmlDocument(const LayerStyle& style);
// The style as an SLD 1.1 document, one rule per range.
[[nodiscard]] std::string SldDocument(const LayerStyle& style);

}  // namespace host
