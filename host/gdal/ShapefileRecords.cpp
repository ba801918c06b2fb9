#include "host/gdal/ShapefileRecords.h"

#include <ogr_feature.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace host::gdal {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMainHeader = 100;         // .shp and .shx
constexpr int kNullShape = 0, kPointShape = 1, kLineShape = 3;
constexpr size_t kBuffer = size_t{1} << 20;  // per file

void PutBig32(std::string& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}
void PutLittle32(std::string& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 24)};
    out.append(b, 4);
}
void PutDouble(std::string& out, double v) {
    static_assert(sizeof(double) == 8);
    uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(u >> (8 * i));
    out.append(b, 8);
}
void SetBig32(std::string& header, size_t at, uint32_t v) {
    std::string b;
    PutBig32(b, v);
    header.replace(at, 4, b);
}
void SetDouble(std::string& header, size_t at, double v) {
    std::string b;
    PutDouble(b, v);
    header.replace(at, 8, b);
}
int32_t Little32(const std::string& s, size_t at) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(u);
}
uint32_t Big32(const std::string& s, size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return u;
}

bool ReadWhole(const fs::path& path, std::string& out) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    char buf[4096];
    size_t n = 0;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        out.append(buf, n);
        if (out.size() > (size_t{1} << 20)) break;  // an empty layer's files are small
    }
    const bool ok = !std::ferror(fp);
    std::fclose(fp);
    return ok;
}

// Right-aligned in a field of width: false when it does not fit.
bool PutRight(char* field, int width, const char* text, size_t length) {
    if (length > static_cast<size_t>(width)) return false;
    std::memcpy(field + (static_cast<size_t>(width) - length), text, length);
    return true;
}

}  // namespace

std::unique_ptr<ShapefileRecords> ShapefileRecords::Open(const fs::path& shp, const OGRFeatureDefn& defn, bool utf8) {
    std::unique_ptr<ShapefileRecords> out(new ShapefileRecords());
    out->m_utf8 = utf8;
    out->m_shp.path = shp;
    out->m_shx.path = fs::path(shp).replace_extension(".shx");
    out->m_dbf.path = fs::path(shp).replace_extension(".dbf");
    for (File* file : {&out->m_shp, &out->m_shx, &out->m_dbf})
        if (!ReadWhole(file->path, file->header)) return nullptr;

    // .shp and .shx: the 100-byte header only, file code 9994, version 1000.
    for (const File* file : {&out->m_shp, &out->m_shx}) {
        const std::string& h = file->header;
        if (h.size() != kMainHeader || Big32(h, 0) != 9994 || Big32(h, 24) != kMainHeader / 2 ||
            Little32(h, 28) != 1000)
            return nullptr;
    }
    out->m_shapeType = Little32(out->m_shp.header, 32);
    if (Little32(out->m_shx.header, 32) != out->m_shapeType) return nullptr;
    if (out->m_shapeType != kPointShape && out->m_shapeType != kLineShape) return nullptr;

    // .dbf: no records; the field descriptors, then 0x0D, then maybe 0x1A.
    std::string& d = out->m_dbf.header;
    if (d.size() < 33 || d[0] != 0x03) return nullptr;
    const auto u8 = [&d](size_t at) { return static_cast<unsigned char>(d[at]); };
    const size_t headerLength = u8(8) + 256u * u8(9);
    const int recordLength = u8(10) + 256 * u8(11);
    if (Little32(d, 4) != 0 || headerLength < 33 || (headerLength - 33) % 32 != 0) return nullptr;
    if (d.size() == headerLength + 1 && u8(headerLength) == 0x1A) {
        out->m_dbf.eofMark = true;
        d.resize(headerLength);
    }
    if (d.size() != headerLength || u8(headerLength - 1) != 0x0D) return nullptr;
    const int fieldCount = static_cast<int>((headerLength - 33) / 32);
    if (fieldCount != defn.GetFieldCount()) return nullptr;
    int offset = 1;  // the deletion flag
    for (int i = 0; i < fieldCount; ++i) {
        const size_t at = 32 + 32 * static_cast<size_t>(i);
        DbfField field{};
        field.type = d[at + 11];
        field.width = u8(at + 16);
        field.decimals = u8(at + 17);
        field.offset = offset;
        const OGRFieldType type = defn.GetFieldDefn(i)->GetType();
        if (field.type == 'C') {
            field.width += 256 * field.decimals;  // wide texts keep the high byte there
            field.decimals = 0;
            if (type != OFTString) return nullptr;
        } else if (field.type == 'N' || field.type == 'F') {
            if (type == OFTInteger || type == OFTInteger64)
                field.integer = true;
            else if (type != OFTReal)
                return nullptr;
            if (field.width > 64 || (field.integer && field.decimals != 0)) return nullptr;
        } else {
            return nullptr;  // dates, logicals, memos
        }
        if (field.width <= 0) return nullptr;
        offset += field.width;
        out->m_fields.push_back(field);
    }
    if (offset != recordLength) return nullptr;
    out->m_recordLength = recordLength;

    for (File* file : {&out->m_shp, &out->m_shx, &out->m_dbf}) {
        file->fp = std::fopen(file->path.c_str(), "r+b");
        if (file->fp == nullptr) return nullptr;
        std::setvbuf(file->fp, nullptr, _IOFBF, kBuffer);
        file->size = file->header.size();
        if (std::fseek(file->fp, static_cast<long>(file->size), SEEK_SET) != 0) return nullptr;
    }
    return out;
}

