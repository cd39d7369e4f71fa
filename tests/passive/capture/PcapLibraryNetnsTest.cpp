#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "passive/capture/PcapLibrary.h"

namespace {

// In a namespace with loopback only, the one network adapter is "lo"; the rest are libpcap's pseudo
// devices, which exist in every namespace.
TEST(PcapLibraryInNamespace, OnlyLoopbackIsANetworkAdapter) {
    const auto adapters = PcapLibrary::AvailableAdapters();
    EXPECT_THAT(adapters, testing::Contains("lo"));
    for (const auto& name : adapters) {
        SCOPED_TRACE(name);
        EXPECT_THAT(name, testing::AnyOf(testing::Eq("lo"), testing::Eq("any"), testing::Eq("nflog"),
                                         testing::Eq("nfqueue"), testing::StartsWith("dbus-"),
                                         testing::StartsWith("bluetooth"), testing::StartsWith("usbmon")));
    }
}

}  // namespace
