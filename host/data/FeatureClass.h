#pragma once
// Feature classes, features, cursors and selection sets. All data lives in
// memory; a class keeps an R-tree over its shapes and, per field searched, an
// index of its rows by value answering FIELD = value and the field's largest
// value, all current through every edit, undo and redo. Like the rest of the
// host's data, rows and values live on its one thread: their sharing counts
// are plain ones.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host/data/Field.h"
#include "host/data/IdSet.h"
#include "host/data/QueryFilter.h"
#include "host/data/SpatialReference.h"
#include "host/data/Value.h"
#include "host/geometry/Geometry.h"

namespace host {

using OID = int64_t;

class Workspace;
class FeatureClass;
class KeyIndex;
class FeatureCursor;
class SelectionSet;

// The values of a row by field position. Copies share one array until one of
// them is changed (copy on write): a search hands out features and the edit
// journal keeps earlier states without copying a value. Reading never copies;
// Edit makes the values this copy's own first.
class RowValues {
public:
    RowValues() = default;
    RowValues(const std::vector<Value>& values) : m_array(Array::Make(values.size())) {
        std::uninitialized_copy(values.begin(), values.end(), m_array->Values());
    }
    RowValues(std::vector<Value>&& values) : m_array(Array::Make(values.size())) {
        std::uninitialized_move(values.begin(), values.end(), m_array->Values());
    }
    RowValues(std::initializer_list<Value> values) : m_array(Array::Make(values.size())) {
        std::uninitialized_copy(values.begin(), values.end(), m_array->Values());
    }
    RowValues(const RowValues& o) : m_array(o.m_array) {
        if (m_array) ++m_array->refs;
    }
    RowValues(RowValues&& o) noexcept : m_array(std::exchange(o.m_array, nullptr)) {}
    RowValues& operator=(const RowValues& o) {
        if (o.m_array) ++o.m_array->refs;
        Release();
        m_array = o.m_array;
        return *this;
    }
    RowValues& operator=(RowValues&& o) noexcept {
        if (this != &o) {
            Release();
            m_array = std::exchange(o.m_array, nullptr);
        }
        return *this;
    }
    ~RowValues() { Release(); }

    [[nodiscard]] size_t size() const { return m_array ? m_array->size : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] const Value& operator[](size_t i) const { return m_array->Values()[i]; }
    [[nodiscard]] const Value& at(size_t i) const;  // std::out_of_range beyond the values
    [[nodiscard]] const Value* begin() const { return m_array ? m_array->Values() : nullptr; }
    [[nodiscard]] const Value* end() const { return m_array ? m_array->Values() + m_array->size : nullptr; }
    [[nodiscard]] operator std::vector<Value>() const { return {begin(), end()}; }
    // Whether the two share their array (they are then equal).
    [[nodiscard]] bool SameAs(const RowValues& other) const { return m_array == other.m_array; }
    // No other copy shares the array.
    [[nodiscard]] bool Unshared() const { return !m_array || m_array->refs == 1; }
    friend bool operator==(const RowValues& a, const RowValues& b);

    // The value at i, this copy's own.
    [[nodiscard]] Value& Edit(size_t i);
    void Insert(size_t i, Value v);  // at position i (at most size())
    void Erase(size_t i);
    void Append(Value v) { Insert(size(), std::move(v)); }

private:
    // One allocation: the count of the copies sharing it, the size, then the
    // values right after this header.
    struct Array {
        uint32_t refs;
        uint32_t size;
        Value* Values() { return std::launder(reinterpret_cast<Value*>(this + 1)); }
        static Array* Make(size_t n);
        static void Free(Array* a);
    };
    static_assert(sizeof(Array) % alignof(Value) == 0, "the values follow the header");
    void Release() {
        if (m_array && --m_array->refs == 0) Array::Free(m_array);
        m_array = nullptr;
    }
    void Own();  // copies the array when it is shared

    Array* m_array = nullptr;  // nullptr: no values
};

// The stored state of one feature: its values by field position (the object id
// and shape positions hold the id and the shape).
struct Row {
    OID Id = 0;
    RowValues Values;
};

// The rows of a class by object id, in ascending id order. Rows with ids from
// 0 below kDenseIds sit in chunks of cells indexed by id (a look-up is an
// index, and a walk over all rows reads memory in order); other ids in an
// ordered map. A row keeps its address while it exists; a chunk whose rows
// are all gone is freed.
class RowMap {
public:
    using value_type = std::pair<const OID, Row>;
    static constexpr OID kDenseIds = OID{1} << 27;

