// Loading an engine's DDS XML files at the start of its initialisation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/engine/DDSEngine.h"
#include "dissection/TypeProcessor.h"

namespace {

// Builds a configuration in TYPE_INTROSPECTION mode whose DDS configuration path is the named
// folder under tests/core/facade/data in the source tree. Init turns the record into the internal
// settings that InitBase reads.
std::shared_ptr<InternalEngineConfiguration> ConfigurationFor(const std::string& folder) {
    Velorin::EngineConfiguration record;
    record.engineOperationMode = Velorin::EngineOperationMode::TYPE_INTROSPECTION;
    record.ddsConfigurationFilesPath = {std::string(VT_SOURCE_DIR) + "/tests/core/facade/data/" + folder};
    auto configuration = std::make_shared<InternalEngineConfiguration>();
    configuration->Init(record);
    return configuration;
}

TEST(InitBase, LoadsTheFilesAndBuildsTheMetadataProcessors) {
    auto configuration = ConfigurationFor("dds");
    std::shared_mutex lock;
    DDSEngine engine(configuration, &lock);
    engine.InitBase();
    ASSERT_NE(configuration->engineDDSConfig, nullptr);
    EXPECT_NE(configuration->engineDDSConfig->GetDynamicType("App::T"), nullptr);
    ASSERT_NE(configuration->sampleInfoTypeProcessor, nullptr);
    ASSERT_NE(configuration->commonMetadataTypeProcessor, nullptr);
    ASSERT_NE(configuration->passiveMetadataTypeProcessor, nullptr);
    // The constant metadata size must be the sum of the three metadata processors' total sizes.
    EXPECT_EQ(configuration->constantMetadataSize,
              static_cast<std::uint32_t>(configuration->sampleInfoTypeProcessor->totalSize +
                                         configuration->commonMetadataTypeProcessor->totalSize +
                                         configuration->passiveMetadataTypeProcessor->totalSize));
}

TEST(InitBase, ARetriedInitCountsTheMetadataOnce) {
    auto configuration = ConfigurationFor("dds");
    std::shared_mutex lock;
    DDSEngine first(configuration, &lock);
    first.InitBase();
    const std::uint32_t size = configuration->constantMetadataSize;
    const auto firstConfig = configuration->engineDDSConfig;
    // A second engine runs InitBase on the same configuration. The size must stay as it was rather
    // than adding the three sizes again, and a new EngineDDSConfig replaces the first.
    DDSEngine second(configuration, &lock);
    second.InitBase();
    EXPECT_EQ(configuration->constantMetadataSize, size);
    EXPECT_NE(configuration->engineDDSConfig, firstConfig);
}

// Returns the dynamic type name and message of a thrown std::exception, or "no failure". Two
// results therefore compare equal only when both the type and the text match.
std::string FailureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        return typeid(failure).name() + std::string(": ") + failure.what();
    }
    return "no failure";
}

TEST(InitBase, AFailureIsPassedOnUnchanged) {
    auto configuration = ConfigurationFor("broken");
    const std::string direct = FailureOf([&] {
        // Loads the broken folder directly, with the settings taken from the configuration, to get
        // the reference failure.
        EngineDDSConfig(configuration->engineOperationMode, configuration->ddsConfigurationPaths,
                        configuration->domainId, configuration->domainParticipantName,
                        configuration->parseROS2Constants)
            .LoadDDSConfigurationFiles();
    });
    std::shared_mutex lock;
    DDSEngine engine(configuration, &lock);
    EXPECT_THAT(direct, testing::HasSubstr("Missing"));
    // InitBase must pass that failure on with the same type and message, not wrap or replace it.
    EXPECT_EQ(FailureOf([&] { engine.InitBase(); }), direct);
}

}  // namespace
