/*
 * Checks the log records written by the text and time conversions. It makes a fresh temporary
 * folder the working directory, sets debug verbosity through the factory configuration, runs three
 * conversions, then counts exact substrings in all engine log text read back from that folder.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "Velorin/TessalinkFacade.h"
#include "core/convert/TextParsers.h"
#include "core/convert/TimeConversions.h"
#include "support/LogFiles.h"

// The conversions' own log records, read back from the engine log at verbosity debug.
TEST(ConversionLogRecords, EmptyInputAndUnconvertibleTime) {
    const auto folder = testlog::MakeTempFolder();
    std::filesystem::current_path(folder);
    Velorin::FactoryConfiguration configuration;
    configuration.loggerConfiguration.verbosity = Velorin::debug;
    Velorin::Tessalink::SetFactoryConfiguration(configuration);

    // Empty input yields 0 plus one record naming the field, while a valid "5" must leave no
    // record mentioning "pose.y".
    EXPECT_EQ(ParseInt32("", "pose.x"), 0);
    EXPECT_EQ(ParseInt32("5", "pose.y"), 5);
    EXPECT_EQ(EpochMicrosecondsToIso8601(-5000000), "1970-01-01T00:00:00Z");

    const std::string text = testlog::AllEngineLogText({folder});
    EXPECT_EQ(testlog::Count(text, "] Input is empty. Setting field 'pose.x' to default value\n"), 1u);
    EXPECT_EQ(testlog::Count(text, "pose.y"), 0u);
    // Exactly one warning-level record is expected among those written above.
    EXPECT_EQ(testlog::Count(text, "[warning] "), 1u);
    EXPECT_EQ(testlog::Count(text, "] Cannot convert value - -5000000 in EpochMicrosecondsToIso8601. Using default "
                                   "value 1970-01-01T00:00:00Z\n"),
              1u);
}
