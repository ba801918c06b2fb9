#include "host/map/LayerStyle.h"

#include <fmt/format.h>

#include <cmath>

namespace host {

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The shortest text that reads back as the same double.
std::string Exact(double v) { return fmt::format("{}", v); }
std::string Short(double v) { return fmt::format("{:.4g}", v); }

std::string Rgba(const RgbColor& c) { return fmt::format("{},{},{},255", c.Red, c.Green, c.Blue); }
std::string Hex(const RgbColor& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.Red, c.Green, c.Blue); }

// Sizes are kept in points; SLD measures in pixels (at 96 per inch).
double Pixels(double points) { return std::round(points * 96.0 / 72.0 * 100.0) / 100.0; }

constexpr const char* kOutline = "35,35,35,255";

// --- QML ------------------------------------------------------------------------

void Option(std::string& out, const std::string& indent, const std::string& name, const std::string& value) {
    out += fmt::format("{}<Option type=\"QString\" name=\"{}\" value=\"{}\"/>\n", indent, name, Escape(value));
}

void MarkerLayer(std::string& out, const std::string& indent, const std::string& shape, const RgbColor& color,
                 double size, const std::string& outline) {
    out += indent + "<layer class=\"SimpleMarker\" enabled=\"1\" locked=\"0\" pass=\"0\">\n";
    out += indent + " <Option type=\"Map\">\n";
    const std::string in = indent + "  ";
    Option(out, in, "angle", "0");
    Option(out, in, "color", Rgba(color));
    Option(out, in, "name", shape);
    Option(out, in, "outline_color", outline);
    Option(out, in, "outline_style", outline.empty() ? "no" : "solid");
    Option(out, in, "outline_width", "0.4");
    Option(out, in, "outline_width_unit", "Point");
    Option(out, in, "scale_method", "diameter");
    Option(out, in, "size", Short(size));
    Option(out, in, "size_unit", "Point");
    out += indent + " </Option>\n";
    out += indent + "</layer>\n";
}

std::string Placement(double position) {
    if (position >= 0.999) return "lastvertex";
    if (position <= 0.001) return "firstvertex";
    return "centralpoint";
}

void QmlSymbol(std::string& out, const std::string& indent, const std::string& name, const Symbol& symbol) {
    const bool line = symbol.Kind == SymbolKind::Line;
    out += fmt::format("{}<symbol type=\"{}\" name=\"{}\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\">\n", indent,
                       line ? "line" : "marker", Escape(name));
    const std::string in = indent + " ";
    if (!line) {
        MarkerLayer(out, in, "circle", symbol.Color, symbol.Size, kOutline);
    } else {
        out += in + "<layer class=\"SimpleLine\" enabled=\"1\" locked=\"0\" pass=\"0\">\n";
        out += in + " <Option type=\"Map\">\n";
        Option(out, in + "  ", "capstyle", "round");
        Option(out, in + "  ", "joinstyle", "round");
        Option(out, in + "  ", "line_color", Rgba(symbol.Color));
        Option(out, in + "  ", "line_style", "solid");
        Option(out, in + "  ", "line_width", Short(symbol.Width));
        Option(out, in + "  ", "line_width_unit", "Point");
        out += in + " </Option>\n";
        out += in + "</layer>\n";
        for (size_t i = 0; i < symbol.Arrows.size(); ++i) {
            const ArrowMarker& arrow = symbol.Arrows[i];
            out += in + "<layer class=\"MarkerLine\" enabled=\"1\" locked=\"0\" pass=\"0\">\n";
            out += in + " <Option type=\"Map\">\n";
            Option(out, in + "  ", "placement", Placement(arrow.Position));
            Option(out, in + "  ", "rotate", "1");
            out += in + " </Option>\n";
            // The arrow head's tip is the marker's centre: at the last vertex it points at the line's end.
            out += fmt::format("{} <symbol type=\"marker\" name=\"@{}@{}\" alpha=\"1\" clip_to_extent=\"1\" "
                               "force_rhr=\"0\">\n",
                               in, Escape(name), i + 1);
            MarkerLayer(out, in + "  ", "filled_arrowhead", arrow.Color, arrow.Size, "");
            out += in + " </symbol>\n";
            out += in + "</layer>\n";
        }
    }
    out += indent + "</symbol>\n";
}

