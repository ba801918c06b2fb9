#include "cli/Inputs.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "cli/Support.h"
#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"
#include "host/map/BrokenLayer.h"
#include "host/map/FeatureLayer.h"
#include "host/map/RasterLayer.h"
#include "host/project/ProjectFile.h"
#include "network/Util.h"

namespace cli {

namespace {

std::string Km(double metres) { return fmt::format("{:.2f} km", metres / 1000.0); }

std::string CrsLabel(const host::SpatialReference& srs) {
    if (srs.IsEmpty()) return "no coordinate system";
    if (srs.Name.empty() || srs.Name == "unknown") {
        const char* units = srs.MapUnits == host::Units::Meters ? " in metres"
                            : srs.MapUnits == host::Units::Feet ? " in feet"
                                                                : "";
        return std::string("an unnamed coordinate system") + units;
    }
    return srs.Name;
}

// Length of the segment a-b inside the envelope (Liang-Barsky clipping).
double LengthInside(const host::Point& a, const host::Point& b, const host::Envelope& env) {
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.X - env.XMin(), env.XMax() - a.X, a.Y - env.YMin(), env.YMax() - a.Y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return 0.0;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return 0.0;
    }
    return (t1 - t0) * std::hypot(dx, dy);
}

}  // namespace

// --- inputs ----------------------------------------------------------------------

InputSource ParseSource(const std::string& text) {
    std::error_code ec;
    if (text.empty() || fs::exists(text, ec)) return {text, ""};
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

InputSet InputsFromProject(const fs::path& project, const std::array<std::string, 4>& layerNames) {
    std::error_code ec;
    if (!fs::exists(project, ec)) throw CliError(fmt::format("project: {}: no such file", project.string()));
    host::ProjectContents contents;
    try {
        contents = host::ProjectFile::Read(project.string());
    } catch (const std::exception& e) {
        throw CliError("project: " + HostMessage(e));
    }
    InputSet inputs;
    for (size_t role = 0; role < 4; ++role) {
        const std::string& name = layerNames[role];
        host::LayerPtr found;
        for (const host::LayerPtr& layer : contents.Layers) {
            if (layer && layer->Name() == name) {
                found = layer;
                break;
            }
        }
        if (!found) {
            std::string why = fmt::format("project {} has no layer \"{}\" for the {}", project.string(), name,
                                          kRoleNames[role]);
            for (const std::string& warning : contents.Warnings) {
                if (warning.find("\"" + name + "\"") != std::string::npos) why = "project: " + OneLine(warning);
            }
            throw CliError(why);
        }
        if (const auto broken = std::dynamic_pointer_cast<host::BrokenLayer>(found))
            throw CliError(fmt::format("project: the layer \"{}\" could not be opened: {}", name,
                                       OneLine(broken->Reason())));
        if (const auto feature = std::dynamic_pointer_cast<host::IFeatureLayer>(found)) {
            const host::FeatureClassPtr cls = feature->FeatureClass();
            if (cls && cls->GetWorkspace()) inputs[role] = {cls->GetWorkspace()->PathName(), cls->Name()};
        } else if (const auto raster = std::dynamic_pointer_cast<host::IRasterLayer>(found)) {
            if (raster->Raster()) inputs[role] = {raster->Raster()->PathName(), ""};
        }
        if (inputs[role].Path.empty())
            throw CliError(fmt::format("project: the layer \"{}\" has no data file", name));
    }
    return inputs;
}

namespace {

// Names go into the project file, which is UTF-8 text.
bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

// The bytes of a name that is not UTF-8, readable: \xE4 for each such byte.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80 && c >= 0x20)
            out += static_cast<char>(c);
        else
            out += fmt::format("\\x{:02X}", c);
    }
    return out;
}

// What makes a feature unusable for its role; empty when it is fine.
std::string WhatIsWrong(const host::Feature& f, Role role) {
    const host::Geometry shape = f.Shape();
    if (std::holds_alternative<std::monostate>(shape)) return "no geometry";
    const auto finite = [](const host::Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); };
    if (const auto* p = std::get_if<host::Point>(&shape)) return finite(*p) ? "" : "an infinite or undefined coordinate";
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) return "";
    if (line->IsEmpty()) return "an empty geometry";
    for (const host::Path& part : line->Parts())
        for (const host::Point& p : part)
            if (!finite(p)) return "an infinite or undefined coordinate";
    if (role != Role::Roads) return "";
    for (const host::Path& part : line->Parts())
        if (part.size() < 2) return "a line of a single vertex";
    if (!(line->Length() > 0.0)) return "a line of no length";
    return "";
}

