#include "host/gdal/PackedRtree.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace host::gdal {

namespace {

constexpr int kBytesPerCell = 8 + 4 * 4;  // id, then min x, max x, min y, max y

std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class Connection {
public:
    explicit Connection(sqlite3* db) : m_db(db) {}

    // nullptr when the statement does not compile (a table that is not there).
    Statement TryPrepare(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return nullptr;
        }
        return Statement(s);
    }
    Statement Prepare(const std::string& sql) const {
        Statement s = TryPrepare(sql);
        if (!s) Fail(sql);
        return s;
    }
    void Execute(const std::string& sql) const {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }
    // Runs a prepared insert and makes it ready for the next row.
    void Step(sqlite3_stmt* s) const {
        if (sqlite3_step(s) != SQLITE_DONE) Fail(sqlite3_sql(s));
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    [[noreturn]] void Fail(const std::string& sql) const {
        throw std::runtime_error("writing the spatial index failed: " + std::string(sqlite3_errmsg(m_db)) + " (" +
                                 sql.substr(0, 120) + ")");
    }

private:
    sqlite3* m_db;
};

// SQLite's rounding of a coordinate to a 32-bit float: the lower bound never
// above the value, the upper never below.
float RoundDown(double d) {
    auto f = static_cast<float>(d);
    if (f > d) f = static_cast<float>(d * (d < 0 ? 1.0 + 1.0 / 8388608.0 : 1.0 - 1.0 / 8388608.0));
    return f;
}
float RoundUp(double d) {
    auto f = static_cast<float>(d);
    if (f < d) f = static_cast<float>(d * (d < 0 ? 1.0 - 1.0 / 8388608.0 : 1.0 + 1.0 / 8388608.0));
    return f;
}

struct Cell {
    int64_t Id = 0;              // row id in a leaf, child node number above
    std::array<float, 4> Box{};  // min x, max x, min y, max y
};

void Put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

// Distance along a Hilbert curve filling a 2^16 grid.
uint64_t Hilbert(uint32_t x, uint32_t y) {
    uint64_t d = 0;
    for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
        const uint32_t rx = (x & s) ? 1 : 0;
        const uint32_t ry = (y & s) ? 1 : 0;
        d += static_cast<uint64_t>(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - (x & (s - 1)) + (x & ~(s - 1));
                y = s - 1 - (y & (s - 1)) + (y & ~(s - 1));
            }
            std::swap(x, y);
        }
    }
    return d;
}

// The node size of the tree, or 0 when it is not a two-dimensional tree of
// floats that this connection may write.
int NodeSize(const Connection& db, sqlite3* handle, const std::string& table) {
    int defensive = 0;
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive) != SQLITE_OK || defensive != 0) return 0;
    const Statement def = db.TryPrepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!def) return 0;
    sqlite3_bind_text(def.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(def.get()) != SQLITE_ROW) return 0;
    std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(def.get(), 0));
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
    sql.erase(std::remove_if(sql.begin(), sql.end(), [](unsigned char c) { return std::isspace(c); }), sql.end());
    if (sql.find("usingrtree(") == std::string::npos) return 0;  // not rtree_i32, not another module
    const Statement columns = db.TryPrepare("SELECT * FROM " + Quoted(table) + " LIMIT 0");
    if (!columns || sqlite3_column_count(columns.get()) != 5) return 0;
    const Statement root = db.TryPrepare("SELECT length(data) FROM " + Quoted(table + "_node") + " WHERE nodeno = 1");
    if (!root || sqlite3_step(root.get()) != SQLITE_ROW) return 0;
    const int size = sqlite3_column_int(root.get(), 0);
    if (db.TryPrepare("SELECT rowid, nodeno FROM " + Quoted(table + "_rowid") + " LIMIT 0") == nullptr) return 0;
    if (db.TryPrepare("SELECT nodeno, parentnode FROM " + Quoted(table + "_parent") + " LIMIT 0") == nullptr) return 0;
    return size >= 4 + 2 * kBytesPerCell ? size : 0;
}

}  // namespace

