#include "host/data/FeatureClass.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cfloat>
#include <cstddef>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>
#include <tuple>

#include "host/Errors.h"
#include "host/data/WhereClause.h"
#include "host/data/Workspace.h"
#include "host/geometry/Relations.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace host {

namespace {

using BoxPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<BoxPoint>;

Box ToBox(const Envelope& e) { return {{e.XMin(), e.YMin()}, {e.XMax(), e.YMax()}}; }

bool SameBox(const Box& a, const Box& b) {
    return a.min_corner().get<0>() == b.min_corner().get<0>() &&
           a.min_corner().get<1>() == b.min_corner().get<1>() &&
           a.max_corner().get<0>() == b.max_corner().get<0>() &&
           a.max_corner().get<1>() == b.max_corner().get<1>();
}

const Value& EmptyShape() {
    static const Value empty(Geometry{});
    return empty;
}

// The key a hash index files a value under: its number, when it has one.
std::optional<double> KeyOf(const Value& v) { return v.TryToDouble(); }

bool FitsShapeType(ShapeType t, const Geometry& g) {
    if (IsEmpty(g) || t == ShapeType::Null) return true;
    switch (t) {
        case ShapeType::Point:
            return std::holds_alternative<Point>(g);
        case ShapeType::Multipoint:
            return std::holds_alternative<Multipoint>(g);
        case ShapeType::Polyline:
            return std::holds_alternative<Polyline>(g);
        case ShapeType::Null:
            break;
    }
    return true;
}

[[noreturn]] void BadPosition(const FeatureClass& cls, int position) {
    Raise(err::InvalidArg, "Feature", fmt::format("{} has no field at position {}", cls.Name(), position));
}

}  // namespace

// --- indexes ---------------------------------------------------------------

// The rows holding one key, in ascending id order: one row inline; two or
// more in an ordered map (16 bytes: the id and a pointer, to the row or,
// marked in its lowest bit, to the map); many (a value most rows hold, as 0
// or -1 of a field just added) as a bit per id, their rows looked up in the
// class's row map. A bucket changes form as it grows and shrinks: a bitmap
// is kept while at least one id in 256 of its range holds the key, so that a
// walk reads a few words per row.
class KeyBucket {
public:
    KeyBucket() = default;
    KeyBucket(const KeyBucket&) = delete;
    KeyBucket& operator=(const KeyBucket&) = delete;
    KeyBucket(KeyBucket&& o) noexcept : m_id(o.m_id), m_ptr(std::exchange(o.m_ptr, 0)) {}
    KeyBucket& operator=(KeyBucket&& o) noexcept {
        if (this != &o) {
            delete More();
            m_id = o.m_id;
            m_ptr = std::exchange(o.m_ptr, 0);
        }
        return *this;
    }
    ~KeyBucket() { delete More(); }

    [[nodiscard]] bool Empty() const { return m_ptr == 0; }
    void Insert(OID id, const Row* row) {
        if (Many* more = More()) {
            more->Insert(id, row);
        } else if (m_ptr == 0) {
            m_id = id;
            m_ptr = reinterpret_cast<uintptr_t>(row);
        } else {
            auto* many = new Many;
            many->Insert(m_id, One());
            many->Insert(id, row);
            m_ptr = reinterpret_cast<uintptr_t>(many) | kMore;
        }
    }
    void Erase(OID id, const RowMap& rows) {
        Many* more = More();
        if (more == nullptr) {
            if (m_ptr != 0 && m_id == id) m_ptr = 0;
            return;
        }
        more->Erase(id, rows);
        if (more->Size() == 1) {
            more->ForEach(rows, [this](OID only, const Row* row) {
                m_id = only;
                m_ptr = reinterpret_cast<uintptr_t>(row);
            });
            delete more;
        }
    }
    template <class F>
    void ForEach(const RowMap& rows, F&& f) const {
        if (const Many* more = More()) {
            more->ForEach(rows, f);
        } else if (m_ptr != 0) {
            f(m_id, One());
        }
    }
    [[nodiscard]] bool Same(const KeyBucket& other, const RowMap& rows) const {
        std::vector<std::pair<OID, const Row*>> x, y;
        ForEach(rows, [&x](OID id, const Row* row) { x.emplace_back(id, row); });
        other.ForEach(rows, [&y](OID id, const Row* row) { y.emplace_back(id, row); });
        return x == y;
    }

private:
    class Many {
    public:
        [[nodiscard]] size_t Size() const { return m_map.size() + m_inBits; }
        void Insert(OID id, const Row* row) {
            if (m_bitmap && InBits(id)) {
                const auto k = static_cast<size_t>(id);
                if (k / 64 >= m_bits.size()) m_bits.resize(k / 64 + 1, 0);
                uint64_t& word = m_bits[k / 64];
                if ((word & Bit(k)) == 0) ++m_inBits;
                word |= Bit(k);
                return;
            }
            m_map.emplace_hint(m_map.empty() || m_map.rbegin()->first < id ? m_map.end() : m_map.lower_bound(id), id,
                               row);
            const size_t n = m_map.size();
            if (!m_bitmap && n >= kBitmapFrom && (n & (n - 1)) == 0) ToBits();  // at each doubling
        }
        void Erase(OID id, const RowMap& rows) {
            if (!m_bitmap || !InBits(id)) {
                m_map.erase(id);
                return;
            }
            const auto k = static_cast<size_t>(id);
            if (k / 64 >= m_bits.size() || (m_bits[k / 64] & Bit(k)) == 0) return;
            m_bits[k / 64] &= ~Bit(k);
            --m_inBits;
            while (!m_bits.empty() && m_bits.back() == 0) m_bits.pop_back();
            if (m_inBits * 256 < m_bits.size() * 64) ToMap(rows);
        }
        template <class F>
        void ForEach(const RowMap& rows, F&& f) const {
            auto it = m_map.begin();
            if (m_bitmap) {
                for (; it != m_map.end() && it->first < 0; ++it) f(it->first, it->second);
                ForEachBit([&](OID id) { f(id, &rows.Find(id)->second); });
            }
            for (; it != m_map.end(); ++it) f(it->first, it->second);
        }

