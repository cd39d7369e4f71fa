// The factory/logging section of the engine configuration file.

#include <array>
#include <stdexcept>
#include <string_view>

#include <pugixml.hpp>

#include "config/ConfigurationFile.h"
#include "config/XMLParser.h"
#include "core/convert/Stol32.h"
#include "core/log/EngineLog.h"

namespace fs = std::filesystem;

namespace {

// A count of 1 .. INT32_MAX; an empty text keeps the field.
void ReadPositiveCount(const std::string& text, std::uint32_t& field, const std::string& refusal) {
    // An empty text leaves the field at whatever value it already had, so an absent setting keeps
    // the default.
    if (text.empty()) {
        return;
    }
    // The text becomes a signed 32-bit value, and anything below 1 is refused with the refusal
    // text followed by that value. For example, "0" or "-5" throws, with "- 0" or "- -5" at the
    // end of the message.
    const std::int32_t value = Stol32(text);
    if (value < 1) {
        throw std::out_of_range(refusal + std::to_string(value));
    }
    // The value is at least 1 here, so the cast to unsigned leaves it unchanged.
    field = static_cast<std::uint32_t>(value);
}

}  // namespace

// Locates and loads the configuration file, then fills the logger settings from
// Velorin/factory/logging in this order: verbosity, size limits, folder. A throw part way leaves
// the settings read before it already written into configuration.
void XMLParser::InitFactoryConfigurationFromXML(fs::path path, Velorin::FactoryConfiguration& configuration) {
    const fs::path file = LocateConfigurationFile(
        path, [](const fs::path& missing) { return " directory / file " + missing.string() + " doesn't exist"; });
    pugi::xml_document document;
    // A file that exists but cannot be parsed is refused here, before any setting is touched.
    if (!document.load_file(file.c_str())) {
        throw std::runtime_error(" directory / file " + file.string() + " is corrupted");
    }
    // In pugixml a missing element yields an empty node, and an empty node's child_value is "", so
    // an absent section or setting reads as empty text rather than failing.
    const pugi::xml_node logging = document.child("Velorin").child("factory").child("logging");
    Velorin::LoggerConfiguration& logger = configuration.loggerConfiguration;

    // The position in this array is cast straight to LogSeverityLevel, so the order must match
    // that enum. For example, "WARNING" sits at index 3 and becomes level 3.
    static constexpr std::array<std::string_view, 6> kVerbosityNames = {"TRACE",   "DEBUG", "INFO",
                                                                        "WARNING", "ERROR", "FATAL"};
    const std::string verbosity = logging.child("verbosity").child_value();
    if (verbosity.empty()) {
        VT_LOG(Velorin::debug,
               "Cannot detect logger verbosity definition in xml configuration file. Setting to default value = " +
                   std::to_string(static_cast<std::int32_t>(logger.verbosity)));
    } else {
        bool known = false;
        // The match is exact and case-sensitive, so "info" is refused. The loop stops at the first
        // hit.
        for (std::size_t level = 0; level < kVerbosityNames.size() && !known; ++level) {
            if (verbosity == kVerbosityNames[level]) {
                logger.verbosity = static_cast<Velorin::LogSeverityLevel>(level);
                known = true;
            }
        }
        if (!known) {
            throw std::out_of_range(" Logger verbosity provided value is not valid " + verbosity +
                                    ". Valid values are = [FATAL, ERROR, WARNING, INFO, DEBUG, TRACE]");
        }
    }

    // The XML element is max_file_byte_size, while the refusal text names it max_file_size.
    ReadPositiveCount(logging.child("max_file_byte_size").child_value(), logger.maxFileSize,
                      "logger max_file_size provided value is not in range [1,INT32_MAX] - ");
    ReadPositiveCount(logging.child("max_files").child_value(), logger.maxFiles,
                      "logger max_files provided value is not in range [1,INT32_MAX] - ");

    // The path text from the file is resolved against the folder holding the configuration file
    // itself.
    const fs::path folder = ResolveAgainstFolder(file.parent_path(), logging.child("path").child_value());
    // A path the system cannot even look up (a name too long, a loop) does not exist either.
    std::error_code ignored;
    // fs::status with an error_code does not throw, and a failed lookup gives a non-directory
    // status. A path naming an ordinary file is refused as well.
    if (!fs::is_directory(fs::status(folder, ignored))) {
        throw std::runtime_error("provided logger path doesn't exist - " + folder.string());
    }
    // The folder is stored only once it has been confirmed as a directory.
    logger.path = folder.string();
}