RtreeFill FillPackedRtree(sqlite3* handle, const std::string& table, std::vector<RtreeEntry> entries) {
    const Connection db(handle);
    const int nodeSize = NodeSize(db, handle, table);
    if (nodeSize == 0) return RtreeFill::NotPossible;
    const size_t capacity = static_cast<size_t>((nodeSize - 4) / kBytesPerCell);

    // The leaves' cells in Hilbert order of their centres.
    Envelope all;
    for (const RtreeEntry& e : entries) all.Include(e.Box);
    const double sx = all.Width() > 0 ? 65535.0 / all.Width() : 0.0;
    const double sy = all.Height() > 0 ? 65535.0 / all.Height() : 0.0;
    std::vector<std::pair<uint64_t, Cell>> keyed;
    keyed.reserve(entries.size());
    for (const RtreeEntry& e : entries) {
        const Point c = e.Box.Centre();
        const auto gx = static_cast<uint32_t>(std::clamp((c.X - all.XMin()) * sx, 0.0, 65535.0));
        const auto gy = static_cast<uint32_t>(std::clamp((c.Y - all.YMin()) * sy, 0.0, 65535.0));
        keyed.push_back({Hilbert(gx, gy),
                         Cell{e.Id, {RoundDown(e.Box.XMin()), RoundUp(e.Box.XMax()), RoundDown(e.Box.YMin()),
                                     RoundUp(e.Box.YMax())}}});
    }
    entries = {};
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.Id < b.second.Id;
    });
    std::vector<Cell> level;
    level.reserve(keyed.size());
    for (const auto& k : keyed) level.push_back(k.second);
    keyed = {};

    db.Execute("DELETE FROM " + Quoted(table + "_node"));
    db.Execute("DELETE FROM " + Quoted(table + "_rowid"));
    db.Execute("DELETE FROM " + Quoted(table + "_parent"));
    const Statement putNode = db.Prepare("INSERT INTO " + Quoted(table + "_node") + "(nodeno, data) VALUES (?, ?)");
    const Statement putRow = db.Prepare("INSERT INTO " + Quoted(table + "_rowid") + "(rowid, nodeno) VALUES (?, ?)");
    const Statement putParent =
        db.Prepare("INSERT INTO " + Quoted(table + "_parent") + "(nodeno, parentnode) VALUES (?, ?)");

    // Bottom-up: each level's cells spread evenly over as few nodes as hold
    // them (so that no node is under a third full, which a later delete would
    // have to mend); the last level of one node is the root, node 1.
    std::vector<unsigned char> blob(static_cast<size_t>(nodeSize));
    int64_t nextNode = 2;
    int depth = 0;
    std::vector<std::pair<int64_t, int64_t>> rowNodes;  // row id, leaf
    rowNodes.reserve(level.size());
    while (true) {
        const size_t nodes = std::max<size_t>(1, (level.size() + capacity - 1) / capacity);
        const bool root = nodes == 1;
        std::vector<Cell> above;
        above.reserve(nodes);
        for (size_t n = 0; n < nodes; ++n) {
            const size_t from = level.size() * n / nodes;
            const size_t to = level.size() * (n + 1) / nodes;
            const int64_t nodeNo = root ? 1 : nextNode++;
            std::fill(blob.begin(), blob.end(), 0);
            Put16(blob.data(), root ? static_cast<unsigned>(depth) : 0u);
            Put16(blob.data() + 2, static_cast<unsigned>(to - from));
            Cell box{nodeNo, {0, 0, 0, 0}};
            for (size_t i = from; i < to; ++i) {
                const Cell& c = level[i];
                unsigned char* p = blob.data() + 4 + (i - from) * kBytesPerCell;
                Put64(p, static_cast<uint64_t>(c.Id));
                for (int k = 0; k < 4; ++k) {
                    uint32_t bits = 0;
                    std::memcpy(&bits, &c.Box[static_cast<size_t>(k)], sizeof bits);
                    Put32(p + 8 + 4 * k, bits);
                }
                if (i == from) {
                    box.Box = c.Box;
                } else {
                    box.Box[0] = std::min(box.Box[0], c.Box[0]);
                    box.Box[1] = std::max(box.Box[1], c.Box[1]);
                    box.Box[2] = std::min(box.Box[2], c.Box[2]);
                    box.Box[3] = std::max(box.Box[3], c.Box[3]);
                }
                if (depth == 0) {
                    rowNodes.push_back({c.Id, nodeNo});
                } else {
                    sqlite3_bind_int64(putParent.get(), 1, c.Id);
                    sqlite3_bind_int64(putParent.get(), 2, nodeNo);
                    db.Step(putParent.get());
                }
            }
            sqlite3_bind_int64(putNode.get(), 1, nodeNo);
            sqlite3_bind_blob(putNode.get(), 2, blob.data(), nodeSize, SQLITE_STATIC);
            db.Step(putNode.get());
            above.push_back(box);
        }
        if (depth == 0) {
            // The rows' leaves, in row order: SQLite appends them to its table.
            std::sort(rowNodes.begin(), rowNodes.end());
            for (const auto& [row, node] : rowNodes) {
                sqlite3_bind_int64(putRow.get(), 1, row);
                sqlite3_bind_int64(putRow.get(), 2, node);
                db.Step(putRow.get());
            }
            rowNodes = {};
        }
        if (root) break;
        level = std::move(above);
        ++depth;
    }
    return RtreeFill::Written;
}

}  // namespace host::gdal