    private:
        static constexpr size_t kBitmapFrom = 64;
        static bool InBits(OID id) { return id >= 0 && id < RowMap::kDenseIds; }
        static uint64_t Bit(size_t k) { return uint64_t{1} << (k % 64); }
        // The ids of the bits set, in ascending order.
        template <class F>
        void ForEachBit(F&& f) const {
            for (size_t w = 0; w < m_bits.size(); ++w)
                for (uint64_t word = m_bits[w]; word != 0; word &= word - 1)
                    f(static_cast<OID>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
        }
        // To a bitmap when the ids in its range hold the key densely enough
        // (one in 128: a bitmap is then no larger than the map).
        void ToBits() {
            size_t inRange = 0;
            OID top = -1;
            for (const auto& [id, row] : m_map)
                if (InBits(id)) {
                    ++inRange;
                    top = id;
                }
            if (inRange < kBitmapFrom || inRange * 128 < static_cast<size_t>(top + 1)) return;
            m_bits.assign(static_cast<size_t>(top) / 64 + 1, 0);
            for (auto it = m_map.begin(); it != m_map.end();) {
                if (!InBits(it->first)) {
                    ++it;
                    continue;
                }
                const auto k = static_cast<size_t>(it->first);
                m_bits[k / 64] |= Bit(k);
                it = m_map.erase(it);
            }
            m_inBits = inRange;
            m_bitmap = true;
        }
        void ToMap(const RowMap& rows) {
            ForEachBit([&](OID id) { m_map.emplace(id, &rows.Find(id)->second); });
            m_bits.clear();
            m_bits.shrink_to_fit();
            m_inBits = 0;
            m_bitmap = false;
        }

        std::map<OID, const Row*> m_map;  // every row, or with a bitmap the ids outside its range
        std::vector<uint64_t> m_bits;
        size_t m_inBits = 0;
        bool m_bitmap = false;
    };

    static constexpr uintptr_t kMore = 1;  // rows are at least 8-aligned
    [[nodiscard]] Many* More() const {
        return (m_ptr & kMore) != 0 ? reinterpret_cast<Many*>(m_ptr & ~kMore) : nullptr;
    }
    [[nodiscard]] const Row* One() const { return reinterpret_cast<const Row*>(m_ptr); }

    OID m_id = 0;
    uintptr_t m_ptr = 0;
};

// The index of one field: its rows by key (a field value's number), answering
// FIELD = value and the field's largest value. Whole-number keys from 0 up to
// a bound set when the index is built (four times the rows then) have a
// bucket in chunks of a table by key (a chunk whose keys are all gone is
// freed), the others an ordered map; rows whose value has no number are only
// counted.
class KeyIndex {
public:
    // For a class of this many rows.
    static KeyIndex ForRows(const RowMap& rows) {
        return KeyIndex(static_cast<double>(std::clamp<size_t>(4 * rows.size(), 1 << 16, 1 << 24)), rows);
    }
    KeyIndex(double bound, const RowMap& rows) : m_bound(bound), m_rows(&rows) {}
    [[nodiscard]] double Bound() const { return m_bound; }

