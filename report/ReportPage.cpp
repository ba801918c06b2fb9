#include "report/ReportPage.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "host/Strings.h"
#include "report/SvgChart.h"

namespace report {

namespace {

constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #222; margin: 24px auto;
       max-width: 1100px; padding: 0 16px; line-height: 1.4; }
h1 { font-size: 26px; margin-bottom: 2px; }
h2 { font-size: 19px; border-bottom: 2px solid #2e6b3a; padding-bottom: 3px; margin-top: 30px; }
h3 { font-size: 15px; margin-bottom: 6px; }
.sub { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 8px 0; font-size: 13px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; }
th { background: #eef3ee; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
table.kv th { width: 260px; }
img.map { max-width: 100%; border: 1px solid #999; }
.note { color: #555; font-size: 13px; }
.missing { background: #fff6e0; border: 1px solid #e0c070; padding: 10px; }
figure { margin: 8px 0; }
)";

std::string Cell(const std::string& text, bool number = false) {
    return fmt::format("<td{}>{}</td>", number ? " class=\"n\"" : "", Escape(text));
}

std::string Head(const std::vector<std::string>& names) {
    std::string s = "<tr>";
    for (const std::string& n : names) s += "<th>" + Escape(n) + "</th>";
    return s + "</tr>\n";
}

std::string Num(double v, int digits = 3) { return Short(v, digits); }

std::string ReachLabel(const PageData& d, size_t r) {
    const std::string& name = r < d.ReachNames.size() ? d.ReachNames[r] : std::string();
    const std::string id = std::to_string(d.Reaches.Reaches[r].Id);
    return name.empty() ? id : id + " (" + name + ")";
}

std::string Receiving(const PageData& d, size_t culvertIndex) {
    const CulvertDelivery& c = d.Reaches.Culverts[culvertIndex];
    if (c.Kind == Delivery::Reach) return ReachLabel(d, c.Reach);
    return DeliveryName(c.Kind);
}

std::string KeyValues(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string s = "<table class=\"kv\">\n";
    for (const auto& [k, v] : rows) s += "<tr><th>" + Escape(k) + "</th>" + Cell(v) + "</tr>\n";
    return s + "</table>\n";
}

std::string PlanTable(const CsvTable& table, const std::vector<std::string>& preferred, size_t maxRows) {
    std::vector<int> columns;
    for (const std::string& name : preferred)
        if (int c = table.Column(name); c >= 0) columns.push_back(c);
    if (columns.empty())
        for (size_t i = 0; i < table.Header.size(); ++i) columns.push_back(static_cast<int>(i));
    std::vector<std::string> names;
    for (int c : columns) names.push_back(table.Header[static_cast<size_t>(c)]);
    std::string s = "<table>\n" + Head(names);
    for (size_t r = 0; r < table.Rows.size() && r < maxRows; ++r) {
        s += "<tr>";
        for (int c : columns) {
            const auto& row = table.Rows[r];
            const std::string v = static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : "";
            bool number = !v.empty();
            try {
                size_t used = 0;
                (void)std::stod(v, &used);
                number = number && used == v.size();
            } catch (const std::exception&) {
                number = false;
            }
            s += Cell(number ? Num(std::stod(v)) : v, number);
        }
        s += "</tr>\n";
    }
    s += "</table>\n";
    if (table.Rows.size() > maxRows)
        s += fmt::format("<p class=\"note\">The first {} of {} rows; all of them are in the plan's CSV file.</p>\n",
                         maxRows, table.Rows.size());
    return s;
}

}  // namespace

std::string ReportPage(const PageData& d) {
    const std::string u = kUnits;
    const ReachResult& rr = d.Reaches;
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src "
         "'unsafe-inline'\">\n";
    h += "<title>" + Escape(d.Title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    h += "<h1>" + Escape(d.Title) + "</h1>\n";
    h += "<p class=\"sub\">Sediment from the road ditches to the culverts and on to the streams. Made by " +
         Escape(d.Version) + " on " + Escape(d.Generated) + ".</p>\n";

    // --- the map ---------------------------------------------------------------------
    h += "<h2 id=\"map\">Map</h2>\n";
    if (d.Map && !d.Map->Png.empty()) {
        h += fmt::format("<img class=\"map\" alt=\"The map: roads, streams graduated by the sediment they receive, "
                         "culverts by the sediment they deliver\" width=\"{}\" height=\"{}\" "
                         "src=\"data:image/png;base64,{}\">\n",
                         d.Map->Width, d.Map->Height, Base64(d.Map->Png));
        h += "<p class=\"note\">Culverts sized and coloured by the sediment they deliver (SED); stream reaches "
             "drawn wider and darker by the sediment received there and upstream (ACCSED).</p>\n";
    } else {
        h += "<p class=\"missing\">" + Escape(d.MapMissing) + "</p>\n";
    }

    // --- totals ---------------------------------------------------------------------------
    int existing = 0, created = 0, relief = 0;
    double total = 0.0;
    for (const CulvertRow& c : d.Culverts) {
        total += c.Sed;
        existing += c.Kind == CulvertKind::Existing;
        created += c.Kind == CulvertKind::Created;
        relief += c.Kind == CulvertKind::Relief;
    }
    int toReach = 0, toUnmapped = 0, none = 0;
    for (const CulvertDelivery& c : rr.Culverts) {
        toReach += c.Kind == Delivery::Reach;
        toUnmapped += c.Kind == Delivery::Unmapped;
        none += c.Kind == Delivery::NoPath;
    }
    int receiving = 0;
    double streamLength = 0.0;
    for (const ReachTotal& t : rr.Reaches) {
        receiving += t.Culverts > 0;
        streamLength += t.Length;
    }
    h += "<h2 id=\"totals\">Totals</h2>\n";
    std::vector<std::pair<std::string, std::string>> totals{
        {"Sediment delivered at the culverts (sum of SED)", Num(total) + " " + u},
        {"Sediment produced on the roads (sum of SEDPROD)", Num(d.TotalSedProd) + " " + u},
        {"Reaching the mapped streams",
         fmt::format("{} {} from {} culverts, into {} of {} reaches", Num(rr.ToReaches), u, toReach, receiving,
                     rr.Reaches.size())},
        {"Meeting a channel that is not mapped", fmt::format("{} {} from {} culverts", Num(rr.ToUnmapped), u,
                                                              toUnmapped)},
        {"Meeting no stream", fmt::format("{} {} from {} culverts", Num(rr.NoPath), u, none)},
        {"Culverts", fmt::format("{}: {} existing, {} created by the set-up, {} relief", d.Culverts.size(), existing,
                                 created, relief)},
        {"Road segments", fmt::format("{}, {} {}", d.RoadSegments, Num(d.RoadLength, 0), d.LengthUnit)},
        {"Stream reaches", fmt::format("{}, {} {}, {} outlets", rr.Reaches.size(), Num(streamLength, 0), d.LengthUnit,
                                       rr.Outlets)},
    };
    if (!d.Relief.empty()) {
        totals.push_back({"Delivered before the relief culverts", Num(d.Relief.front().TotalBefore) + " " + u});
        totals.push_back({"Delivered after the relief culverts", Num(d.Relief.back().TotalAfter) + " " + u});
    }
    h += KeyValues(totals);

    // --- culverts delivering most -------------------------------------------------------------
    h += "<h2 id=\"culverts\">Culverts delivering most</h2>\n";
    std::vector<size_t> order(d.Culverts.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const CulvertRow &x = d.Culverts[a], &y = d.Culverts[b];
        return x.Sed != y.Sed ? x.Sed > y.Sed : x.Ktvid < y.Ktvid;
    });
    h += "<table>\n" +
         Head({"KTVID", "kind", "x", "y", "DELPOT", "SED (" + u + ")", "segments", "length (" + d.LengthUnit + ")",
               "SEDPROD (" + u + ")", "receiving reach", "REMCD"});
    for (size_t i = 0; i < order.size() && i < 10; ++i) {
        const CulvertRow& c = d.Culverts[order[i]];
        h += "<tr>" + Cell(std::to_string(c.Ktvid), true) + Cell(CulvertKindName(c.Kind)) + Cell(Num(c.At.X, 1), true) +
             Cell(Num(c.At.Y, 1), true) + Cell(Num(c.DelPot), true) + Cell(Num(c.Sed), true) +
             Cell(std::to_string(c.Segments), true) + Cell(Num(c.SegmentLength, 0), true) + Cell(Num(c.SedProd), true) +
             Cell(Receiving(d, order[i])) + Cell(std::to_string(c.RemCd), true) + "</tr>\n";
    }
    h += "</table>\n<p class=\"note\">Every culvert is in culverts.csv and culverts.geojson.</p>\n";

    // --- reaches receiving most ----------------------------------------------------------------
    h += "<h2 id=\"reaches\">Reaches receiving most</h2>\n";
    std::vector<size_t> reachOrder(rr.Reaches.size());
    std::iota(reachOrder.begin(), reachOrder.end(), size_t{0});
    std::sort(reachOrder.begin(), reachOrder.end(), [&](size_t a, size_t b) {
        const ReachTotal &x = rr.Reaches[a], &y = rr.Reaches[b];
        return x.Direct != y.Direct ? x.Direct > y.Direct : x.Id < y.Id;
    });
    h += "<table>\n" + Head({"reach", "length (" + d.LengthUnit + ")", "culverts", "received (" + u + ")",
                             "with upstream (" + u + ")", "drains into"});
    int shown = 0;
    for (size_t r : reachOrder) {
        const ReachTotal& t = rr.Reaches[r];
        if (shown == 10 || t.Culverts == 0) break;
        ++shown;
        h += "<tr>" + Cell(ReachLabel(d, r)) + Cell(Num(t.Length, 0), true) + Cell(std::to_string(t.Culverts), true) +
             Cell(Num(t.Direct), true) + Cell(Num(t.Accumulated), true) +
             Cell(t.Downstream ? ReachLabel(d, *t.Downstream) : std::string("outlet")) + "</tr>\n";
    }
    h += "</table>\n";
    if (shown == 0) h += "<p class=\"note\">No culvert's flow path meets a mapped stream.</p>\n";
    h += "<p class=\"note\">Every reach is in reaches.csv and, with the stream layer's own fields, in reaches.gpkg "
         "(RECSED received, ACCSED with upstream, NCULV culverts, DOWNID the reach below).</p>\n";

    // --- histogram -------------------------------------------------------------------------
    h += "<h2 id=\"histogram\">Culvert sediment</h2>\n";
    std::vector<double> seds;
    int zero = 0;
    for (const CulvertRow& c : d.Culverts) {
        seds.push_back(c.Sed);
        zero += c.Sed <= 0.0;
    }
    const std::vector<HistogramBin> bins = MakeBins(seds);
    if (bins.empty()) {
        h += "<p class=\"note\">No culvert delivers sediment.</p>\n";
    } else {
        h += "<figure>" + HistogramSvg(bins, "SED per culvert (" + u + ")", "culverts") + "</figure>\n";
        h += fmt::format("<p class=\"note\">Culverts with sediment, by SED{}. {} culverts deliver none.</p>\n",
                         bins.back().Upper > 100.0 * bins.front().Lower ? " (bins of equal ratio)" : "",
                         zero);
    }

    // --- relief culverts ---------------------------------------------------------------------
    h += "<h2 id=\"relief\">Relief culverts</h2>\n";
    std::vector<const CulvertRow*> reliefRows;
    for (const CulvertRow& c : d.Culverts)
        if (c.Kind == CulvertKind::Relief) reliefRows.push_back(&c);
    h += "<h3>Placed</h3>\n";
    if (reliefRows.empty()) {
        h += "<p class=\"note\">No relief culvert has been placed.</p>\n";
    } else {
        h += "<table>\n" + Head({"KTVID", "x", "y", "REMCD", "DELPOT", "SED (" + u + ")", "segments"});
        for (const CulvertRow* c : reliefRows)
            h += "<tr>" + Cell(std::to_string(c->Ktvid), true) + Cell(Num(c->At.X, 1), true) +
                 Cell(Num(c->At.Y, 1), true) + Cell(std::to_string(c->RemCd), true) + Cell(Num(c->DelPot), true) +
                 Cell(Num(c->Sed), true) + Cell(std::to_string(c->Segments), true) + "</tr>\n";
        h += "</table>\n";
    }
    if (!d.Relief.empty()) {
        h += "<table>\n" + Head({"action", "culvert", "x", "y", "total before (" + u + ")", "total after (" + u + ")"});
        for (const ReliefStep& s : d.Relief)
            h += "<tr>" + Cell(s.Action) + Cell(std::to_string(s.Culvert), true) + Cell(Num(s.At.X, 1), true) +
                 Cell(Num(s.At.Y, 1), true) + Cell(Num(s.TotalBefore), true) + Cell(Num(s.TotalAfter), true) +
                 "</tr>\n";
        h += "</table>\n";
    }
    h += "<h3>Planned</h3>\n";
    if (!d.Plan) {
        h += "<p class=\"note\">No plan was given (kestrune report --plan DIR, or a plan in the same run).</p>\n";
    } else {
        h += "<p class=\"note\">From the plan in " + Escape(d.Plan->Dir.string()) + ".</p>\n";
        if (d.Plan->Suggested)
            h += PlanTable(*d.Plan->Suggested,
                           {"rank", "x", "y", "ktvid", "position", "delpot", "captured", "total_after"}, 50);
        if (!d.Plan->Curve.empty()) {
            std::vector<ChartPoint> points;
            for (const BudgetPoint& p : d.Plan->Curve) points.push_back({static_cast<double>(p.K), p.Total});
            h += "<h3>Budget curve</h3>\n<figure>" +
                 LineChartSvg(points, "relief culverts placed (k)", "total delivered (" + u + ")") + "</figure>\n";
        }
    }

    // --- spacing check ---------------------------------------------------------------------------
    h += "<h2 id=\"spacing\">Spacing check</h2>\n";
    if (!d.Plan || !d.Plan->Spacing) {
        h += "<p class=\"note\">No spacing check was given (it comes with a plan).</p>\n";
    } else {
        const CsvTable& s = *d.Plan->Spacing;
        double extra = 0.0;
        int extraColumn = -1;
        for (size_t i = 0; i < s.Header.size(); ++i) {
            if (host::ToLower(s.Header[i]).find("extra") != std::string::npos)
                extraColumn = static_cast<int>(i);
        }
        for (const auto& row : s.Rows) {
            if (extraColumn >= 0 && static_cast<size_t>(extraColumn) < row.size()) {
                try {
                    extra += std::stod(row[static_cast<size_t>(extraColumn)]);
                } catch (const std::exception&) {
                }
            }
        }
        h += fmt::format("<p>{} ditch runs longer than the guideline spacing{}.</p>\n", s.Rows.size(),
                         extraColumn >= 0 ? fmt::format(", {} extra culverts would bring them within it", Num(extra))
                                          : std::string());
        if (!s.Rows.empty()) h += PlanTable(s, {}, 10);
    }

    // --- inputs -----------------------------------------------------------------------------------
    h += "<h2 id=\"inputs\">Inputs</h2>\n" + KeyValues(d.Inputs);

    // --- method -----------------------------------------------------------------------------------
    h += "<h2 id=\"method\">How the numbers are made</h2>\n<ul class=\"note\">\n";
    h += "<li>SEDPROD is each road segment's sediment production from the sediment model; a culvert's SED is the "
         "SEDPROD of the segments whose ditch reaches it (CULV) times its delivery potential DELPOT.</li>\n";
    h += "<li>A culvert's water follows the model's distance-to-streams raster from the culvert's cell, one flow "
         "step at a time, to a cell of distance 0. That cell belongs to the stream reach nearest to it when one lies "
         "within one cell diagonal; otherwise the water meets a channel that is not in the stream layer. A culvert on "
         "a stream line delivers to that reach.</li>\n";
    h += "<li>Reaches connect where the end of one lies on another. A reach's downstream end is the end that joins "
         "the interior of another reach; otherwise its digitised end, unless the DEM has that end higher by at "
         "least 1 m and 0.5 % of its length. It drains into a reach that goes on from there, the lowest of several. "
         "Sums with upstream run down these links; a loop is opened at its lowest reach.</li>\n";
    h += "<li>Kinds of culvert: existing (in the culvert layer before the set-up), created (added by the set-up at "
         "stream crossings and ends of ditch flow), relief (placed with the culvert tools: REMCD 1 or 2, after the "
         "set-up's culverts).</li>\n";
    h += "</ul>\n</body>\n</html>\n";
    return h;
}

}  // namespace report
