// Column titles and descriptions reach a GeoPackage's gpkg_data_columns, where
// GIS software reads them, both for a new file and for fields added later.

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"

namespace host::gdal {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() : m_path(fs::temp_directory_path() / ("kestrune-datacolumns-" + std::to_string(::getpid()))) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// (table, column) -> (title, description), read back with GDAL.
std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> DataColumns(
    const std::string& path) {
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> out;
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(ds);
    if (!ds) return out;
    OGRLayer* rows = ds->ExecuteSQL("SELECT table_name, column_name, title, description FROM gpkg_data_columns",
                                    nullptr, nullptr);
    if (rows == nullptr) return out;
    for (auto& f : *rows)
        out[{f->GetFieldAsString(0), f->GetFieldAsString(1)}] = {f->GetFieldAsString(2), f->GetFieldAsString(3)};
    ds->ReleaseResultSet(rows);
    return out;
}

Field Described(const std::string& name, const std::string& title, const std::string& description) {
    Field f{name, FieldType::Double};
    f.AliasName = title;
    f.Description = description;
    return f;
}

TEST(DataColumns, TitlesAndDescriptionsOfNewAndAddedFieldsReachTheGeoPackage) {
    TempFolder dir;
    const std::string path = dir / "out.gpkg";
    auto roads = std::make_shared<FeatureClass>("it's roads", ShapeType::Polyline);
    roads->SetSpatialReference(MakeSpatialReference("EPSG:32632"));
    roads->AddField(Described("SEDPROD", "Sediment production (t/yr)", "Tonnes per year; the road's \"own\" share"));
    roads->AddField(Field{"NAME", FieldType::String, 20});  // nothing to describe
    auto f = roads->CreateFeature();
    f->SetShape(Polyline(Path{{0, 0}, {10, 0}}));
    f->Store();
    WriteNewDataSource(path, {roads});
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(DataColumns(path), (std::map<std::pair<std::string, std::string>, Row>{
                                     {{"it's roads", "SEDPROD"},
                                      {"Sediment production (t/yr)", "Tonnes per year; the road's \"own\" share"}}}));

    // A field added to the opened file, saved in its transaction; the title of a
    // field that is replaced follows the new definition.
    const WorkspacePtr ws = OpenWorkspace(path);
    const FeatureClassPtr cls = ws->OpenFeatureClass("it's roads");
    cls->DeleteField(cls->FindField("SEDPROD"));
    cls->AddField(Described("SEDPROD", "Sediment (t/yr)", "Replaced"));
    cls->AddField(Described("SED", "Delivered sediment (t/yr)", "What reaches the streams"));
    ws->Save();
    EXPECT_EQ(DataColumns(path), (std::map<std::pair<std::string, std::string>, Row>{
                                     {{"it's roads", "SEDPROD"}, {"Sediment (t/yr)", "Replaced"}},
                                     {{"it's roads", "SED"}, {"Delivered sediment (t/yr)", "What reaches the streams"}}}));
    // The file stays one GDAL reads, with the schema extension registered once.
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    OGRLayer* ext = ds->ExecuteSQL(
        "SELECT count(*) FROM gpkg_extensions WHERE extension_name = 'gpkg_schema'", nullptr, nullptr);
    ASSERT_NE(ext, nullptr);
    OGRFeatureUniquePtr count(ext->GetNextFeature());
    EXPECT_EQ(count->GetFieldAsInteger(0), 1);
    ds->ReleaseResultSet(ext);
    EXPECT_EQ(OpenWorkspace(path)->OpenFeatureClass("it's roads")->FeatureCount(), 1);
}

}  // namespace
}  // namespace host::gdal
