#pragma once
// A set of object ids, for the ids a class has touched since its last save:
// one bit per id from 0 up to the largest id seen (ids of a data source are
// dense in practice, so an insert or a look-up is one bit), and an ordered set
// for ids below 0 or beyond kDenseIds. Iterates in ascending order.

#include <bit>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

namespace host {

class IdSet {
public:
    using value_type = int64_t;
    static constexpr int64_t kDenseIds = int64_t{1} << 27;  // at most 16 MiB of bits

    // true when the id was not in the set.
    bool insert(int64_t id) {
        if (!Dense(id)) {
            const bool added = m_sparse.insert(id).second;
            m_size += added;
            return added;
        }
        const size_t word = static_cast<size_t>(id) >> 6;
        if (word >= m_bits.size()) m_bits.resize(std::max(word + 1, m_bits.size() * 2), 0);
        const uint64_t bit = uint64_t{1} << (id & 63);
        if (m_bits[word] & bit) return false;
        m_bits[word] |= bit;
        ++m_size;
        return true;
    }
    [[nodiscard]] size_t count(int64_t id) const {
        if (!Dense(id)) return m_sparse.count(id);
        const size_t word = static_cast<size_t>(id) >> 6;
        return word < m_bits.size() && ((m_bits[word] >> (id & 63)) & 1) ? 1 : 0;
    }
    [[nodiscard]] bool contains(int64_t id) const { return count(id) != 0; }
    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    void clear() {
        m_bits.clear();
        m_sparse.clear();
        m_size = 0;
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const int64_t*;
        using reference = int64_t;

        const_iterator() = default;
        int64_t operator*() const { return m_id; }
        const_iterator& operator++() {
            Advance();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            Advance();
            return before;
        }
        bool operator==(const const_iterator& o) const { return m_phase == o.m_phase && (m_phase == kEnd || m_id == o.m_id); }

    private:
        friend class IdSet;
        enum Phase { kBelow, kDense, kAbove, kEnd };
        explicit const_iterator(const IdSet* set) : m_set(set) {
            m_sparse = set->m_sparse.begin();
            m_phase = kBelow;
            m_id = -1;
            Settle();
        }
        // Moves to the first id at or after the current position of the phase.
        void Settle() {
            if (m_phase == kBelow) {
                if (m_sparse != m_set->m_sparse.end() && *m_sparse < 0) {
                    m_id = *m_sparse;
                    return;
                }
                m_phase = kDense;
                m_id = -1;
                NextDense();
                if (m_phase == kDense) return;
            }
            if (m_phase == kAbove) {
                if (m_sparse != m_set->m_sparse.end()) {
                    m_id = *m_sparse;
                    return;
                }
                m_phase = kEnd;
            }
        }
        // The next dense id after m_id, or the move to the ids above.
        void NextDense() {
            const auto& bits = m_set->m_bits;
            int64_t from = m_id + 1;
            size_t word = static_cast<size_t>(from) >> 6;
            while (word < bits.size()) {
                const uint64_t rest = bits[word] & (~uint64_t{0} << (from & 63));
                if (rest != 0) {
                    m_id = static_cast<int64_t>(word * 64 + static_cast<size_t>(std::countr_zero(rest)));
                    return;
                }
                ++word;
                from = static_cast<int64_t>(word * 64);
            }
            m_phase = kAbove;
            m_sparse = m_set->m_sparse.lower_bound(0);
        }
        void Advance() {
            switch (m_phase) {
                case kBelow:
                case kAbove:
                    ++m_sparse;
                    Settle();
                    break;
                case kDense:
                    NextDense();
                    if (m_phase == kAbove) Settle();
                    break;
                case kEnd:
                    break;
            }
        }

        const IdSet* m_set = nullptr;
        std::set<int64_t>::const_iterator m_sparse;
        Phase m_phase = kEnd;
        int64_t m_id = 0;
    };

    [[nodiscard]] const_iterator begin() const { return const_iterator(this); }
    [[nodiscard]] const_iterator end() const { return {}; }

    friend bool operator==(const IdSet& a, const IdSet& b) {
        if (a.m_size != b.m_size || a.m_sparse != b.m_sparse) return false;
        const size_t n = std::max(a.m_bits.size(), b.m_bits.size());
        for (size_t i = 0; i < n; ++i) {
            const uint64_t x = i < a.m_bits.size() ? a.m_bits[i] : 0;
            const uint64_t y = i < b.m_bits.size() ? b.m_bits[i] : 0;
            if (x != y) return false;
        }
        return true;
    }

private:
    static bool Dense(int64_t id) { return id >= 0 && id < kDenseIds; }

    std::vector<uint64_t> m_bits;
    std::set<int64_t> m_sparse;
    size_t m_size = 0;
};

}  // namespace host
