// A GeoPackage's spatial index is an SQLite R*Tree. Filled one row at a time
// it costs about 10 µs per row (the tree chooses a leaf, splits and reinserts);
// when most of a table changed, writing the whole tree at once, packed
// bottom-up from the rows sorted along a Hilbert curve, costs a small part of
// that and gives a tree of full nodes that answers queries as well or better.
//
// The tree is written straight into the R*Tree's own tables (_node, _rowid,
// _parent) in the format SQLite reads them in: one node per row, a 2-byte
// depth (the root's) and a 2-byte cell count, then cells of an 8-byte id and
// four 32-bit floats, all big-endian; the floats are rounded outwards the way
// SQLite rounds them, so a box holds its row's extent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/geometry/Geometry.h"

struct sqlite3;

namespace host::gdal {

struct RtreeEntry {
    int64_t Id = 0;
    Envelope Box;  // not empty
};

enum class RtreeFill {
    Written,
    // Nothing was changed: the table is not a two-dimensional R*Tree of
    // 32-bit floats, or its tables cannot be written this way (a connection
    // in defensive mode); fill it through SQL instead.
    NotPossible,
};

// Replaces what the R*Tree virtual table `table` holds by the entries, in the
// current transaction of db. Throws std::runtime_error when a write fails
// part way (the caller rolls the transaction back).
RtreeFill FillPackedRtree(sqlite3* db, const std::string& table, std::vector<RtreeEntry> entries);

}  // namespace host::gdal
