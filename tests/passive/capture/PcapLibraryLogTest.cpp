#include <filesystem>

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include "core/log/EngineFactory.h"
#include "core/support/LogFiles.h"
#include "passive/capture/PcapLibrary.h"

namespace {

// The loader's work is done once per process: its version record appears once, however often the
// library is loaded or the adapters are listed.
TEST(PcapLibraryLog, VersionIsLoggedOnce) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    Velorin::FactoryConfiguration configuration;
    configuration.loggerConfiguration.verbosity = Velorin::trace;
    EngineFactory::Instance().Configure(configuration);

    PcapLibrary::Load();
    PcapLibrary::Load();
    PcapLibrary::AvailableAdapters();

    const std::string text = testlog::AllEngineLogText({work});
    EXPECT_EQ(testlog::Count(text, "] npcap version: " + std::string(pcap_lib_version()) + "\n"), 1u);
}

}  // namespace
