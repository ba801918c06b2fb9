// Styles kept in a GeoPackage's layer_styles table: the table a GIS expects,
// replacing by name, the default style handed over or left alone, and
// refusals that leave the file as it was.

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/Errors.h"
#include "host/gdal/GdalIO.h"
#include "host/gdal/LayerStyles.h"

namespace fs = std::filesystem;
using host::gdal::ReadLayerStyles;
using host::gdal::StoredStyle;
using host::gdal::WriteLayerStyles;

namespace {

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "styles-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

host::FeatureClassPtr Lines(const std::string& name) {
    auto cls = std::make_shared<host::FeatureClass>(name, host::ShapeType::Polyline);
    cls->SetSpatialReference(host::gdal::MakeSpatialReference("EPSG:32632"));
    for (int i = 0; i < 3; ++i) {
        auto f = cls->CreateFeature();
        f->SetShape(host::Polyline(host::Path{{10.0 * i, 0}, {10.0 * i + 5, 5}}));
        f->Store();
    }
    return cls;
}

StoredStyle Style(const std::string& layer, const std::string& name, const std::string& qml) {
    return {layer, name, qml, "<sld/>", "about " + layer, false};
}

int Errno(const std::function<void()>& f) {
    try {
        f();
    } catch (const host::HostError& e) {
        return e.Number;
    }
    return 0;
}

}  // namespace

TEST(LayerStyles, TheTableAsAGisMakesItBesideTheData) {
    TempDir dir;
    const std::string path = dir / "out.gpkg";
    host::gdal::WriteNewDataSource(path, {Lines("roads"), Lines("streams")});
    WriteLayerStyles(path, {Style("roads", "Kestrune", "<qgis>roads</qgis>"), Style("streams", "Kestrune", "<qgis/>")},
                     true);

    const std::vector<StoredStyle> back = ReadLayerStyles(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Layer, "roads");
    EXPECT_EQ(back[0].Name, "Kestrune");
    EXPECT_EQ(back[0].Qml, "<qgis>roads</qgis>");
    EXPECT_EQ(back[0].Sld, "<sld/>");
    EXPECT_EQ(back[0].Description, "about roads");
    EXPECT_TRUE(back[0].Default && back[1].Default);

    // The columns, types and links a GIS looks for.
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(ds);
    OGRLayer* table = ds->GetLayerByName("layer_styles");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetGeomType(), wkbNone);
    EXPECT_STREQ(table->GetFIDColumn(), "id");
    OGRFeatureDefn* defn = table->GetLayerDefn();
    std::vector<std::string> names;
    for (int i = 0; i < defn->GetFieldCount(); ++i) names.emplace_back(defn->GetFieldDefn(i)->GetNameRef());
    EXPECT_EQ(names, (std::vector<std::string>{"f_table_catalog", "f_table_schema", "f_table_name",
                                               "f_geometry_column", "styleName", "styleQML", "styleSLD",
                                               "useAsDefault", "description", "owner", "ui", "update_time"}));
    EXPECT_EQ(defn->GetFieldDefn(defn->GetFieldIndex("useAsDefault"))->GetSubType(), OFSTBoolean);
    EXPECT_EQ(defn->GetFieldDefn(defn->GetFieldIndex("update_time"))->GetType(), OFTDateTime);
    OGRFeatureUniquePtr row(table->GetNextFeature());
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->GetFieldAsString("f_geometry_column"), ds->GetLayerByName("roads")->GetGeometryColumn());
    EXPECT_TRUE(row->IsFieldSetAndNotNull(row->GetFieldIndex("update_time")));
    ds.reset();

    // The data stay what they were; the table is no layer to choose.
    EXPECT_EQ(host::gdal::ListLayers(path), (std::vector<std::string>{"roads", "streams"}));
    EXPECT_EQ(host::gdal::OpenWorkspace(path)->OpenFeatureClass("roads")->FeatureCount(), 3);
}

TEST(LayerStyles, AStyleReplacesItsNamesakeAndTheDefaultGoesOnlyWhenAsked) {
    TempDir dir;
    const std::string path = dir / "out.gpkg";
    host::gdal::WriteNewDataSource(path, {Lines("roads")});
    WriteLayerStyles(path, {Style("roads", "mine", "<qgis>user</qgis>")}, true);

    // Not taking the default: the user's stays the default.
    WriteLayerStyles(path, {Style("roads", "Kestrune", "<qgis>1</qgis>")}, false);
    std::vector<StoredStyle> back = ReadLayerStyles(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].Name == "mine" && back[0].Default);
    EXPECT_TRUE(back[1].Name == "Kestrune" && !back[1].Default);

    // Taking it: the same name is replaced, not repeated, and is the one default.
    WriteLayerStyles(path, {Style("roads", "Kestrune", "<qgis>2</qgis>")}, true);
    back = ReadLayerStyles(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].Name == "mine" && !back[0].Default);
    EXPECT_EQ(back[1].Qml, "<qgis>2</qgis>");
    EXPECT_TRUE(back[1].Default);
}

TEST(LayerStyles, RefusalsLeaveTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir / "out.gpkg";
    host::gdal::WriteNewDataSource(path, {Lines("roads")});
    WriteLayerStyles(path, {Style("roads", "Kestrune", "<qgis/>")}, true);
    const std::string before = Bytes(path);

    // One style for a layer the file lacks: none of them is written.
    EXPECT_EQ(Errno([&] {
                  WriteLayerStyles(path, {Style("roads", "other", "<qgis/>"), Style("wells", "Kestrune", "<qgis/>")},
                                   true);
              }),
              host::err::NotFound);
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(ReadLayerStyles(path).size(), 1u);

    const std::string shp = dir / "roads.shp";
    host::gdal::WriteNewDataSource(shp, {Lines("roads")});
    EXPECT_EQ(Errno([&] { WriteLayerStyles(shp, {Style("roads", "Kestrune", "")}, true); }), host::err::InvalidArg);
    EXPECT_EQ(Errno([&] { WriteLayerStyles(dir / "none.gpkg", {}, true); }), host::err::FileError);
    EXPECT_EQ(Errno([&] { (void)ReadLayerStyles(dir / "none.gpkg"); }), host::err::FileError);
}
