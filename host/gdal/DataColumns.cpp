#include "host/gdal/DataColumns.h"

#include <cpl_error.h>
#include <fmt/format.h>
#include <gdal_priv.h>

#include "host/Errors.h"

namespace host::gdal {

namespace {

// An SQL text literal: quotes doubled, the whole in quotes. The values are
// our own titles and the layer's names, but a name may hold anything.
std::string Literal(const std::string& text, const std::string& path) {
    if (text.find('\0') != std::string::npos)
        Raise(err::SaveFailed, "GdalIO", fmt::format("{}: a name holds a NUL character", path));
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

void Execute(GDALDataset& ds, const std::string& sql, const std::string& path) {
    CPLErrorReset();
    OGRLayer* result = ds.ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (result != nullptr) ds.ReleaseResultSet(result);
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
        Raise(err::SaveFailed, "GdalIO",
              fmt::format("{}: cannot write the column descriptions: {}", path, CPLGetLastErrorMsg()));
}

}  // namespace

void WriteDataColumns(GDALDataset& ds, const std::string& table, const std::vector<Field>& fields,
                      const std::string& path) {
    bool any = false;
    for (const Field& f : fields) any = any || !f.AliasName.empty() || !f.Description.empty();
    if (!any) return;
    // The tables as the GeoPackage standard defines them (schema extension).
    Execute(ds,
            "CREATE TABLE IF NOT EXISTS gpkg_data_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
            "name TEXT, title TEXT, description TEXT, mime_type TEXT, constraint_name TEXT, "
            "CONSTRAINT pk_gdc PRIMARY KEY (table_name, column_name), "
            "CONSTRAINT gdc_tn UNIQUE (table_name, name))",
            path);
    Execute(ds,
            "CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, "
            "extension_name TEXT NOT NULL, definition TEXT NOT NULL, scope TEXT NOT NULL, "
            "CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name))",
            path);
    Execute(ds,
            "INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope) "
            "SELECT 'gpkg_data_columns', NULL, 'gpkg_schema', 'http://www.opengis.net/doc/IS/geopackage/1.3', "
            "'read-write' WHERE NOT EXISTS (SELECT 1 FROM gpkg_extensions WHERE table_name = 'gpkg_data_columns' "
            "AND extension_name = 'gpkg_schema')",
            path);
    for (const Field& f : fields) {
        if (f.AliasName.empty() && f.Description.empty()) continue;
        Execute(ds,
                fmt::format("INSERT OR REPLACE INTO gpkg_data_columns (table_name, column_name, name, title, "
                            "description) VALUES ({}, {}, {}, {}, {})",
                            Literal(table, path), Literal(f.Name, path), Literal(f.Name, path),
                            Literal(f.AliasName, path), Literal(f.Description, path)),
                path);
    }
}

}  // namespace host::gdal