// --- SLD ------------------------------------------------------------------------

void SldMark(std::string& out, const std::string& indent, const std::string& shape, const RgbColor& color,
             double size, bool outline) {
    out += indent + "<se:Graphic>\n";
    out += indent + " <se:Mark>\n";
    out += fmt::format("{}  <se:WellKnownName>{}</se:WellKnownName>\n", indent, shape);
    out += fmt::format("{}  <se:Fill><se:SvgParameter name=\"fill\">{}</se:SvgParameter></se:Fill>\n", indent, Hex(color));
    if (outline)
        out += fmt::format("{}  <se:Stroke><se:SvgParameter name=\"stroke\">#232323</se:SvgParameter>"
                           "<se:SvgParameter name=\"stroke-width\">0.5</se:SvgParameter></se:Stroke>\n",
                           indent);
    out += indent + " </se:Mark>\n";
    out += fmt::format("{} <se:Size>{}</se:Size>\n", indent, Pixels(size));
    out += indent + "</se:Graphic>\n";
}

std::string SldPlacement(double position) {
    if (position >= 0.999) return "lastPoint";
    if (position <= 0.001) return "firstPoint";
    return "centralPoint";
}

void SldSymbolizers(std::string& out, const std::string& indent, const Symbol& symbol) {
    if (symbol.Kind == SymbolKind::Marker) {
        out += indent + "<se:PointSymbolizer>\n";
        SldMark(out, indent + " ", "circle", symbol.Color, symbol.Size, true);
        out += indent + "</se:PointSymbolizer>\n";
        return;
    }
    out += indent + "<se:LineSymbolizer>\n";
    out += indent + " <se:Stroke>\n";
    out += fmt::format("{}  <se:SvgParameter name=\"stroke\">{}</se:SvgParameter>\n", indent, Hex(symbol.Color));
    out += fmt::format("{}  <se:SvgParameter name=\"stroke-width\">{}</se:SvgParameter>\n", indent,
                       Pixels(symbol.Width));
    out += fmt::format("{}  <se:SvgParameter name=\"stroke-linejoin\">round</se:SvgParameter>\n", indent);
    out += fmt::format("{}  <se:SvgParameter name=\"stroke-linecap\">round</se:SvgParameter>\n", indent);
    out += indent + " </se:Stroke>\n";
    out += indent + "</se:LineSymbolizer>\n";
    for (const ArrowMarker& arrow : symbol.Arrows) {
        out += indent + "<se:LineSymbolizer>\n";
        out += fmt::format("{} <se:VendorOption name=\"placement\">{}</se:VendorOption>\n", indent,
                           SldPlacement(arrow.Position));
        out += indent + " <se:Stroke>\n";
        out += indent + "  <se:GraphicStroke>\n";
        SldMark(out, indent + "   ", "filled_arrowhead", arrow.Color, arrow.Size, false);
        out += indent + "  </se:GraphicStroke>\n";
        out += indent + " </se:Stroke>\n";
        out += indent + "</se:LineSymbolizer>\n";
    }
}

void Comparison(std::string& out, const std::string& indent, const char* op, const std::string& field, double v) {
    out += fmt::format("{}<ogc:{}><ogc:PropertyName>{}</ogc:PropertyName><ogc:Literal>{}</ogc:Literal></ogc:{}>\n",
                       indent, op, Escape(field), Exact(v), op);
}

}  // namespace