ShapefileRecords::~ShapefileRecords() { Close(); }

void ShapefileRecords::Close() {
    for (File* file : {&m_shp, &m_shx, &m_dbf}) {
        if (file->fp != nullptr && std::fclose(file->fp) != 0) m_failed = true;
        file->fp = nullptr;
    }
}

bool ShapefileRecords::Shape(const OGRFeature& f, std::string& out, double box[4]) const {
    out.clear();
    const OGRGeometry* g = f.GetGeometryRef();
    if (g == nullptr || g->IsEmpty()) {
        PutLittle32(out, kNullShape);
        return true;
    }
    if (g->Is3D() || g->IsMeasured()) return false;
    const auto finite = [](double x, double y) { return std::isfinite(x) && std::isfinite(y); };
    const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
    if (m_shapeType == kPointShape) {
        if (type != wkbPoint) return false;
        const auto* p = g->toPoint();
        if (!finite(p->getX(), p->getY())) return false;
        PutLittle32(out, kPointShape);
        PutDouble(out, p->getX());
        PutDouble(out, p->getY());
        box[0] = box[2] = p->getX();
        box[1] = box[3] = p->getY();
        return true;
    }
    std::vector<const OGRLineString*> parts;
    if (type == wkbLineString) {
        parts.push_back(g->toLineString());
    } else if (type == wkbMultiLineString) {
        for (const OGRLineString* part : *g->toMultiLineString()) parts.push_back(part);
    } else {
        return false;
    }
    int points = 0;
    box[0] = box[1] = HUGE_VAL;
    box[2] = box[3] = -HUGE_VAL;
    for (const OGRLineString* part : parts) {
        if (part->getNumPoints() < 2) return false;
        for (int i = 0; i < part->getNumPoints(); ++i) {
            const double x = part->getX(i), y = part->getY(i);
            if (!finite(x, y)) return false;
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
        }
        points += part->getNumPoints();
    }
    PutLittle32(out, kLineShape);
    for (int i = 0; i < 4; ++i) PutDouble(out, box[i]);
    PutLittle32(out, static_cast<int32_t>(parts.size()));
    PutLittle32(out, points);
    int start = 0;
    for (const OGRLineString* part : parts) {
        PutLittle32(out, start);
        start += part->getNumPoints();
    }
    for (const OGRLineString* part : parts)
        for (int i = 0; i < part->getNumPoints(); ++i) {
            PutDouble(out, part->getX(i));
            PutDouble(out, part->getY(i));
        }
    return true;
}

