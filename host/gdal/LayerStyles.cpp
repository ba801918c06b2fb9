#include "host/gdal/LayerStyles.h"

#include <fmt/format.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "host/Errors.h"

namespace host::gdal {

namespace {

constexpr const char* kSource = "LayerStyles";
constexpr const char* kTable = "layer_styles";

// GDAL's messages are collected, not printed; the last failure explains a
// refusal.
class QuietGdal {
public:
    QuietGdal() {
        static std::once_flag once;
        std::call_once(once, [] { GDALAllRegister(); });
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
    [[nodiscard]] static std::string With(const std::string& what) {
        const std::string said = CPLGetLastErrorMsg();
        return said.empty() ? what : what + ": " + said;
    }
};

[[noreturn]] void Fail(int32_t number, const std::string& path, const std::string& what) {
    Raise(number, kSource, fmt::format("{}: {}", path, what));
}

GDALDatasetUniquePtr OpenGeoPackage(const std::string& path, bool update) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(
        path.c_str(), GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY) | GDAL_OF_VERBOSE_ERROR));
    if (!ds) Fail(err::FileError, path, QuietGdal::With("GDAL cannot open it as a vector data source"));
    if (std::string(ds->GetDriverName()) != "GPKG")
        Fail(err::InvalidArg, path, "styles are kept in GeoPackages only, this is " + std::string(ds->GetDriverName()));
    return ds;
}

// The table as QGIS makes it: the same fields, widths and types.
OGRLayer* CreateTable(GDALDataset& ds, const std::string& path) {
    const char* options[] = {"FID=id", nullptr};
    OGRLayer* layer = ds.CreateLayer(kTable, nullptr, wkbNone, const_cast<char**>(options));
    if (!layer) Fail(err::SaveFailed, path, QuietGdal::With("cannot create the layer_styles table"));
    struct Column {
        const char* name;
        OGRFieldType type;
        int width;
    };
    static const Column kColumns[] = {
        {"f_table_catalog", OFTString, 256}, {"f_table_schema", OFTString, 256}, {"f_table_name", OFTString, 256},
        {"f_geometry_column", OFTString, 256}, {"styleName", OFTString, 30}, {"styleQML", OFTString, 0},
        {"styleSLD", OFTString, 0}, {"useAsDefault", OFTInteger, 0}, {"description", OFTString, 0},
        {"owner", OFTString, 30}, {"ui", OFTString, 30}, {"update_time", OFTDateTime, 0}};
    for (const Column& c : kColumns) {
        OGRFieldDefn field(c.name, c.type);
        field.SetWidth(c.width);
        if (c.type == OFTInteger) field.SetSubType(OFSTBoolean);
        if (c.type == OFTDateTime) field.SetDefault("CURRENT_TIMESTAMP");
        if (layer->CreateField(&field) != OGRERR_NONE)
            Fail(err::SaveFailed, path, QuietGdal::With(fmt::format("cannot add the field {} to layer_styles", c.name)));
    }
    return layer;
}

std::string Text(OGRFeature& f, const char* field) {
    const int i = f.GetFieldIndex(field);
    return i >= 0 && f.IsFieldSetAndNotNull(i) ? f.GetFieldAsString(i) : std::string();
}

bool IsDefault(OGRFeature& f) {
    const int i = f.GetFieldIndex("useAsDefault");
    return i >= 0 && f.IsFieldSetAndNotNull(i) && f.GetFieldAsInteger(i) != 0;
}

}  // namespace