std::string QmlDocument(const LayerStyle& style) {
    std::string out = "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n";
    out += "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">\n";
    const Symbol& first = style.Ranges.empty() ? style.Single : style.Ranges.front().Symbol;
    if (style.Ranges.empty()) {
        out += " <renderer-v2 type=\"singleSymbol\" symbollevels=\"0\" enableorderby=\"0\" forceraster=\"0\" "
               "referencescale=\"-1\">\n";
        out += "  <symbols>\n";
        QmlSymbol(out, "   ", "0", style.Single);
        out += "  </symbols>\n";
    } else {
        out += fmt::format(" <renderer-v2 type=\"graduatedSymbol\" attr=\"{}\" graduatedMethod=\"GraduatedColor\" "
                           "symbollevels=\"0\" enableorderby=\"0\" forceraster=\"0\" referencescale=\"-1\">\n",
                           Escape(style.Field));
        out += "  <ranges>\n";
        for (size_t i = 0; i < style.Ranges.size(); ++i) {
            const StyleRange& r = style.Ranges[i];
            out += fmt::format("   <range lower=\"{}\" upper=\"{}\" symbol=\"{}\" label=\"{}\" render=\"true\"/>\n",
                               Exact(r.Lower), Exact(r.Upper), i, Escape(r.Label));
        }
        out += "  </ranges>\n";
        out += "  <symbols>\n";
        for (size_t i = 0; i < style.Ranges.size(); ++i) QmlSymbol(out, "   ", std::to_string(i), style.Ranges[i].Symbol);
        out += "  </symbols>\n";
        out += "  <source-symbol>\n";
        QmlSymbol(out, "   ", "0", style.Ranges.back().Symbol);
        out += "  </source-symbol>\n";
        if (style.Method) {
            out += fmt::format("  <classificationMethod id=\"{}\">\n",
                               *style.Method == ClassMethod::NaturalBreaks ? "Jenks" : "Quantile");
            out += "   <symmetricMode enabled=\"0\" symmetrypoint=\"0\" astride=\"0\"/>\n";
            out += "   <labelFormat format=\"%1 - %2\" labelprecision=\"3\" trimtrailingzeroes=\"0\"/>\n";
            out += "   <parameters><Option/></parameters>\n";
            out += "   <extraInformation/>\n";
            out += "  </classificationMethod>\n";
        }
    }
    out += "  <rotation/>\n  <sizescale/>\n";
    out += " </renderer-v2>\n";
    out += fmt::format(" <layerGeometryType>{}</layerGeometryType>\n", first.Kind == SymbolKind::Line ? 1 : 0);
    out += "</qgis>\n";
    return out;
}

std::string SldDocument(const LayerStyle& style) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<StyledLayerDescriptor xmlns=\"http://www.opengis.net/sld\" version=\"1.1.0\" "
           "xmlns:se=\"http://www.opengis.net/se\" xmlns:ogc=\"http://www.opengis.net/ogc\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.opengis.net/sld "
           "http://schemas.opengis.net/sld/1.1.0/StyledLayerDescriptor.xsd\">\n";
    out += " <NamedLayer>\n";
    out += fmt::format("  <se:Name>{}</se:Name>\n", Escape(style.LayerName));
    out += "  <UserStyle>\n";
    out += fmt::format("   <se:Name>{}</se:Name>\n", Escape(style.LayerName));
    out += "   <se:FeatureTypeStyle>\n";
    if (style.Ranges.empty()) {
        out += "    <se:Rule>\n     <se:Name>Single symbol</se:Name>\n";
        SldSymbolizers(out, "     ", style.Single);
        out += "    </se:Rule>\n";
    }
    for (size_t i = 0; i < style.Ranges.size(); ++i) {
        const StyleRange& r = style.Ranges[i];
        out += "    <se:Rule>\n";
        out += fmt::format("     <se:Name>{}</se:Name>\n", Escape(r.Label));
        out += fmt::format("     <se:Description><se:Title>{}</se:Title></se:Description>\n", Escape(r.Label));
        out += "     <ogc:Filter>\n      <ogc:And>\n";
        Comparison(out, "       ", i == 0 ? "PropertyIsGreaterThanOrEqualTo" : "PropertyIsGreaterThan", style.Field,
                   r.Lower);
        Comparison(out, "       ", "PropertyIsLessThanOrEqualTo", style.Field, r.Upper);
        out += "      </ogc:And>\n     </ogc:Filter>\n";
        SldSymbolizers(out, "     ", r.Symbol);
        out += "    </se:Rule>\n";
    }
    out += "   </se:FeatureTypeStyle>\n  </UserStyle>\n </NamedLayer>\n</StyledLayerDescriptor>\n";
    return out;
}

}  // namespace host