    RowMap() = default;
    RowMap(const RowMap&) = delete;
    RowMap& operator=(const RowMap&) = delete;
    ~RowMap() { Clear(); }

    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] size_t count(OID id) const { return Find(id) != nullptr ? 1 : 0; }
    [[nodiscard]] const value_type* Find(OID id) const { return const_cast<RowMap*>(this)->Find(id); }
    [[nodiscard]] value_type* Find(OID id);
    // Adds the row of an id not present yet; nullptr when the id is present.
    value_type* Emplace(OID id, Row row);
    void Erase(OID id);  // a no-op when absent
    void Clear();
    // The row with the largest id; the map must not be empty.
    [[nodiscard]] const value_type& back() const;

    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RowMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;

        Iterator() = default;
        reference operator*() const { return *m_at; }
        pointer operator->() const { return m_at; }
        Iterator& operator++() {
            Advance();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            Advance();
            return before;
        }
        bool operator==(const Iterator& o) const { return m_at == o.m_at; }

    private:
        friend class RowMap;
        using Map = std::conditional_t<Const, const RowMap, RowMap>;
        explicit Iterator(Map* map) : m_map(map), m_sparse(map->m_sparse.begin()) {
            if (m_sparse != map->m_sparse.end() && m_sparse->first < 0) {
                m_at = &*m_sparse;
                return;
            }
            m_phase = kDense;
            m_slot = 0;
            SettleDense();
        }
        void SettleDense() {
            // From m_slot on: the first used slot, else the ids beyond.
            const size_t chunks = m_map->m_chunks.size();
            while ((m_slot >> kChunkBits) < chunks) {
                const auto& chunk = m_map->m_chunks[m_slot >> kChunkBits];
                if (!chunk || chunk->used == 0) {
                    m_slot = ((m_slot >> kChunkBits) + 1) << kChunkBits;
                    continue;
                }
                auto& slot = chunk->cells[m_slot & kChunkMask];
                if (slot.used) {
                    m_at = slot.Get();
                    return;
                }
                ++m_slot;
            }
            m_phase = kAbove;
            m_sparse = m_map->m_sparse.lower_bound(0);
            m_at = m_sparse != m_map->m_sparse.end() ? &*m_sparse : nullptr;
        }
        void Advance() {
            if (m_phase == kDense) {
                ++m_slot;
                SettleDense();
                return;
            }
            ++m_sparse;
            if (m_phase == kBelow && (m_sparse == m_map->m_sparse.end() || m_sparse->first >= 0)) {
                m_phase = kDense;
                m_slot = 0;
                SettleDense();
                return;
            }
            m_at = m_sparse != m_map->m_sparse.end() ? &*m_sparse : nullptr;
        }

        enum Phase { kBelow, kDense, kAbove };
        Map* m_map = nullptr;
        Phase m_phase = kBelow;
        std::conditional_t<Const, std::map<OID, Row>::const_iterator, std::map<OID, Row>::iterator> m_sparse;
        size_t m_slot = 0;
        pointer m_at = nullptr;  // nullptr at the end
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    [[nodiscard]] iterator begin() { return iterator(this); }
    [[nodiscard]] iterator end() { return {}; }
    [[nodiscard]] const_iterator begin() const { return const_iterator(this); }
    [[nodiscard]] const_iterator end() const { return {}; }

private:
    static constexpr size_t kChunkBits = 10;
    static constexpr size_t kChunkMask = (size_t{1} << kChunkBits) - 1;
    struct Slot {
        alignas(value_type) unsigned char storage[sizeof(value_type)];
        bool used = false;
        value_type* Get() { return std::launder(reinterpret_cast<value_type*>(storage)); }
    };
    struct Chunk {
        Slot cells[size_t{1} << kChunkBits];
        size_t used = 0;
    };
    static bool Dense(OID id) { return id >= 0 && id < kDenseIds; }

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::map<OID, Row> m_sparse;
    size_t m_size = 0;
};

// A feature handed out by a search or by CreateFeature: a buffer of its own.
// Value/PutValue work on the buffer; Store writes it to the class. A buffer
// read before a schema change follows it (new fields read their default).
class Feature {
public:
    Feature(std::shared_ptr<FeatureClass> cls, Row row);

    [[nodiscard]] OID GetOID() const { return m_row.Id; }
    [[nodiscard]] const std::shared_ptr<FeatureClass>& Class() const { return m_class; }
    [[nodiscard]] const Fields& GetFields() const;
    // InvalidArg for a position outside the fields.
    [[nodiscard]] const Value& GetValue(int position) const;
    // Converts to the field's type: numeric fields take numbers and numeric
    // text (TypeMismatch otherwise; integers round halves to even and raise
    // Overflow out of range), text fields take the value's text, the shape
    // field a geometry of the class's shape type (WrongGeometryType). Null is
    // stored as null (an empty shape in the shape field). InvalidArg for a bad
    // position or the object id.
    void PutValue(int position, Value v);
    [[nodiscard]] Geometry Shape() const;  // empty geometry when none
    void SetShape(Geometry g);             // WrongGeometryType unless the class's shape type (or empty)
    [[nodiscard]] Envelope Extent() const;
    void Store();   // writes the buffer; journaled inside an edit session; NotFound once deleted
    void Delete();  // removes the feature from its class; NotFound once deleted

private:
    void Sync() const;  // replays schema changes made since the buffer was read