void WriteLayerStyles(const std::string& path, const std::vector<StoredStyle>& styles, bool takeDefault) {
    QuietGdal quiet;
    GDALDatasetUniquePtr ds = OpenGeoPackage(path, true);
    // Every layer is looked up before anything is written.
    std::vector<std::string> geometryColumns;
    for (const StoredStyle& s : styles) {
        OGRLayer* target = s.Layer == kTable ? nullptr : ds->GetLayerByName(s.Layer.c_str());
        if (!target) Fail(err::NotFound, path, fmt::format("it holds no layer \"{}\" to keep a style for", s.Layer));
        geometryColumns.emplace_back(target->GetGeometryColumn());
    }
    if (ds->StartTransaction(FALSE) != OGRERR_NONE)
        Fail(err::SaveFailed, path, QuietGdal::With("cannot start a transaction"));
    try {
        OGRLayer* table = ds->GetLayerByName(kTable);
        if (!table) table = CreateTable(*ds, path);
        for (size_t k = 0; k < styles.size(); ++k) {
            const StoredStyle& s = styles[k];
            // The layer's rows: the one this style replaces goes, and the
            // default is handed over or kept.
            std::vector<GIntBig> replaced, demoted;
            bool hasDefault = false;
            table->ResetReading();
            while (OGRFeatureUniquePtr row{table->GetNextFeature()}) {
                if (Text(*row, "f_table_name") != s.Layer) continue;
                if (Text(*row, "styleName") == s.Name) {
                    replaced.push_back(row->GetFID());
                } else if (IsDefault(*row)) {
                    hasDefault = true;
                    demoted.push_back(row->GetFID());
                }
            }
            for (const GIntBig fid : replaced) {
                if (table->DeleteFeature(fid) != OGRERR_NONE)
                    Fail(err::SaveFailed, path, QuietGdal::With("cannot replace the style " + s.Name));
            }
            if (takeDefault) {
                for (const GIntBig fid : demoted) {
                    OGRFeatureUniquePtr row{table->GetFeature(fid)};
                    if (!row) continue;
                    row->SetField("useAsDefault", 0);
                    if (table->SetFeature(row.get()) != OGRERR_NONE)
                        Fail(err::SaveFailed, path, QuietGdal::With("cannot change the default style"));
                }
            }
            OGRFeature row(table->GetLayerDefn());
            row.SetField("f_table_catalog", "");
            row.SetField("f_table_schema", "");
            row.SetField("f_table_name", s.Layer.c_str());
            row.SetField("f_geometry_column", geometryColumns[k].c_str());
            row.SetField("styleName", s.Name.c_str());
            row.SetField("styleQML", s.Qml.c_str());
            row.SetField("styleSLD", s.Sld.c_str());
            row.SetField("useAsDefault", takeDefault || !hasDefault ? 1 : 0);
            row.SetField("description", s.Description.c_str());
            row.SetField("owner", "");
            row.SetField("ui", "");
            const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
            std::tm utc{};
            gmtime_r(&now, &utc);
            row.SetField(row.GetFieldIndex("update_time"), utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                         utc.tm_hour, utc.tm_min, static_cast<float>(utc.tm_sec), 100);
            if (table->CreateFeature(&row) != OGRERR_NONE)
                Fail(err::SaveFailed, path, QuietGdal::With("cannot write the style " + s.Name));
        }
        if (ds->CommitTransaction() != OGRERR_NONE)
            Fail(err::SaveFailed, path, QuietGdal::With("cannot commit the styles"));
    } catch (...) {
        ds->RollbackTransaction();
        throw;
    }
    CPLErrorReset();
    ds.reset();
    if (CPLGetLastErrorType() >= CE_Failure) Fail(err::SaveFailed, path, QuietGdal::With("closing the file failed"));
}

std::vector<StoredStyle> ReadLayerStyles(const std::string& path) {
    QuietGdal quiet;
    GDALDatasetUniquePtr ds = OpenGeoPackage(path, false);
    std::vector<StoredStyle> styles;
    OGRLayer* table = ds->GetLayerByName(kTable);
    if (!table) return styles;
    table->ResetReading();
    while (OGRFeatureUniquePtr row{table->GetNextFeature()}) {
        styles.push_back({Text(*row, "f_table_name"), Text(*row, "styleName"), Text(*row, "styleQML"),
                          Text(*row, "styleSLD"), Text(*row, "description"), IsDefault(*row)});
    }
    return styles;
}

}  // namespace host::gdal
