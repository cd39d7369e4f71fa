/*
 * Checks the adapter list that libpcap reports after loading: it names loopback, is sorted, has no
 * duplicate or empty name, and a second listing returns the same list.
 */
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "passive/capture/PcapLibrary.h"

namespace {

TEST(PcapLibrary, ListsLoopbackSortedWithoutDuplicates) {
    PcapLibrary::Load();
    const auto adapters = PcapLibrary::AvailableAdapters();
    EXPECT_THAT(adapters, testing::Contains("lo"));
    EXPECT_TRUE(std::is_sorted(adapters.begin(), adapters.end()));
    EXPECT_EQ(std::adjacent_find(adapters.begin(), adapters.end()), adapters.end());
    EXPECT_THAT(adapters, testing::Not(testing::Contains("")));
    EXPECT_EQ(PcapLibrary::AvailableAdapters(), adapters);
}

}  // namespace