    std::shared_ptr<FeatureClass> m_class;
    mutable Row m_row;
    mutable size_t m_schemaVersion = 0;
};
using FeaturePtr = std::shared_ptr<Feature>;

class FeatureCursor {
public:
    FeatureCursor(std::shared_ptr<FeatureClass> cls, std::vector<OID> ids);
    // The next matching feature still present; nullptr at the end.
    FeaturePtr NextFeature();

private:
    friend class FeatureClass;
    // The rows found by the search: read directly while the class has removed
    // no row since (its removal count unchanged), else looked up by id.
    FeatureCursor(std::shared_ptr<FeatureClass> cls, std::vector<OID> ids, std::vector<const Row*> rows);

    std::shared_ptr<FeatureClass> m_class;
    std::vector<OID> m_ids;
    std::vector<const Row*> m_rows;
    uint64_t m_removals = 0;
    size_t m_next = 0;
};
using FeatureCursorPtr = std::shared_ptr<FeatureCursor>;

class SelectionSet {
public:
    explicit SelectionSet(std::shared_ptr<FeatureClass> cls) : m_class(std::move(cls)) {}
    [[nodiscard]] const std::shared_ptr<FeatureClass>& Class() const { return m_class; }
    [[nodiscard]] int Count() const { return static_cast<int>(m_ids.size()); }
    [[nodiscard]] const std::set<OID>& Ids() const { return m_ids; }
    [[nodiscard]] bool Contains(OID id) const { return m_ids.count(id) != 0; }
    void Add(OID id) { m_ids.insert(id); }
    void Remove(OID id) { m_ids.erase(id); }
    void Clear() { m_ids.clear(); }
    // Search among the selected features (filter may be null: all of them).
    [[nodiscard]] FeatureCursorPtr Search(const QueryFilter* filter) const;

private:
    std::shared_ptr<FeatureClass> m_class;
    std::set<OID> m_ids;
};
using SelectionSetPtr = std::shared_ptr<SelectionSet>;

enum class ShapeType : int { Null = 0, Point = 1, Multipoint = 2, Polyline = 3 };

