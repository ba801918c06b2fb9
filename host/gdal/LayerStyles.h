#pragma once
// Styles kept inside a GeoPackage the way QGIS keeps a layer's styles: rows
// of the layer_styles table (QML and SLD, one of them the layer's default),
// so that a GIS opening the file draws each layer as it was meant to look.

#include <string>
#include <vector>

namespace host::gdal {

struct StoredStyle {
    std::string Layer;  // the table the style is for
    std::string Name;
    std::string Qml;
    std::string Sld;
    std::string Description;
    bool Default = false;  // read: the layer's default style
};

// Writes the styles into the GeoPackage's layer_styles table (created as QGIS
// creates it when missing), all in one transaction: nothing is written when
// one fails. A style replaces the layer's style of the same name. takeDefault:
// each becomes its layer's default and the layer's other styles stop being
// it; otherwise a style is the default only when its layer has none yet.
// FileError when the file cannot be opened, InvalidArg when it is not a
// GeoPackage, NotFound for a layer it does not hold, SaveFailed otherwise.
void WriteLayerStyles(const std::string& path, const std::vector<StoredStyle>& styles, bool takeDefault);

// The styles the file keeps, in the table's order (none without a table).
[[nodiscard]] std::vector<StoredStyle> ReadLayerStyles(const std::string& path);

}  // namespace host::gdal
