// An engine object's Init configures an unconfigured factory with its defaults. Its own process: the
// factory must start unconfigured.

#include <gtest/gtest.h>

#include "core/facade/EngineDoubles.h"
#include "core/facade/FacadeTestSupport.h"

namespace facadetest {
namespace {

TEST(FactoryDefaults, InitConfiguresTheFactoryWhichThenRefusesASecondConfiguration) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    InstalledDoubles doubles;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::TYPE_INTROSPECTION));
    EXPECT_EQ(Outcome([] { Velorin::Tessalink::SetFactoryConfiguration(Velorin::FactoryConfiguration()); }),
              "EngineFactory is already configured");
    // Verbosity info in the current directory: the banner is there, debug records are not.
    const std::string log = testlog::AllEngineLogText({work});
    EXPECT_NE(log.find("] Velorin Tessalink Version "), std::string::npos);
    EXPECT_NE(log.find("Successfully initialized Velorin-Tessalink in TYPE_INTROSPECTION operation mode"),
              std::string::npos);
    EXPECT_EQ(log.find("[debug]"), std::string::npos);
    EXPECT_NE(log.find("error in Velorin::Tessalink::SetFactoryConfiguration : EngineFactory is already configured"),
              std::string::npos);
}

}  // namespace
}  // namespace facadetest
