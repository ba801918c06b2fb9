#pragma once
// The only code that sees GDAL/OGR: opening vector sources as workspaces and
// rasters, writing edits back atomically, writing rasters, CRS and units.

#include <string>

#include "host/data/Raster.h"
#include "host/data/Workspace.h"

namespace host::gdal {

// Update: the workspace gets a store that writes changes back to the source.
// Reading: the source is never written to, not even by SQLite folding its
// write-ahead log or rolling back a journal (such a file is read from a
// private copy); the workspace has no store.
enum class Access { Update, Reading };

// Open any GDAL vector data source as a workspace of feature classes (one per
// layer, named as the layer). A save of the folder's files that was
// interrupted is finished or undone first. FileError names the file and what
// is wrong, a damaged file (a Shapefile whose parts disagree, features that
// cannot be read) included.
[[nodiscard]] WorkspacePtr OpenWorkspace(const std::string& path, double xyTolerance = kDefaultXYTolerance,
                                         Access access = Access::Update);
// Takes a workspace that OpenWorkspace read over for a byte-for-byte copy of
// its file (and the file's parts) made since it was read: the classes keep
// the rows they hold, which are the copy's; the workspace's path becomes the
// copy's and its saves go to the copy. The caller vouches that the copy is of
// the file as it was read. False, changing nothing, where the copy has an
// SQLite journal or write-ahead log (what was read may not be all of it):
// open the copy instead.
[[nodiscard]] bool AdoptCopy(Workspace& ws, const std::string& copyPath);
// Create a new GeoPackage (or any driver by extension) holding the given classes.
void WriteNewDataSource(const std::string& path, const std::vector<FeatureClassPtr>& classes);
// Whether a Shapefile save writes the records of a layer of the common kind
// itself (on unless turned off; GDAL writes what it does not take). Returns
// the setting before. For tests, which compare the two; the count is of the
// layers written so.
bool WriteShapefileRecordsDirectly(bool on);
[[nodiscard]] int ShapefileLayersWrittenDirectly();

// Open band 1 of any GDAL raster. requireCrs: refuse a raster without a CRS.
[[nodiscard]] RasterPtr OpenRaster(const std::string& path, bool requireCrs = false);
// Fills the cells without data (NoData or NaN) that lie within
// maxDistanceCells of cells with data, interpolated from the void's edges
// (GDAL's fill). Returns the number of cells filled.
int FillVoids(Raster& raster, double maxDistanceCells);
// Write a raster as a GeoTIFF (atomic: written beside, then renamed).
void WriteGeoTiff(const Raster& raster, const std::string& path);

// CRS from a definition GDAL understands (EPSG:nnnn, WKT, PROJ).
[[nodiscard]] SpatialReference MakeSpatialReference(const std::string& definition);
[[nodiscard]] bool SameCrs(const SpatialReference& a, const SpatialReference& b);

// Layer names of a vector source, for a layer chooser.
[[nodiscard]] std::vector<std::string> ListLayers(const std::string& path, Access access = Access::Update);

}  // namespace host::gdal