bool ShapefileRecords::Record(const OGRFeature& f, std::string& out) const {
    out.assign(static_cast<size_t>(m_recordLength), ' ');
    char text[96];
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const DbfField& field = m_fields[i];
        char* at = out.data() + field.offset;
        const int index = static_cast<int>(i);
        if (!f.IsFieldSetAndNotNull(index)) {
            if (field.type != 'C') std::memset(at, '*', static_cast<size_t>(field.width));
            continue;
        }
        if (field.type == 'C') {
            const char* s = f.GetFieldAsString(index);
            const size_t length = std::strlen(s);
            if (length > static_cast<size_t>(field.width)) return false;  // GDAL widens the field
            if (!m_utf8 && std::any_of(s, s + length, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                return false;  // GDAL recodes it
            std::memcpy(at, s, length);
            continue;
        }
        std::to_chars_result r{};
        if (field.integer) {
            r = std::to_chars(text, text + sizeof text, static_cast<long long>(f.GetFieldAsInteger64(index)));
        } else {
            const double v = f.GetFieldAsDouble(index);
            if (!std::isfinite(v)) return false;
            // As printf's %.*f: the value's exact digits rounded to the decimals.
            r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, field.decimals);
        }
        if (r.ec != std::errc()) return false;
        if (!PutRight(at, field.width, text, static_cast<size_t>(r.ptr - text))) return false;
    }
    return true;
}

void ShapefileRecords::Write(File& file, const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.fp) != bytes.size()) m_failed = true;
    file.size += bytes.size();
}

bool ShapefileRecords::Add(const OGRFeature& f) {
    double box[4] = {0, 0, 0, 0};
    if (m_failed || !Shape(f, m_shape, box) || !Record(f, m_record)) return false;
    // Offsets and lengths count 16-bit words; the files stay below 4 GiB words.
    const uint64_t offsetWords = m_shp.size / 2;
    const uint64_t contentWords = m_shape.size() / 2;
    if (offsetWords + 4 + contentWords > UINT32_MAX / 2 || m_count >= INT32_MAX) return false;
    std::string head;
    PutBig32(head, static_cast<uint32_t>(m_count + 1));
    PutBig32(head, static_cast<uint32_t>(contentWords));
    Write(m_shp, head);
    Write(m_shp, m_shape);
    std::string index;
    PutBig32(index, static_cast<uint32_t>(offsetWords));
    PutBig32(index, static_cast<uint32_t>(contentWords));
    Write(m_shx, index);
    Write(m_dbf, m_record);
    if (Little32(m_shape, 0) != kNullShape) {
        if (!m_anyShape) {
            std::copy(box, box + 4, m_bounds);
            m_anyShape = true;
        } else {
            m_bounds[0] = std::min(m_bounds[0], box[0]);
            m_bounds[1] = std::min(m_bounds[1], box[1]);
            m_bounds[2] = std::max(m_bounds[2], box[2]);
            m_bounds[3] = std::max(m_bounds[3], box[3]);
        }
    }
    ++m_count;
    return true;
}

void ShapefileRecords::Finish() {
    if (m_dbf.eofMark) Write(m_dbf, std::string(1, '\x1A'));
    for (File* file : {&m_shp, &m_shx}) {
        SetBig32(file->header, 24, static_cast<uint32_t>(file->size / 2));
        if (m_anyShape)
            for (int i = 0; i < 4; ++i) SetDouble(file->header, 36 + 8 * static_cast<size_t>(i), m_bounds[i]);
    }
    std::string count;
    PutLittle32(count, static_cast<int32_t>(m_count));
    m_dbf.header.replace(4, 4, count);
    for (File* file : {&m_shp, &m_shx, &m_dbf}) {
        if (std::fseek(file->fp, 0, SEEK_SET) != 0 ||
            std::fwrite(file->header.data(), 1, file->header.size(), file->fp) != file->header.size())
            m_failed = true;
        if (std::fflush(file->fp) != 0 || std::ferror(file->fp)) m_failed = true;
    }
    Close();
    if (m_failed) throw std::runtime_error("writing the records failed");
}

void ShapefileRecords::Abandon() {
    Close();
    for (File* file : {&m_shp, &m_shx, &m_dbf}) {
        std::FILE* fp = std::fopen(file->path.c_str(), "wb");
        if (fp == nullptr) throw std::runtime_error("cannot write " + file->path.string());
        std::string bytes = file->header;
        if (file->eofMark) bytes += '\x1A';
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
        if (std::fclose(fp) != 0 || !ok) throw std::runtime_error("cannot write " + file->path.string());
    }
    m_count = 0;
    m_anyShape = false;
}

}  // namespace host::gdal