class FeatureClass : public std::enable_shared_from_this<FeatureClass> {
public:
    // A new empty class with an object id field and a shape field "Shape".
    FeatureClass(std::string name, ShapeType shapeType, std::string oidFieldName = "OBJECTID");
    ~FeatureClass();

    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] ShapeType GetShapeType() const { return m_shapeType; }
    [[nodiscard]] const std::string& ShapeFieldName() const;
    [[nodiscard]] const std::string& OIDFieldName() const;
    [[nodiscard]] const Fields& GetFields() const { return m_fields; }
    [[nodiscard]] int FindField(const std::string& name) const { return m_fields.FindField(name); }
    [[nodiscard]] Workspace* GetWorkspace() const { return m_workspace; }
    [[nodiscard]] const SpatialReference& GetSpatialReference() const { return m_srs; }
    void SetSpatialReference(SpatialReference srs) { m_srs = std::move(srs); }

    // Schema. Both fail with SchemaLocked while the workspace is being edited.
    // AddField takes a copy of the definition; a new numeric field reads 0 and
    // a new text field "" in every feature. A duplicate name fails.
    void AddField(const Field& field);
    void DeleteField(int position);

    // Features.
    [[nodiscard]] FeaturePtr CreateFeature();     // a new feature (numeric fields 0) with the next id
    [[nodiscard]] FeaturePtr GetFeature(OID id);  // NotFound when absent
    [[nodiscard]] bool Exists(OID id) const { return m_rows.Find(id) != nullptr; }
    [[nodiscard]] int FeatureCount(const QueryFilter* filter = nullptr);
    // Ascending object id; the ids are fixed when the search starts.
    [[nodiscard]] FeatureCursorPtr Search(const QueryFilter* filter, bool recycling = false);
    [[nodiscard]] SelectionSetPtr Select(const QueryFilter* filter);
    // Ids matching the filter within an optional candidate set, ascending.
    // A spatial filter takes R-tree candidates (the filter's envelope grown by
    // the XY tolerance) and tests them exactly; a where clause alone is
    // answered from the hash index of its first field. BadWhereClause for a
    // clause outside the grammar, InvalidArg for a spatial filter without a
    // geometry, with an unknown relation or naming another geometry field.
    [[nodiscard]] std::vector<OID> Query(const QueryFilter* filter, const std::set<OID>* among = nullptr);
    // The workspace's XY tolerance, or the default when the class has none.
    [[nodiscard]] double XYTolerance() const;

    // The largest value of a field with every value converted to a 32-bit
    // integer (halves rounding to even), from an index kept current through
    // every change, undo and redo (built on the first call): the same as
    // converting every value and taking the largest, without reading them.
    // Known is false when some value does not convert (null, text that is not
    // a number, out of range): a scan of the values raises what it raises.
    // Max is empty when the class has no features. InvalidArg for a bad position.
    struct FieldMax {
        bool Known = false;
        std::optional<int32_t> Max;
    };
    [[nodiscard]] FieldMax MaxOfField(int position);
    // The envelope of every shape (empty when no shape has an extent), from
    // the R-tree's bounds: a map's full extent costs no walk over the rows.
    [[nodiscard]] Envelope Extent();

    // Stored state, for the file layer and the edit journal.
    [[nodiscard]] const RowMap& Rows() const { return m_rows; }
    [[nodiscard]] const Row* FindRow(OID id) const;
    // Replace the stored state of one feature (nullopt: the feature does not
    // exist) and return the previous state; keeps the indexes current. This is
    // the one path by which stored features change.
    std::optional<Row> SwapRow(OID id, std::optional<Row> row);
    // Loading: append rows without journaling (ids ascending), then BuildIndexes.
    // A row holds one value per field (InvalidArg otherwise); a null shape
    // value becomes the empty shape. Searches rebuild stale indexes themselves.
    void LoadRow(Row row);
    void BuildIndexes();  // bulk-loads the R-tree; hash indexes are built per field on first use
    [[nodiscard]] OID NextId() const { return m_nextId; }
    void SetNextId(OID id) { m_nextId = id; }

    // Ids touched since the last save (for writing deltas back to the source).
    [[nodiscard]] const IdSet& TouchedIds() const { return m_touched; }
    struct SchemaChange {
        bool added;  // true: field added; false: field deleted
        Field field;
    };
    [[nodiscard]] const std::vector<SchemaChange>& SchemaChanges() const { return m_schemaChanges; }
    void MarkSaved();  // clears the touched ids and schema changes

    // Diagnostics: checks the R-tree and hash indexes against the rows.
    [[nodiscard]] bool IndexesConsistent() const;

private:
    friend class Workspace;
    friend class Feature;
    friend class SelectionSet;
    friend class FeatureCursor;
    void WriteRow(const Row& row);                // Store: journaled through the workspace
    // The keys of the field indexes that a change of a row moves: removed
    // before the change, filed again with the row's address once stored.
    void UnfileKeys(OID id, const Row* before, const Row* after);
    void FileKeys(OID id, const Row* stored);
    KeyIndex& Keys(int position);  // the field's index, built on first use
    void RemoveRow(OID id);                       // Delete: journaled through the workspace
    void Commit(OID id, std::optional<Row> row);  // SwapRow, then journal the previous state
    void CheckSchemaUnlocked(const char* what) const;
    [[nodiscard]] Value DefaultValue(const Field& f) const;
    [[nodiscard]] size_t SchemaVersion() const { return m_schemaLog.size(); }
    void EnsureTree();  // the R-tree up to date, before it is read
    void PackTree();
    void MarkStale(OID id, const Row* before);
    struct Hits {
        std::vector<OID> ids;
        std::vector<const Row*> rows;
    };
    [[nodiscard]] Hits Collect(const QueryFilter* filter, const std::set<OID>* among);
    [[nodiscard]] FeatureCursorPtr MakeCursor(Hits hits);

    // Every schema change ever made, so that feature buffers can follow them.
    struct SchemaStep {
        bool added;
        int position;
        Value fill;  // the value an added field reads
    };

    struct Indexes;
    std::string m_name;
    ShapeType m_shapeType;
    Fields m_fields;
    int m_oidPos = 0;
    int m_shapePos = 1;
    SpatialReference m_srs;
    Workspace* m_workspace = nullptr;
    RowMap m_rows;
    OID m_nextId = 1;
    IdSet m_touched;
    IdSet m_journaled;  // ids whose state at the first touch the edit session keeps
    uint64_t m_removals = 0;  // rows removed so far (cursors check their row pointers by it)
    std::vector<SchemaChange> m_schemaChanges;
    std::vector<SchemaStep> m_schemaLog;
    std::unique_ptr<Indexes> m_idx;
    std::vector<std::pair<KeyIndex*, std::optional<double>>> m_keysToFile;
};
using FeatureClassPtr = std::shared_ptr<FeatureClass>;

}  // namespace host
