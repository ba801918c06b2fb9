#pragma once
// Titles and descriptions of columns in a GeoPackage (its gpkg_data_columns
// table, from the schema extension), which GIS software shows for a column.

#include <string>
#include <vector>

#include "host/data/Field.h"

class GDALDataset;

namespace host::gdal {

// Writes the title (AliasName) and description of every field that has one
// into the data columns of the table, creating the table and registering the
// schema extension when the file has neither. Runs in the caller's
// transaction; a failure raises a host error naming the file.
void WriteDataColumns(GDALDataset& ds, const std::string& table, const std::vector<Field>& fields,
                      const std::string& path);

}  // namespace host::gdal
