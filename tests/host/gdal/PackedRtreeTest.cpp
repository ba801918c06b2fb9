#include "host/gdal/PackedRtree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace host::gdal {
namespace {

struct Db {
    Db() {
        sqlite3_open(":memory:", &handle);
        Run("CREATE VIRTUAL TABLE idx USING rtree(id, minx, maxx, miny, maxy)");
        Run("BEGIN");
    }
    ~Db() { sqlite3_close(handle); }
    void Run(const std::string& sql) const {
        char* error = nullptr;
        const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
        const std::string why = error != nullptr ? error : "";
        sqlite3_free(error);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << why;
    }
    std::vector<std::string> Column(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
        std::vector<std::string> out;
        while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return out;
    }
    std::set<int64_t> Hits(const Envelope& q) const {
        std::set<int64_t> out;
        for (const std::string& id : Column("SELECT id FROM idx WHERE maxx >= " + std::to_string(q.XMin()) +
                                            " AND minx <= " + std::to_string(q.XMax()) + " AND maxy >= " +
                                            std::to_string(q.YMin()) + " AND miny <= " + std::to_string(q.YMax())))
            out.insert(std::stoll(id));
        return out;
    }
    sqlite3* handle = nullptr;
};

std::set<int64_t> BruteForce(const std::vector<RtreeEntry>& entries, const Envelope& q) {
    std::set<int64_t> out;
    for (const RtreeEntry& e : entries)
        if (e.Box.Intersects(q)) out.insert(e.Id);
    return out;
}

// Boxes of road-like size spread over a 40 km square, ids with gaps.
std::vector<RtreeEntry> RoadBoxes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(500000.0, 540000.0), size(0.0, 300.0);
    std::vector<RtreeEntry> out;
    for (size_t i = 0; i < n; ++i) {
        const double x = at(rng), y = at(rng) + 5e6;
        out.push_back({static_cast<int64_t>(3 * i + 1), Envelope(x, y, x + size(rng), y + size(rng))});
    }
    return out;
}

// Packed trees of one node, two levels and three levels are trees SQLite
// itself finds sound, answer window queries as a scan of the boxes does, and
// stay sound and right while SQLite deletes and inserts rows afterwards.
TEST(PackedRtree, SqliteReadsAndUpdatesThePackedTree) {
    for (const size_t n : {0u, 7u, 51u, 52u, 2000u, 30000u}) {
        SCOPED_TRACE(n);
        Db db;
        db.Run("INSERT INTO idx VALUES (99999999, 0, 1, 0, 1)");  // replaced, not kept
        std::vector<RtreeEntry> entries = RoadBoxes(n, static_cast<unsigned>(n));
        ASSERT_EQ(FillPackedRtree(db.handle, "idx", entries), RtreeFill::Written);
        EXPECT_EQ(db.Column("SELECT rtreecheck('idx')"), std::vector<std::string>{"ok"});
        EXPECT_EQ(db.Column("SELECT count(*) FROM idx"), std::vector<std::string>{std::to_string(n)});
        const int depth = n <= 51 ? 0 : n <= 51 * 51 ? 1 : 2;
        EXPECT_EQ(db.Column("SELECT hex(substr(data, 1, 2)) FROM idx_node WHERE nodeno = 1"),
                  std::vector<std::string>{depth == 0 ? "0000" : depth == 1 ? "0001" : "0002"});
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> at(499000.0, 541000.0);
        for (int q = 0; q < 20; ++q) {
            const double x = at(rng), y = at(rng) + 5e6;
            const Envelope window(x, y, x + 2000, y + 1500);
            EXPECT_EQ(db.Hits(window), BruteForce(entries, window));
        }
        // Every box holds its entry's extent (bounds rounded outwards).
        for (size_t i = 0; i < std::min<size_t>(n, 50); ++i) {
            const RtreeEntry& e = entries[i * n / std::min<size_t>(n, 50)];
            EXPECT_EQ(db.Hits(Envelope(e.Box.XMin(), e.Box.YMin(), e.Box.XMin(), e.Box.YMin())).count(e.Id), 1u);
            EXPECT_EQ(db.Hits(Envelope(e.Box.XMax(), e.Box.YMax(), e.Box.XMax(), e.Box.YMax())).count(e.Id), 1u);
        }
        // SQLite's own deletes (which dissolve nodes that run low) and inserts.
        db.Run("DELETE FROM idx WHERE id % 7 <> 1");
        db.Run("INSERT INTO idx VALUES (-5, 510000, 510010, 5010000, 5010020)");
        EXPECT_EQ(db.Column("SELECT rtreecheck('idx')"), std::vector<std::string>{"ok"});
        std::erase_if(entries, [](const RtreeEntry& e) { return e.Id % 7 != 1; });
        entries.push_back({-5, Envelope(510000, 5010000, 510010, 5010020)});
        const Envelope window(505000, 5005000, 515000, 5015000);
        EXPECT_EQ(db.Hits(window), BruteForce(entries, window));
    }
}

TEST(PackedRtree, LeavesOtherTablesToSql) {
    Db db;
    db.Run("CREATE VIRTUAL TABLE ints USING rtree_i32(id, minx, maxx, miny, maxy)");
    db.Run("CREATE VIRTUAL TABLE cube USING rtree(id, minx, maxx, miny, maxy, minz, maxz)");
    db.Run("CREATE TABLE plain(id, minx, maxx, miny, maxy)");
    const std::vector<RtreeEntry> one{{1, Envelope(0, 0, 1, 1)}};
    for (const char* table : {"ints", "cube", "plain", "missing"})
        EXPECT_EQ(FillPackedRtree(db.handle, table, one), RtreeFill::NotPossible) << table;
    EXPECT_EQ(db.Column("SELECT count(*) FROM ints"), std::vector<std::string>{"0"});
    sqlite3_db_config(db.handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    EXPECT_EQ(FillPackedRtree(db.handle, "idx", one), RtreeFill::NotPossible);
}

}  // namespace
}  // namespace host::gdal