// Every feature of the class is read; the unusable ones are named.
void CheckFeatures(const host::FeatureClassPtr& cls, Role role, const CheckedInput& in, const std::string& given) {
    std::vector<std::string> bad;
    int count = 0;
    const host::FeatureCursorPtr cursor = cls->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        const std::string why = WhatIsWrong(*f, role);
        if (why.empty()) continue;
        if (++count <= 3) bad.push_back(fmt::format("{} {} ({})", cls->OIDFieldName(), f->GetOID(), why));
    }
    if (count == 0) return;
    std::string list;
    for (const std::string& b : bad) list += (list.empty() ? "" : ", ") + b;
    if (count > 3) list += fmt::format(" and {} more", count - 3);
    throw CliError(fmt::format("{}: layer \"{}\" of {} has {} feature{} that cannot be used: {}; mend or remove "
                               "them first",
                               kRoleNames[static_cast<size_t>(role)], in.Layer, given, count, count == 1 ? "" : "s",
                               list));
}

// --in-place replaces the file: the user must be able to, and nothing else
// may hang on it (another name for the same file).
void CheckReplaceable(const fs::path& file, const std::string& what) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode)) return;
    const std::string name = file.string();
    if ((st.st_mode & S_IWUSR) == 0)
        throw CliError(fmt::format("{}: {} is read-only (mode {:04o}); --in-place would replace it: make it writable "
                                   "or run without --in-place",
                                   what, name, st.st_mode & 07777));
    if (::access(file.c_str(), W_OK) != 0)
        throw CliError(fmt::format("{}: {} cannot be written ({}); --in-place would replace it: run without "
                                   "--in-place",
                                   what, name, Errno()));
    if (st.st_nlink > 1)
        throw CliError(fmt::format("{}: {} has {} names (hard links); --in-place would give only this one the "
                                   "results: run without --in-place, or copy it first",
                                   what, name, st.st_nlink));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
            ::close(fd);
            throw CliError(fmt::format("{}: {} is marked immutable or append-only (chattr); --in-place cannot "
                                       "replace it",
                                       what, name));
        }
        ::close(fd);
    }
    const fs::path folder = file.parent_path();
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) == 0) {
        if (::access(folder.c_str(), W_OK) != 0)
            throw CliError(fmt::format("{}: the folder {} cannot be written; --in-place writes beside the inputs",
                                       what, folder.string()));
        const uid_t me = ::geteuid();
        if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me)
            throw CliError(fmt::format("{}: {} belongs to another user in a shared folder; --in-place cannot replace "
                                       "it",
                                       what, name));
    }
}

// How many cells of a DEM's voids are filled before elevations are read.
constexpr double kVoidFillCells = 10.0;

}  // namespace

