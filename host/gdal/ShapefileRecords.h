#pragma once
// The records of a Shapefile layer, written straight into the .shp, .shx and
// .dbf that GDAL created and closed empty (its headers, field descriptors,
// .prj and .cpg stay as GDAL wrote them): the bytes GDAL's driver writes for
// the same features, without its per-feature path (a seek, a formatted print
// and a write for every value). Only the common case is written here: flat
// points or lines, whole numbers, reals and texts (or nulls) that fit their
// fields as they are. Anything else is left to GDAL: Open gives nothing for a
// layer of other field or shape types, Add refuses a feature, and Abandon
// puts the files back as GDAL left them.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class OGRFeature;
class OGRFeatureDefn;

namespace host::gdal {

class ShapefileRecords {
public:
    // The layer whose empty files are at shp (the .shx and .dbf beside it),
    // holding the fields of defn in its order. utf8: the layer's texts are
    // UTF-8 (others are written here only when they are ASCII, which every
    // encoding writes the same). nullptr when the files or the fields are not
    // of the kinds written here.
    static std::unique_ptr<ShapefileRecords> Open(const std::filesystem::path& shp, const OGRFeatureDefn& defn,
                                                  bool utf8);
    ~ShapefileRecords();
    ShapefileRecords(const ShapefileRecords&) = delete;
    ShapefileRecords& operator=(const ShapefileRecords&) = delete;

    // Appends the feature as the next record (its FID is the record's number
    // from 0). False when some value or the shape needs more than this writer
    // does; nothing of the feature is written then.
    [[nodiscard]] bool Add(const OGRFeature& f);
    [[nodiscard]] int64_t Count() const { return m_count; }
    // The counts, lengths and extents into the headers; the files complete.
    // Raises std::runtime_error when a write failed.
    void Finish();
    // The files as GDAL left them.
    void Abandon();

private:
    struct DbfField {
        char type;  // 'N', 'F' or 'C'
        int width;
        int decimals;
        int offset;  // in the record, after the deletion flag
        bool integer;  // whole numbers (OGR Integer or Integer64)
    };
    struct File {
        std::filesystem::path path;
        std::FILE* fp = nullptr;
        std::string header;  // as GDAL wrote it
        bool eofMark = false;  // the .dbf ends in 0x1A
        uint64_t size = 0;  // bytes written so far, header included
    };
    ShapefileRecords() = default;
    [[nodiscard]] bool Shape(const OGRFeature& f, std::string& out, double box[4]) const;
    [[nodiscard]] bool Record(const OGRFeature& f, std::string& out) const;
    void Write(File& file, const std::string& bytes);
    void Close();

    File m_shp, m_shx, m_dbf;
    int m_shapeType = 0;  // 1 point, 3 line
    std::vector<DbfField> m_fields;
    int m_recordLength = 0;
    bool m_utf8 = false;
    int64_t m_count = 0;
    bool m_anyShape = false;
    double m_bounds[4] = {0, 0, 0, 0};  // xmin, ymin, xmax, ymax of the shapes written
    bool m_failed = false;
    std::string m_shape, m_record;  // buffers of the feature being added
};

}  // namespace host::gdal