    void Add(const std::optional<double>& key, OID id, const Row* row) {
        if (!key) {
            ++m_unkeyed;
            return;
        }
        if (Dense(*key)) {
            const auto k = static_cast<size_t>(*key);
            const size_t c = k >> kChunkBits;
            if (c >= m_chunks.size()) m_chunks.resize(std::max(c + 1, m_chunks.size() + m_chunks.size() / 2));
            if (!m_chunks[c]) m_chunks[c] = std::make_unique<Chunk>();
            KeyBucket& bucket = m_chunks[c]->buckets[k & kChunkMask];
            if (bucket.Empty()) ++m_chunks[c]->used;
            bucket.Insert(id, row);
            m_top = std::max(m_top, k + 1);
        } else {
            m_other[*key].Insert(id, row);
        }
    }
    void Remove(const std::optional<double>& key, OID id) {
        if (!key) {
            --m_unkeyed;
            return;
        }
        if (Dense(*key)) {
            const auto k = static_cast<size_t>(*key);
            KeyBucket* bucket = DenseBucket(k);
            if (bucket == nullptr || bucket->Empty()) return;
            bucket->Erase(id, *m_rows);
            if (bucket->Empty() && --m_chunks[k >> kChunkBits]->used == 0) m_chunks[k >> kChunkBits].reset();
            if (k + 1 == m_top)
                while (m_top > 0 && DenseEmpty(m_top - 1)) --m_top;
        } else if (const auto it = m_other.find(*key); it != m_other.end()) {
            it->second.Erase(id, *m_rows);
            if (it->second.Empty()) m_other.erase(it);
        }
    }
    [[nodiscard]] const KeyBucket* Find(double key) const {
        if (Dense(key)) {
            const KeyBucket* bucket = const_cast<KeyIndex*>(this)->DenseBucket(static_cast<size_t>(key));
            return bucket != nullptr && !bucket->Empty() ? bucket : nullptr;
        }
        const auto it = m_other.find(key);
        return it == m_other.end() ? nullptr : &it->second;
    }
    [[nodiscard]] size_t Unkeyed() const { return m_unkeyed; }
    [[nodiscard]] std::optional<double> Largest() const {
        std::optional<double> out;
        if (m_top > 0) out = static_cast<double>(m_top - 1);
        if (!m_other.empty()) out = out ? std::max(*out, m_other.rbegin()->first) : m_other.rbegin()->first;
        return out;
    }
    // The smallest and largest of the keys outside the table (the table's
    // keys are whole numbers from 0 below the bound).
    [[nodiscard]] std::optional<std::pair<double, double>> OtherRange() const {
        if (m_other.empty()) return std::nullopt;
        return std::make_pair(m_other.begin()->first, m_other.rbegin()->first);
    }
    // The same rows by the same keys (the buckets' forms may differ).
    friend bool operator==(const KeyIndex& a, const KeyIndex& b) {
        if (a.m_unkeyed != b.m_unkeyed || a.m_top != b.m_top || a.m_other.size() != b.m_other.size()) return false;
        for (auto x = a.m_other.begin(), y = b.m_other.begin(); x != a.m_other.end(); ++x, ++y)
            if (x->first != y->first || !x->second.Same(y->second, *a.m_rows)) return false;
        for (size_t k = 0; k < a.m_top; ++k) {
            const KeyBucket* x = const_cast<KeyIndex&>(a).DenseBucket(k);
            const KeyBucket* y = const_cast<KeyIndex&>(b).DenseBucket(k);
            const bool ex = x == nullptr || x->Empty(), ey = y == nullptr || y->Empty();
            if (ex != ey || (!ex && !x->Same(*y, *a.m_rows))) return false;
        }
        for (size_t c = 0; c < std::max(a.m_chunks.size(), b.m_chunks.size()); ++c) {
            const auto used = [c](const KeyIndex& i) {
                return c < i.m_chunks.size() && i.m_chunks[c] ? i.m_chunks[c]->used : size_t{0};
            };
            if (used(a) != used(b)) return false;
        }
        return true;
    }

private:
    static constexpr size_t kChunkBits = 10;
    static constexpr size_t kChunkMask = (size_t{1} << kChunkBits) - 1;
    struct Chunk {
        KeyBucket buckets[size_t{1} << kChunkBits];
        size_t used = 0;  // buckets holding rows
    };
    [[nodiscard]] bool Dense(double key) const { return key >= 0.0 && key < m_bound && key == std::floor(key); }
    KeyBucket* DenseBucket(size_t k) {
        const size_t c = k >> kChunkBits;
        return c < m_chunks.size() && m_chunks[c] ? &m_chunks[c]->buckets[k & kChunkMask] : nullptr;
    }
    [[nodiscard]] bool DenseEmpty(size_t k) const {
        const KeyBucket* bucket = const_cast<KeyIndex*>(this)->DenseBucket(k);
        return bucket == nullptr || bucket->Empty();
    }

    double m_bound;
    const RowMap* m_rows;  // the class's: the rows of ids a bucket keeps as bits
    std::vector<std::unique_ptr<Chunk>> m_chunks;
    size_t m_top = 0;  // one past the largest whole-number key held
    std::map<double, KeyBucket> m_other;
    size_t m_unkeyed = 0;
};

struct FeatureClass::Indexes {
    // The row pointer is stable while its row exists (rows are replaced in
    // place).
    using Entry = std::tuple<Box, OID, const Row*>;
    using Tree = bgi::rtree<Entry, bgi::quadratic<16>>;

