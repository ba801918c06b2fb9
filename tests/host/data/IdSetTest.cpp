#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "host/data/IdSet.h"

namespace host {
namespace {

// Ids below 0, in the bits and beyond them, inserted in any order and
// repeated, iterate once each in ascending order, as a std::set of them does.
TEST(IdSet, BehavesAsAnOrderedSetOfIds) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int64_t> small(-70, 200);
    std::set<int64_t> expected;
    IdSet ids;
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(ids.begin(), ids.end());
    const std::vector<int64_t> edges{0, 63, 64, 65, IdSet::kDenseIds - 1, IdSet::kDenseIds, IdSet::kDenseIds + 9, -1,
                                     INT64_MIN / 2};
    for (int i = 0; i < 400; ++i) {
        const int64_t id = i < static_cast<int>(edges.size()) ? edges[static_cast<size_t>(i)] : small(rng);
        EXPECT_EQ(ids.insert(id), expected.insert(id).second) << id;
    }
    EXPECT_EQ(ids.size(), expected.size());
    EXPECT_EQ(std::vector<int64_t>(ids.begin(), ids.end()), std::vector<int64_t>(expected.begin(), expected.end()));
    for (int64_t id = -80; id < 260; ++id) EXPECT_EQ(ids.count(id), expected.count(id)) << id;
    EXPECT_EQ(ids.count(IdSet::kDenseIds), 1u);
    EXPECT_EQ(ids.count(IdSet::kDenseIds + 1), 0u);

    IdSet copy = ids;
    EXPECT_EQ(copy, ids);
    copy.insert(1000);
    EXPECT_FALSE(copy == ids);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy, IdSet());
}

}  // namespace
}  // namespace host
