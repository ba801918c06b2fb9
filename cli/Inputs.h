#pragma once
// The user's input files for `kestrune run` and `kestrune plan`: where they
// are, and the check that every one can be used before anything is written.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "cli/CliError.h"
#include "host/data/Raster.h"
#include "host/data/Workspace.h"
#include "host/gdal/FileCommit.h"

namespace cli {

namespace fs = std::filesystem;

enum class Role : int { Roads = 0, Streams = 1, Culverts = 2, Dem = 3 };
inline constexpr std::array<const char*, 4> kRoleNames{"roads", "streams", "culverts", "dem"};

// A data source as the user names it: "FILE" or "FILE:LAYER".
struct InputSource {
    std::string Path;
    std::string Layer;  // empty: the file's only layer, or the one named like the role
};
// The whole text is a path when such a file exists; otherwise the part after
// the last ':' names the layer.
[[nodiscard]] InputSource ParseSource(const std::string& text);

// The four inputs, in role order.
using InputSet = std::array<InputSource, 4>;

// The four layers of a project file, by their names in it.
[[nodiscard]] InputSet InputsFromProject(const fs::path& project, const std::array<std::string, 4>& layerNames);

struct CheckedInput {
    fs::path Path;      // absolute
    std::string Layer;  // the layer in the file (vector roles)
    std::string MapName;
};
struct CheckedInputs {
    std::array<CheckedInput, 4> Layers;
    std::string CrsName;
    int RoadFeatures = 0;
    double RoadKm = 0.0;
    host::RasterPtr Dem;     // as the run uses it: its small voids filled
    int DemCellsFilled = 0;  // cells of those voids
    bool UseExistingGradeField = false;  // the default grade field is there from an earlier run
    // The vector files as the checks read them, by path, each with the
    // identities of the file and its parts right before it was read: the run
    // takes them over for its copies instead of reading the copies again.
    struct ReadFile {
        host::WorkspacePtr Workspace;
        std::map<fs::path, host::files::FileIdentity> Parts;
    };
    std::map<fs::path, ReadFile> Read;
};
struct CheckOptions {
    // The inputs are to be replaced by their edited copies: each must be a
    // file the user may write, with no other names (hard links).
    bool InPlace = false;
    // The user agrees that the set-up replaces fields named like its own.
    bool ReplaceFields = false;
    std::string GradeField;        // an existing road field for the grades
    std::string CreateGradeField;  // a road field to create for the grades
    // CreateGradeField is the default name, not the user's: a field of that
    // name made by an earlier run (an integer field) is taken instead.
    bool CreateGradeFieldByDefault = false;
};
// Opens every input and checks that it can be used: the files exist and GDAL
// reads them, the layers are in them, roads and streams hold lines and
// culverts points, all four share one projected coordinate system and the DEM
// covers the roads with data (small voids filled). Every feature is read:
// a damaged file or a feature without a usable shape is refused, and so are
// user fields that the set-up would replace (unless ReplaceFields) and an
// existing field for CreateGradeField. Writes nothing; in copy mode it never
// opens an input for writing. CliError with one line otherwise.
[[nodiscard]] CheckedInputs CheckInputs(const InputSet& inputs, const CheckOptions& options = {});

}  // namespace cli