    Tree tree;
    bool treeCurrent = true;
    // The rows whose shape changed since the tree was last brought up to
    // date, with the entry the tree holds for each (none: it holds none). A
    // change costs a note here; the next search (or extent) updates the tree,
    // entry by entry or, after changes of many rows (a set-up rewrites every
    // segment), packed anew: the tree is always current when it is read.
    using Stale = std::unordered_map<OID, std::optional<Entry>>;
    Stale stale;
    bool repack = false;  // too many changes to note: the tree is packed anew when next read
    std::unordered_map<int, KeyIndex> keys;  // by field position, built on first use
};

namespace {

std::optional<Box> BoxOf(const Row& row, int shapePos) {
    const Value& v = row.Values[static_cast<size_t>(shapePos)];
    if (!v.IsGeometry()) return std::nullopt;
    const Geometry& g = v.AsGeometry();
    if (IsEmpty(g)) return std::nullopt;
    const Envelope e = EnvelopeOf(g);
    if (e.IsEmpty()) return std::nullopt;
    return ToBox(e);
}

// Past a quarter of the tree's entries, the tree is packed anew on the next
// search instead (and the notes are dropped).
bool ManyStale(size_t stale, size_t entries) { return 4 * stale > entries + 64; }

}  // namespace

// --- RowValues -------------------------------------------------------------

RowValues::Array* RowValues::Array::Make(size_t n) {
    // The header and n values in one block.
    const size_t bytes = sizeof(Array) + n * sizeof(Value);
    auto* a = static_cast<Array*>(::operator new(bytes));
    a->refs = 1;
    a->size = static_cast<uint32_t>(n);
    return a;  // the caller constructs the n values
}

void RowValues::Array::Free(Array* a) {
    std::destroy_n(a->Values(), a->size);
    ::operator delete(a);
}

const Value& RowValues::at(size_t i) const {
    if (i >= size()) throw std::out_of_range("row value " + std::to_string(i) + " of " + std::to_string(size()));
    return m_array->Values()[i];
}

bool operator==(const RowValues& a, const RowValues& b) {
    return a.SameAs(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void RowValues::Own() {
    if (!m_array || m_array->refs == 1) return;
    Array* copy = Array::Make(m_array->size);
    std::uninitialized_copy(begin(), end(), copy->Values());
    Release();
    m_array = copy;
}

Value& RowValues::Edit(size_t i) {
    Own();
    return m_array->Values()[i];
}

void RowValues::Insert(size_t i, Value v) {
    const size_t n = size();
    Array* grown = Array::Make(n + 1);
    const bool own = Unshared();
    for (size_t k = 0, j = 0; k <= n; ++k) {
        Value* slot = grown->Values() + k;
        if (k == i) {
            new (slot) Value(std::move(v));
            continue;
        }
        if (own)
            new (slot) Value(std::move(m_array->Values()[j]));
        else
            new (slot) Value(m_array->Values()[j]);
        ++j;
    }
    Release();
    m_array = grown;
}

void RowValues::Erase(size_t i) {
    const size_t n = size();
    if (i >= n) return;
    Array* shrunk = Array::Make(n - 1);
    const bool own = Unshared();
    for (size_t k = 0, j = 0; k < n; ++k) {
        if (k == i) continue;
        Value* slot = shrunk->Values() + j++;
        if (own)
            new (slot) Value(std::move(m_array->Values()[k]));
        else
            new (slot) Value(m_array->Values()[k]);
    }
    Release();
    m_array = shrunk;
}

// --- RowMap ----------------------------------------------------------------

RowMap::value_type* RowMap::Find(OID id) {
    if (!Dense(id)) {
        const auto it = m_sparse.find(id);
        return it == m_sparse.end() ? nullptr : &*it;
    }
    const auto c = static_cast<size_t>(id) >> kChunkBits;
    if (c >= m_chunks.size() || !m_chunks[c]) return nullptr;
    Slot& slot = m_chunks[c]->cells[static_cast<size_t>(id) & kChunkMask];
    return slot.used ? slot.Get() : nullptr;
}

RowMap::value_type* RowMap::Emplace(OID id, Row row) {
    if (!Dense(id)) {
        const auto [it, added] = m_sparse.emplace(id, std::move(row));
        if (!added) return nullptr;
        ++m_size;
        return &*it;
    }
    const auto c = static_cast<size_t>(id) >> kChunkBits;
    if (c >= m_chunks.size()) m_chunks.resize(std::max(c + 1, 2 * m_chunks.size()));
    if (!m_chunks[c]) m_chunks[c] = std::make_unique<Chunk>();
    Chunk& chunk = *m_chunks[c];
    Slot& slot = chunk.cells[static_cast<size_t>(id) & kChunkMask];
    if (slot.used) return nullptr;
    value_type* stored = new (slot.storage) value_type(id, std::move(row));
    slot.used = true;
    ++chunk.used;
    ++m_size;
    return stored;
}

void RowMap::Erase(OID id) {
    if (!Dense(id)) {
        m_size -= m_sparse.erase(id);
        return;
    }
    const auto c = static_cast<size_t>(id) >> kChunkBits;
    if (c >= m_chunks.size() || !m_chunks[c]) return;
    Chunk& chunk = *m_chunks[c];
    Slot& slot = chunk.cells[static_cast<size_t>(id) & kChunkMask];
    if (!slot.used) return;
    slot.Get()->~value_type();
    slot.used = false;
    --m_size;
    if (--chunk.used == 0) m_chunks[c].reset();
}

void RowMap::Clear() {
    for (auto& chunk : m_chunks) {
        if (!chunk) continue;
        for (Slot& slot : chunk->cells)
            if (slot.used) slot.Get()->~value_type();
    }
    m_chunks.clear();
    m_sparse.clear();
    m_size = 0;
}

const RowMap::value_type& RowMap::back() const {
    if (!m_sparse.empty() && m_sparse.rbegin()->first >= 0) return *m_sparse.rbegin();
    for (size_t c = m_chunks.size(); c-- > 0;) {
        if (!m_chunks[c]) continue;
        for (size_t k = size_t{1} << kChunkBits; k-- > 0;) {
            Slot& slot = m_chunks[c]->cells[k];
            if (slot.used) return *slot.Get();
        }
    }
    return *m_sparse.rbegin();  // only negative ids
}

// --- Feature ---------------------------------------------------------------

Feature::Feature(std::shared_ptr<FeatureClass> cls, Row row)
    : m_class(std::move(cls)), m_row(std::move(row)), m_schemaVersion(m_class->SchemaVersion()) {}

void Feature::Sync() const {
    const auto& log = m_class->m_schemaLog;
    while (m_schemaVersion < log.size()) {
        const auto& step = log[m_schemaVersion++];
        RowValues& values = m_row.Values;
        if (step.added) {
            values.Insert(std::min(static_cast<size_t>(step.position), values.size()), step.fill);
        } else if (static_cast<size_t>(step.position) < values.size()) {
            values.Erase(static_cast<size_t>(step.position));
        }
    }
}

const Fields& Feature::GetFields() const { return m_class->GetFields(); }

const Value& Feature::GetValue(int position) const {
    Sync();
    if (position < 0 || position >= std::ssize(m_row.Values)) BadPosition(*m_class, position);
    return m_row.Values[static_cast<size_t>(position)];
}

void Feature::PutValue(int position, Value v) {
    Sync();
    const Fields& fields = GetFields();
    if (position < 0 || position >= fields.FieldCount()) BadPosition(*m_class, position);
    const Field& field = fields.GetField(position);
    if (field.Type == FieldType::OID) {
        Raise(err::InvalidArg, "Feature",
              fmt::format("Field {} of {} is not editable", field.Name, m_class->Name()));
    }
    Value& slot = m_row.Values.Edit(static_cast<size_t>(position));
    if (field.Type == FieldType::Geometry) {
        if (v.IsNull()) {
            slot = EmptyShape();
            return;
        }
        if (!v.IsGeometry())
            Raise(err::TypeMismatch, "Feature",
                  fmt::format("Type mismatch: {} takes a geometry", field.Name));
        if (!FitsShapeType(m_class->GetShapeType(), v.AsGeometry())) {
            Raise(err::WrongGeometryType, "Feature",
                  fmt::format("The geometry does not fit the shape type of {}", m_class->Name()));
        }
        slot = std::move(v);
        return;
    }
    if (v.IsNull()) {
        slot = Value();
        return;
    }
    switch (field.Type) {
        case FieldType::SmallInteger:
            slot = Value(static_cast<int32_t>(v.ToInt16()));
            break;
        case FieldType::Integer:
            slot = Value(v.ToInt32());
            break;
        case FieldType::Single: {
            const double d = v.ToDouble();
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
                Raise(err::Overflow, "Feature", fmt::format("Overflow: {} is out of range", d));
            }
            slot = Value(static_cast<double>(static_cast<float>(d)));
            break;
        }
        case FieldType::Double:
            slot = Value(v.ToDouble());
            break;
        case FieldType::String:
            if (v.IsString())
                slot = std::move(v);  // shares the text with the value given
            else
                slot = Value(v.ToString());
            break;
        case FieldType::Date:
            if (v.IsGeometry())
                Raise(err::TypeMismatch, "Feature",
                      fmt::format("Type mismatch: {} takes a date", field.Name));
            slot = std::move(v);
            break;
        case FieldType::OID:
        case FieldType::Geometry:
            break;  // handled above
    }
}

Geometry Feature::Shape() const {
    Sync();
    const Value& v = m_row.Values[static_cast<size_t>(m_class->m_shapePos)];
    return v.IsGeometry() ? v.AsGeometry() : Geometry{};
}

void Feature::SetShape(Geometry g) {
    Sync();
    PutValue(m_class->m_shapePos, IsEmpty(g) ? EmptyShape() : Value(std::move(g)));
}

Envelope Feature::Extent() const {
    Sync();
    const Value& v = m_row.Values[static_cast<size_t>(m_class->m_shapePos)];
    return v.IsGeometry() ? EnvelopeOf(v.AsGeometry()) : Envelope{};
}

void Feature::Store() {
    Sync();
    m_class->WriteRow(m_row);
}

void Feature::Delete() { m_class->RemoveRow(m_row.Id); }

// --- FeatureCursor and SelectionSet ---------------------------------------

FeatureCursor::FeatureCursor(std::shared_ptr<FeatureClass> cls, std::vector<OID> ids)
    : m_class(std::move(cls)), m_ids(std::move(ids)) {}

FeatureCursor::FeatureCursor(std::shared_ptr<FeatureClass> cls, std::vector<OID> ids,
                             std::vector<const Row*> rows)
    : m_class(std::move(cls)),
      m_ids(std::move(ids)),
      m_rows(std::move(rows)),
      m_removals(m_class->m_removals) {}

FeaturePtr FeatureCursor::NextFeature() {
    while (m_next < m_ids.size()) {
        const size_t i = m_next++;
        const Row* row =
            (i < m_rows.size() && m_removals == m_class->m_removals) ? m_rows[i] : m_class->FindRow(m_ids[i]);
        if (row != nullptr) return std::make_shared<Feature>(m_class, *row);
    }
    return nullptr;
}

FeatureCursorPtr SelectionSet::Search(const QueryFilter* filter) const {
    return m_class->MakeCursor(m_class->Collect(filter, &m_ids));
}

// --- FeatureClass ----------------------------------------------------------

FeatureClass::FeatureClass(std::string name, ShapeType shapeType, std::string oidFieldName)
    : m_name(std::move(name)), m_shapeType(shapeType), m_idx(std::make_unique<Indexes>()) {
    m_fields.Append(Field{std::move(oidFieldName), FieldType::OID, 0});
    m_fields.Append(Field{"Shape", FieldType::Geometry, 0});
}

FeatureClass::~FeatureClass() = default;

const std::string& FeatureClass::ShapeFieldName() const { return m_fields.GetField(m_shapePos).Name; }
const std::string& FeatureClass::OIDFieldName() const { return m_fields.GetField(m_oidPos).Name; }

double FeatureClass::XYTolerance() const {
    return m_workspace != nullptr ? m_workspace->XYTolerance() : kDefaultXYTolerance;
}

void FeatureClass::CheckSchemaUnlocked(const char* what) const {
    if (m_workspace != nullptr && m_workspace->IsBeingEdited()) {
        Raise(err::SchemaLocked, "FeatureClass",
              fmt::format("Cannot {} in {} while its workspace is being edited", what, m_name));
    }
}

Value FeatureClass::DefaultValue(const Field& f) const {
    switch (f.Type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
            return Value(int32_t{0});
        case FieldType::Single:
        case FieldType::Double:
            return Value(0.0);
        case FieldType::String: {
            static const Value empty{std::string()};
            return empty;
        }
        case FieldType::Geometry:
            return EmptyShape();
        case FieldType::Date:
        case FieldType::OID:
            break;
    }
    return Value();
}

void FeatureClass::AddField(const Field& field) {
    CheckSchemaUnlocked("add a field");
    if (field.Name.empty()) Raise(err::InvalidArg, "FeatureClass", "A field needs a name");
    if (m_fields.FindField(field.Name) >= 0) {
        Raise(err::InvalidArg, "FeatureClass",
              fmt::format("{} already has a field named {}", m_name, field.Name));
    }
    if (field.Type == FieldType::OID || field.Type == FieldType::Geometry) {
        Raise(err::InvalidArg, "FeatureClass",
              fmt::format("Cannot add {}: a class has one object id and one shape field", field.Name));
    }
    const Value fill = DefaultValue(field);
    for (auto& [id, row] : m_rows) row.Values.Append(fill);
    const int position = m_fields.FieldCount();
    m_fields.Append(field);
    m_schemaChanges.push_back({true, field});
    m_schemaLog.push_back({true, position, fill});
    // The other fields keep their positions and the rows their addresses: their indexes stay as they are.
}

void FeatureClass::DeleteField(int position) {
    CheckSchemaUnlocked("delete a field");
    if (position < 0 || position >= m_fields.FieldCount()) {
        Raise(err::InvalidArg, "FeatureClass",
              fmt::format("{} has no field at position {}", m_name, position));
    }
    if (position == m_oidPos || position == m_shapePos) {
        Raise(err::InvalidArg, "FeatureClass",
              fmt::format("Cannot delete {} of {}", m_fields.GetField(position).Name, m_name));
    }
    const Field field = m_fields.GetField(position);
    for (auto& [id, row] : m_rows) row.Values.Erase(static_cast<size_t>(position));
    m_fields.Erase(position);
    if (m_oidPos > position) --m_oidPos;
    if (m_shapePos > position) --m_shapePos;
    m_schemaChanges.push_back({false, field});
    m_schemaLog.push_back({false, position, Value()});
    m_idx->keys.clear();
}

FeaturePtr FeatureClass::CreateFeature() {
    if (m_nextId > INT32_MAX)
        Raise(err::Overflow, "FeatureClass", fmt::format("{} has run out of object ids", m_name));
    Row row;
    row.Id = m_nextId;
    std::vector<Value> values;
    values.reserve(m_fields.All().size());
    for (const Field& f : m_fields.All()) values.push_back(DefaultValue(f));
    values[static_cast<size_t>(m_oidPos)] = Value(static_cast<int32_t>(row.Id));
    row.Values = std::move(values);
    Commit(row.Id, row);
    return std::make_shared<Feature>(shared_from_this(), std::move(row));
}

FeaturePtr FeatureClass::GetFeature(OID id) {
    const Row* row = FindRow(id);
    if (row == nullptr) Raise(err::NotFound, "FeatureClass", fmt::format("{} has no feature {}", m_name, id));
    return std::make_shared<Feature>(shared_from_this(), *row);
}

int FeatureClass::FeatureCount(const QueryFilter* filter) {
    if (filter == nullptr) return static_cast<int>(m_rows.size());
    return static_cast<int>(Query(filter).size());
}

FeatureCursorPtr FeatureClass::Search(const QueryFilter* filter, bool /*recycling*/) {
    // Every feature handed out is a copy of its own, recycling or not.
    return MakeCursor(Collect(filter, nullptr));
}

FeatureCursorPtr FeatureClass::MakeCursor(Hits hits) {
    return FeatureCursorPtr(new FeatureCursor(shared_from_this(), std::move(hits.ids), std::move(hits.rows)));
}

SelectionSetPtr FeatureClass::Select(const QueryFilter* filter) {
    auto sel = std::make_shared<SelectionSet>(shared_from_this());
    for (OID id : Query(filter)) sel->Add(id);
    return sel;
}

std::vector<OID> FeatureClass::Query(const QueryFilter* filter, const std::set<OID>* among) {
    return Collect(filter, among).ids;
}

FeatureClass::Hits FeatureClass::Collect(const QueryFilter* filter, const std::set<OID>* among) {
    Hits out;
    const auto add = [&out](OID id, const Row& row) {
        out.ids.push_back(id);
        out.rows.push_back(&row);
    };
    const auto selected = [among](OID id) { return among == nullptr || among->count(id) != 0; };
    const WhereClause where =
        filter != nullptr ? WhereClause::Parse(filter->WhereClause, m_fields) : WhereClause();
    const auto* spatial = dynamic_cast<const SpatialFilter*>(filter);

    if (spatial != nullptr) {
        if (spatial->GeometryField != ShapeFieldName()) {
            Raise(err::InvalidArg, "SpatialFilter",
                  fmt::format("{} has no geometry field {}", m_name, spatial->GeometryField));
        }
        const Geometry& fg = spatial->FilterGeometry;
        if (IsEmpty(fg)) Raise(err::InvalidArg, "SpatialFilter", "The spatial filter has no geometry");
        const SpatialRel rel = spatial->Relation;
        if (rel != SpatialRel::Intersects && rel != SpatialRel::Touches && rel != SpatialRel::Within) {
            Raise(err::InvalidArg, "SpatialFilter",
                  fmt::format("Unsupported spatial relation {}", static_cast<int>(rel)));
        }
        const double tol = XYTolerance();
        Envelope box = EnvelopeOf(fg);
        box.Expand(tol, tol, false);

        EnsureTree();
        std::vector<Indexes::Entry> hits;
        m_idx->tree.query(bgi::intersects(ToBox(box)), std::back_inserter(hits));
        std::sort(hits.begin(), hits.end(), [](const Indexes::Entry& a, const Indexes::Entry& b) {
            return std::get<1>(a) < std::get<1>(b);
        });

        // A shape whose envelope lies inside a filter envelope intersects it.
        const auto* filterBox = std::get_if<Envelope>(&fg);
        const bool boxShortcut = rel == SpatialRel::Intersects && filterBox != nullptr;
        out.ids.reserve(hits.size());
        out.rows.reserve(hits.size());
        // The candidates' rows lie scattered in memory: start fetching them
        // all at once instead of one after the other.
        for (const auto& hit : hits) __builtin_prefetch(std::get<2>(hit)->Values.begin());
        for (const auto& [entryBox, id, rowPtr] : hits) {
            if (!selected(id)) continue;
            const Row& row = *rowPtr;
            if (!where.Matches(row)) continue;
            if (boxShortcut && bg::covered_by(entryBox, ToBox(*filterBox))) {
                add(id, row);
                continue;
            }
            const Geometry& shape = row.Values[static_cast<size_t>(m_shapePos)].AsGeometry();
            bool hit = false;
            switch (rel) {
                case SpatialRel::Intersects:
                    hit = Intersects(shape, fg, tol);
                    break;
                case SpatialRel::Touches:
                    hit = Touches(fg, shape, tol);
                    break;
                case SpatialRel::Within:
                    hit = Within(fg, shape, tol);
                    break;
            }
            if (hit) add(id, row);
        }
        return out;
    }

    if (!where.Empty()) {
        const auto& first = where.Terms().front();
        const KeyBucket* bucket = Keys(first.position).Find(first.value);
        if (bucket == nullptr) return out;
        bucket->ForEach(m_rows, [&](OID id, const Row* row) {
            if (selected(id) && where.Matches(*row)) add(id, *row);
        });
        return out;
    }

    if (among != nullptr) {
        for (OID id : *among) {
            if (const Row* row = FindRow(id)) add(id, *row);
        }
        return out;
    }
    out.ids.reserve(m_rows.size());
    out.rows.reserve(m_rows.size());
    for (const auto& [id, row] : m_rows) add(id, row);
    return out;
}

KeyIndex& FeatureClass::Keys(int position) {
    auto it = m_idx->keys.find(position);
    if (it == m_idx->keys.end()) {
        KeyIndex index = KeyIndex::ForRows(m_rows);
        for (const auto& [id, row] : m_rows) index.Add(KeyOf(row.Values[static_cast<size_t>(position)]), id, &row);
        it = m_idx->keys.emplace(position, std::move(index)).first;
    }
    return it->second;
}

FeatureClass::FieldMax FeatureClass::MaxOfField(int position) {
    if (position < 0 || position >= m_fields.FieldCount()) BadPosition(*this, position);
    const KeyIndex& index = Keys(position);
    FieldMax out;
    if (index.Unkeyed() > 0) return out;
    const std::optional<double> largest = index.Largest();
    if (!largest) {
        out.Known = true;
        return out;
    }
    // The conversion rounds monotonically: the largest value converts to the
    // largest result, and every value converts when the extremes do (the
    // table's keys always do).
    const auto converts = [](double v) { return !std::isnan(v) && std::abs(v) < 4294967296.0; };
    const auto other = index.OtherRange();
    if (other && (!converts(other->first) || !converts(other->second))) return out;
    try {
        if (other) {
            (void)Value(other->first).ToInt32();
            (void)Value(other->second).ToInt32();
        }
        out.Max = Value(*largest).ToInt32();
    } catch (const HostError&) {
        return out;
    }
    out.Known = true;
    return out;
}

Envelope FeatureClass::Extent() {
    EnsureTree();
    if (m_idx->tree.empty()) return {};
    const Box b = m_idx->tree.bounds();
    return Envelope(b.min_corner().get<0>(), b.min_corner().get<1>(), b.max_corner().get<0>(),
                    b.max_corner().get<1>());
}

const Row* FeatureClass::FindRow(OID id) const {
    const RowMap::value_type* found = m_rows.Find(id);
    return found == nullptr ? nullptr : &found->second;
}

void FeatureClass::UnfileKeys(OID id, const Row* before, const Row* after) {
    m_keysToFile.clear();
    for (auto& [pos, index] : m_idx->keys) {
        // The same value (most fields of a store): the same key, found without reading it.
        if (before != nullptr && after != nullptr &&
            before->Values[static_cast<size_t>(pos)].Identical(after->Values[static_cast<size_t>(pos)]))
            continue;
        const std::optional<double> oldKey =
            before != nullptr ? KeyOf(before->Values[static_cast<size_t>(pos)]) : std::nullopt;
        const std::optional<double> newKey =
            after != nullptr ? KeyOf(after->Values[static_cast<size_t>(pos)]) : std::nullopt;
        if (before != nullptr && after != nullptr && oldKey == newKey) continue;  // the row stays in place
        if (before != nullptr) index.Remove(oldKey, id);
        if (after != nullptr) m_keysToFile.emplace_back(&index, newKey);
    }
}

void FeatureClass::FileKeys(OID id, const Row* stored) {
    for (const auto& [index, key] : m_keysToFile) index->Add(key, id, stored);
    m_keysToFile.clear();
}

std::optional<Row> FeatureClass::SwapRow(OID id, std::optional<Row> row) {
    RowMap::value_type* it = m_rows.Find(id);
    const Row* before = it != nullptr ? &it->second : nullptr;
    if (row) row->Id = id;
    const Row* after = row ? &*row : nullptr;
    UnfileKeys(id, before, after);

    // R-tree: its entry is due for an update unless the row stays in place
    // with the same shape value (the shape left as it was).
    const size_t shapePos = static_cast<size_t>(m_shapePos);
    const bool sameShape = before != nullptr && after != nullptr &&
                           before->Values[shapePos].SharesWith(after->Values[shapePos]);
    if (!sameShape) MarkStale(id, before);

    std::optional<Row> previous;
    const Row* stored = nullptr;
    if (it != nullptr) {
        previous = std::move(it->second);
        if (row) {
            it->second = std::move(*row);
            stored = &it->second;
        } else {
            m_rows.Erase(id);
            ++m_removals;
        }
    } else if (row) {
        stored = &m_rows.Emplace(id, std::move(*row))->second;
    }
    FileKeys(id, stored);

    m_touched.insert(id);
    if (id >= m_nextId) m_nextId = id + 1;
    return previous;
}

void FeatureClass::Commit(OID id, std::optional<Row> row) {
    std::optional<Row> before = SwapRow(id, std::move(row));
    if (m_workspace != nullptr) m_workspace->RecordBefore(this, id, before);
}

void FeatureClass::WriteRow(const Row& row) {
    RowMap::value_type* it = m_rows.Find(row.Id);
    if (it == nullptr)
        Raise(err::NotFound, "Feature", fmt::format("Feature {} of {} no longer exists", row.Id, m_name));
    if (row.Values.size() != m_fields.All().size()) {
        Raise(err::InvalidArg, "Feature",
              fmt::format("Feature {} does not match the fields of {}", row.Id, m_name));
    }
    // When nothing keeps the stored state (no journal entry is due and no
    // other copy shares it), the stored values are overwritten where they
    // stand: a feature stored once per field (CopyAttributes) then costs no
    // allocation after the first.
    Row& stored = it->second;
    const bool journaled = m_workspace != nullptr && m_workspace->JournalsChange(this, row.Id);
    if (journaled || !stored.Values.Unshared() || stored.Values.SameAs(row.Values)) {
        Commit(row.Id, row);
        return;
    }
    const size_t shapePos = static_cast<size_t>(m_shapePos);
    const Value& oldShape = stored.Values[shapePos];
    const Value& newShape = row.Values[shapePos];
    const bool sameShape = oldShape.IsGeometry() && oldShape.SharesWith(newShape);
    if (!sameShape) MarkStale(row.Id, &stored);
    UnfileKeys(row.Id, &stored, &row);
    for (size_t i = 0; i < row.Values.size(); ++i)
        if (!stored.Values[i].Identical(row.Values[i])) stored.Values.Edit(i) = row.Values[i];
    FileKeys(row.Id, &stored);
    m_touched.insert(row.Id);
}

void FeatureClass::RemoveRow(OID id) {
    if (!Exists(id))
        Raise(err::NotFound, "Feature", fmt::format("Feature {} of {} no longer exists", id, m_name));
    Commit(id, std::nullopt);
}

void FeatureClass::LoadRow(Row row) {
    if (row.Values.size() != m_fields.All().size()) {
        Raise(err::InvalidArg, "FeatureClass",
              fmt::format("Row {} has {} values; {} has {} fields", row.Id, row.Values.size(), m_name,
                          m_fields.FieldCount()));
    }
    if (row.Id < INT32_MIN || row.Id > INT32_MAX) {
        Raise(err::Overflow, "FeatureClass",
              fmt::format("Object id {} of {} is out of range", row.Id, m_name));
    }
    const Value& shape = row.Values[static_cast<size_t>(m_shapePos)];
    if (shape.IsNull()) {
        row.Values.Edit(static_cast<size_t>(m_shapePos)) = EmptyShape();
    } else if (!shape.IsGeometry()) {
        Raise(err::InvalidArg, "FeatureClass", fmt::format("Row {} of {} has no geometry", row.Id, m_name));
    }
    row.Values.Edit(static_cast<size_t>(m_oidPos)) = Value(static_cast<int32_t>(row.Id));
    const OID id = row.Id;
    if (m_rows.Emplace(id, std::move(row)) == nullptr)
        Raise(err::InvalidArg, "FeatureClass", fmt::format("{} already has row {}", m_name, id));
    if (id >= m_nextId) m_nextId = id + 1;
    m_idx->treeCurrent = false;
    m_idx->keys.clear();
}

void FeatureClass::BuildIndexes() {
    PackTree();
    m_idx->keys.clear();
}

void FeatureClass::PackTree() {
    std::vector<Indexes::Entry> entries;
    entries.reserve(m_rows.size());
    for (const auto& [id, row] : m_rows) {
        if (const auto box = BoxOf(row, m_shapePos)) entries.emplace_back(*box, id, &row);
    }
    m_idx->tree = Indexes::Tree(entries.begin(), entries.end());  // bulk load (packing)
    m_idx->treeCurrent = true;
    m_idx->repack = false;
    Indexes::Stale().swap(m_idx->stale);
}

void FeatureClass::MarkStale(OID id, const Row* before) {
    Indexes& idx = *m_idx;
    if (!idx.treeCurrent || idx.repack) return;  // packed anew on the next search
    const auto [it, first] = idx.stale.try_emplace(id);
    if (!first) return;  // the tree holds what it held at the first change
    if (ManyStale(idx.stale.size(), idx.tree.size())) {
        idx.repack = true;
        Indexes::Stale().swap(idx.stale);
        return;
    }
    if (before == nullptr) return;
    if (const auto box = BoxOf(*before, m_shapePos)) it->second = Indexes::Entry{*box, id, before};
}

void FeatureClass::EnsureTree() {
    Indexes& idx = *m_idx;
    if (!idx.treeCurrent || idx.repack) {
        PackTree();
        return;
    }
    if (idx.stale.empty()) return;
    for (const auto& [id, held] : idx.stale) {
        if (held) idx.tree.remove(*held);
        const Row* row = FindRow(id);
        if (row == nullptr) continue;
        if (const auto box = BoxOf(*row, m_shapePos)) idx.tree.insert(Indexes::Entry{*box, id, row});
    }
    Indexes::Stale().swap(idx.stale);  // its buckets too: a clear writes every one, at every search
}

void FeatureClass::MarkSaved() {
    m_touched.clear();
    m_schemaChanges.clear();
}

bool FeatureClass::IndexesConsistent() const {
    if (!m_idx->treeCurrent) return false;
    const_cast<FeatureClass*>(this)->EnsureTree();  // the changes noted go into the tree
    std::vector<Indexes::Entry> expected;
    for (const auto& [id, row] : m_rows) {
        if (const auto box = BoxOf(row, m_shapePos)) expected.emplace_back(*box, id, &row);
    }
    std::vector<Indexes::Entry> actual(m_idx->tree.begin(), m_idx->tree.end());
    if (actual.size() != expected.size() || m_idx->tree.size() != expected.size()) return false;
    const auto byId = [](const Indexes::Entry& a, const Indexes::Entry& b) {
        return std::get<1>(a) < std::get<1>(b);
    };
    std::sort(actual.begin(), actual.end(), byId);
    for (size_t i = 0; i < actual.size(); ++i) {
        const auto& [box, id, row] = actual[i];
        const auto& [wantBox, wantId, wantRow] = expected[i];
        if (id != wantId || row != wantRow || !SameBox(box, wantBox)) return false;
    }

    for (const auto& [pos, index] : m_idx->keys) {
        KeyIndex fresh(index.Bound(), m_rows);
        for (const auto& [id, row] : m_rows) fresh.Add(KeyOf(row.Values[static_cast<size_t>(pos)]), id, &row);
        if (!(fresh == index)) return false;
    }
    return true;
}

}  // namespace host