CheckedInputs CheckInputs(const InputSet& inputs, const CheckOptions& options) {
    CheckedInputs out;
    std::map<std::string, host::WorkspacePtr> workspaces;
    std::array<host::SpatialReference, 4> srs;
    std::vector<host::FeatureClassPtr> classes(3);
    host::RasterPtr dem;
    std::set<std::string> mapNames;
    const host::gdal::Access access = options.InPlace ? host::gdal::Access::Update : host::gdal::Access::Reading;

    for (size_t role = 0; role < 4; ++role) {
        const char* what = kRoleNames[role];
        const InputSource& source = inputs[role];
        if (source.Path.empty()) throw CliError(fmt::format("no {} layer is given", what), 2);
        std::error_code ec;
        const fs::path path = fs::absolute(source.Path, ec).lexically_normal();
        for (const std::string& name : {path.string(), source.Layer})
            if (!IsUtf8(name))
                throw CliError(fmt::format("{}: the name {} is not UTF-8 text, which the project file needs; rename "
                                           "it",
                                           what, Printable(name)));
        if (!fs::exists(path, ec)) throw CliError(fmt::format("{}: {}: no such file", what, source.Path));
        CheckedInput& checked = out.Layers[role];
        checked.Path = path;

        if (static_cast<Role>(role) == Role::Dem) {
            if (!source.Layer.empty())
                throw CliError(fmt::format("dem: {}: a raster has no layers (\":{}\")", source.Path, source.Layer),
                               2);
            try {
                dem = host::gdal::OpenRaster(path.string());
            } catch (const std::exception& e) {
                throw CliError("dem: " + HostMessage(e));
            }
            srs[role] = dem->GetSpatialReference();
            checked.MapName = path.stem().string();
        } else {
            const std::string key = path.string();
            auto it = workspaces.find(key);
            try {
                if (it == workspaces.end()) {
                    CheckedInputs::ReadFile read;
                    for (const fs::path& part : Companions(path))
                        if (const auto id = host::files::RealFileSystem().Identify(part)) read.Parts.emplace(part, *id);
                    it = workspaces.emplace(key, host::gdal::OpenWorkspace(key, host::kDefaultXYTolerance, access))
                             .first;
                    read.Workspace = it->second;
                    out.Read[path] = std::move(read);
                }
            } catch (const std::exception& e) {
                throw CliError(std::string(what) + ": " + HostMessage(e));
            }
            std::vector<std::string> layers;
            try {
                layers = host::gdal::ListLayers(key, access);
            } catch (const std::exception& e) {
                throw CliError(std::string(what) + ": " + HostMessage(e));
            }
            std::string layer = source.Layer;
            const auto listed = [&](const std::string& name) {
                return std::find(layers.begin(), layers.end(), name) != layers.end();
            };
            std::string names;
            for (const std::string& l : layers) names += (names.empty() ? "" : ", ") + l;
            if (layer.empty()) {
                if (layers.size() == 1) {
                    layer = layers.front();
                } else if (listed(what)) {
                    layer = what;
                } else {
                    throw CliError(fmt::format("{}: {} holds several layers ({}); name one as {}:LAYER", what,
                                               source.Path, names, source.Path),
                                   2);
                }
            } else if (!listed(layer)) {
                throw CliError(fmt::format("{}: {} has no layer \"{}\" (it has: {})", what, source.Path, layer, names));
            }
            if (!IsUtf8(layer))
                throw CliError(fmt::format("{}: the layer name {} is not UTF-8 text, which the project file needs",
                                           what, Printable(layer)));
            checked.Layer = layer;
            classes[role] = it->second->OpenFeatureClass(layer);
            const host::ShapeType wanted =
                static_cast<Role>(role) == Role::Culverts ? host::ShapeType::Point : host::ShapeType::Polyline;
            const host::ShapeType type = classes[role]->GetShapeType();
            if (type != wanted) {
                const char* holds = type == host::ShapeType::Polyline     ? "lines"
                                    : type == host::ShapeType::Multipoint ? "multipoints"
                                    : type == host::ShapeType::Point      ? "points"
                                                                          : "no shapes";
                throw CliError(fmt::format("{}: layer \"{}\" of {} holds {}; the {} must be {}", what, layer,
                                           source.Path, holds, what,
                                           wanted == host::ShapeType::Point ? "points" : "lines"));
            }
            CheckFeatures(classes[role], static_cast<Role>(role), checked, source.Path);
            srs[role] = classes[role]->GetSpatialReference();
            checked.MapName = layer;
        }
        // Distinct names in the map, so that the layer wizard tells them apart.
        std::string name = checked.MapName.empty() ? what : checked.MapName;
        if (mapNames.count(name)) name = fmt::format("{} ({})", name, what);
        mapNames.insert(name);
        checked.MapName = name;
    }
    for (size_t a = 0; a < 3; ++a) {
        for (size_t b = a + 1; b < 3; ++b) {
            if (out.Layers[a].Path == out.Layers[b].Path && out.Layers[a].Layer == out.Layers[b].Layer)
                throw CliError(fmt::format("the same layer is given as {} and as {}", kRoleNames[a], kRoleNames[b]),
                               2);
        }
    }

    const host::FeatureClassPtr& roads = classes[0];
    out.RoadFeatures = roads->FeatureCount();
    if (out.RoadFeatures == 0)
        throw CliError(fmt::format("roads: layer \"{}\" of {} holds no roads", out.Layers[0].Layer, inputs[0].Path));

    // The grade field: an existing one is named by --grade-field; a new one
    // must not exist yet.
    if (!options.GradeField.empty() && roads->FindField(options.GradeField) < 0)
        throw CliError(fmt::format("roads: layer \"{}\" has no field \"{}\" for --grade-field", out.Layers[0].Layer,
                                   options.GradeField));
    const int existing = options.CreateGradeField.empty() ? -1 : roads->FindField(options.CreateGradeField);
    const auto integral = [&](int position) {
        const host::FieldType type = roads->GetFields().GetField(position).Type;
        return type == host::FieldType::Integer || type == host::FieldType::SmallInteger;
    };
    if (existing >= 0 && options.CreateGradeFieldByDefault && integral(existing))
        out.UseExistingGradeField = true;
    else if (existing >= 0)
        throw CliError(fmt::format("roads: layer \"{}\" already has a field \"{}\"; --create-grade-field makes a new "
                                   "one: give another name, or --grade-field {} to use that field",
                                   out.Layers[0].Layer, options.CreateGradeField, options.CreateGradeField),
                       2);
    // Fields of the user's that the set-up would replace.
    if (!options.ReplaceFields) {
        std::string clashes;
        const auto add = [&](const char* layer, const std::vector<std::string>& fields) {
            for (const std::string& f : fields) clashes += (clashes.empty() ? "" : ", ") + std::string(layer) + " " + f;
        };
        add("roads", Util::FieldsTheSetUpReplaces(*roads, Util::SetUpFields::Road, "road"));
        add("roads", Util::FieldsTheSetUpReplaces(*roads, Util::SetUpFields::Flow, "road"));
        add("culverts", Util::FieldsTheSetUpReplaces(*classes[2], Util::SetUpFields::Flow, "culvert"));
        if (!clashes.empty())
            throw CliError(fmt::format("the set-up replaces fields of these names, and their values would be lost: "
                                       "{}; rename them, or give --replace-fields",
                                       clashes));
    }

    // Layers an earlier run wrote. Its roads are cut at the stream crossings
    // and culverts (a new run finds no crossing there to put a culvert at);
    // its culverts hold, beside the ones it was given, those it created at
    // stream crossings and ends of ditch flow (a new run would cut the roads
    // at each again). Either way a new run builds another network and gives
    // other sediment, with nothing to tell: refused.
    const auto numbered = [](const host::FeatureClass& cls, std::initializer_list<const char*> fields) {
        for (const char* f : fields)
            if (cls.FindField(f) < 0) return 0;
        const int ktvid = cls.FindField("KTVID");
        int count = 0;
        for (const auto& [id, row] : cls.Rows())
            if (row.Values[static_cast<size_t>(ktvid)].TryToDouble().value_or(0.0) > 0.0) ++count;
        return count;
    };
    if (const int n = numbered(*roads, {"KTVID", "FROMPT", "TOPT", "PAR1", "PAR2", "PAR3", "CHILD", "CULV"}))
        throw CliError(fmt::format(
            "roads: layer \"{}\" of {} is the road layer of an earlier run ({} of its {} segments carry that run's "
            "numbers in KTVID and links in FROMPT, TOPT, PAR1 to PAR3 and CHILD): that run cut them at the stream "
            "crossings and culverts, where a new run would find no crossing to put a culvert at, and would build "
            "another network; give the road layer that run was given",
            out.Layers[0].Layer, inputs[0].Path, n, roads->Rows().size()));
    if (const int n = numbered(*classes[2], {"KTVID", "REMCD", "DELPOT", "SED"}))
        throw CliError(fmt::format(
            "culverts: layer \"{}\" of {} is the culvert layer of an earlier run ({} of its {} culverts carry "
            "that run's numbers in KTVID and its results in DELPOT and SED): besides the culverts that run was "
            "given, it holds those it created at stream crossings and ends of ditch flow, and a new run would "
            "cut the roads at each of them again; give the culvert layer that run was given",
            out.Layers[2].Layer, inputs[2].Path, n, classes[2]->Rows().size()));

    // One coordinate system for all four.
    for (size_t role = 1; role < 4; ++role) {
        const bool same = srs[0].IsEmpty() || srs[role].IsEmpty() ? srs[0].IsEmpty() == srs[role].IsEmpty()
                                                                  : host::gdal::SameCrs(srs[0], srs[role]);
        if (!same)
            throw CliError(fmt::format("the layers are in different coordinate systems: roads in {}, {} in {}; "
                                       "reproject them into one",
                                       CrsLabel(srs[0]), kRoleNames[role], CrsLabel(srs[role])));
    }
    out.CrsName = CrsLabel(srs[0]);
    // Units the analysis accepts.
    const host::Units units = srs[0].MapUnits;
    if (units == host::Units::Unknown || units == host::Units::Points || units == host::Units::NauticalMiles ||
        units == host::Units::DecimalDegrees) {
        const std::string why = units == host::Units::DecimalDegrees
                                    ? "the layers are in geographic coordinates (decimal degrees, " + out.CrsName + ")"
                                : srs[0].IsEmpty() ? "the layers have no coordinate system"
                                                   : "the layers' units (" + out.CrsName + ") do not measure roads";
        throw CliError("Map units must be set and/or in a road applicable system: " + why +
                       "; reproject them into a projected coordinate system in metres or feet (for example "
                       "ogr2ogr -t_srs EPSG:<UTM zone> and gdalwarp -t_srs EPSG:<UTM zone>)");
    }

    // The DEM must cover the roads.
    const host::Envelope cover = dem->Extent();
    double total = 0.0, inside = 0.0;
    const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
    while (const host::FeaturePtr road = cursor->NextFeature()) {
        const host::Geometry shape = road->Shape();
        const auto* line = std::get_if<host::Polyline>(&shape);
        if (!line) continue;
        for (const host::Path& part : line->Parts()) {
            for (size_t i = 1; i < part.size(); ++i) {
                total += std::hypot(part[i].X - part[i - 1].X, part[i].Y - part[i - 1].Y);
                inside += LengthInside(part[i - 1], part[i], cover);
            }
        }
    }
    // Lengths are in map units; kilometres are told in metres.
    const double metres = srs[0].MetersPerUnit > 0.0 ? srs[0].MetersPerUnit : 1.0;
    out.RoadKm = total * metres / 1000.0;
    const double outside = std::max(0.0, total - inside);
    if (outside > 1e-6 * std::max(total, 1.0)) {
        throw CliError(fmt::format("the DEM {} does not cover the roads: {} of the {} of roads ({:.1f} %) lie outside "
                                   "it",
                                   inputs[3].Path, Km(outside * metres), Km(total * metres),
                                   total > 0 ? 100.0 * outside / total : 0.0));
    }
    // ... with data: small voids are filled, and every road end must then
    // have an elevation.
    const std::vector<float>& cells = dem->Data();
    size_t withData = 0;
    for (int r = 0; r < dem->Rows(); ++r)
        for (int c = 0; c < dem->Cols(); ++c) withData += dem->IsNoData(c, r) ? 0 : 1;
    if (withData == 0)
        throw CliError(fmt::format("dem: {} holds no elevations: all its {} cells are NoData", inputs[3].Path,
                                   cells.size()));
    out.DemCellsFilled = host::gdal::FillVoids(*dem, kVoidFillCells);
    int endsWithout = 0;
    std::string first;
    const host::FeatureCursorPtr ends = roads->Search(nullptr, false);
    while (const host::FeaturePtr road = ends->NextFeature()) {
        const host::Geometry shape = road->Shape();
        const auto* line = std::get_if<host::Polyline>(&shape);
        if (!line) continue;
        for (const host::Path& part : line->Parts()) {
            for (const host::Point& end : {part.front(), part.back()}) {
                if (dem->ValueAt(end)) continue;
                if (++endsWithout == 1)
                    first = fmt::format("{} {} at {:.1f}, {:.1f}", roads->OIDFieldName(), road->GetOID(), end.X, end.Y);
            }
        }
    }
    if (endsWithout > 0)
        throw CliError(fmt::format("dem: {} road end{} on cells of {} without data, even after filling voids up to "
                                   "{} cells across (the first: {}); fill the DEM's voids (gdal_fillnodata.py) or "
                                   "clip the roads",
                                   endsWithout, endsWithout == 1 ? " lies" : "s lie", inputs[3].Path,
                                   static_cast<int>(2 * kVoidFillCells), first));
    out.Dem = dem;

    if (options.InPlace) {
        for (size_t role = 0; role < 4; ++role) {
            if (static_cast<Role>(role) == Role::Dem) continue;
            for (const fs::path& part : Companions(out.Layers[role].Path)) CheckReplaceable(part, kRoleNames[role]);
        }
    }
    return out;
}

}  // namespace cli
