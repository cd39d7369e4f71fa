// The engine section of the engine configuration file.

#include <array>
#include <cctype>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <pugixml.hpp>

#include "config/ConfigurationFile.h"
#include "config/InRange.h"
#include "config/InternalEngineConfiguration.h"
#include "config/XMLParser.h"
#include "core/convert/Stol32.h"
#include "core/convert/TextConversions.h"
#include "core/log/EngineLog.h"

namespace fs = std::filesystem;
using Velorin::EngineOperationMode;

namespace {

// Prefix of the message for a missing configuration file or folder.
constexpr const char* kCaller = "XMLParser::InitEngineConfigurationFromXML";

// Changes case char by char with the default locale; used so that switch and format values match
// in any letter case.
std::string ChangeCase(std::string text, bool upper) {
    const std::locale locale;
    for (char& c : text) {
        c = upper ? std::toupper(c, locale) : std::tolower(c, locale);
    }
    return text;
}

// One engine key: its element's text (values are not trimmed), or the attribute "enabled" of the four
// output switches. A missing element reads as an empty value.
class EngineSection {
public:
    explicit EngineSection(const pugi::xml_document& document) : document_(document) {}

    // The first element of each name on the way, as a chain of child lookups (no search among siblings).
    pugi::xml_node Node(const std::string& key) const {
        // Keys are paths below Velorin/engine, e.g. "output_configuration/csv_output" is the
        // csv_output child of output_configuration; a missing step yields a null node, whose text
        // and attributes read as empty.
        pugi::xml_node node = document_.child("Velorin").child("engine");
        for (const auto& name : SplitString(key, "/")) {
            node = node.child(name.c_str());
        }
        return node;
    }
    std::string Text(const std::string& key) const { return Node(key).child_value(); }
    // The output switches are read from the enabled attribute, not from the element's text.
    std::string Enabled(const std::string& key) const { return Node(key).attribute("enabled").value(); }

private:
    const pugi::xml_document& document_;
};

// "true" or "false" in any letter case; nullopt for an empty value; anything else raises refusal.
std::optional<bool> ReadSwitch(const std::string& value, const std::string& refusal) {
    // An empty value lets the caller keep the record's current value and log instead.
    if (value.empty()) {
        return std::nullopt;
    }
    const std::string lower = ChangeCase(value, false);
    if (lower == "true") {
        return true;
    }
    if (lower == "false") {
        return false;
    }
    throw std::runtime_error(refusal);
}

// One of the names in any letter case, stored as its position; an empty value logs and keeps the field.
template <class Format, std::size_t N>
void ReadFormat(const std::string& value, const std::array<std::string_view, N>& names, Format& field,
                const std::string& refusal, Velorin::LogSeverityLevel emptySeverity, const std::string& emptyRecord) {
    if (value.empty()) {
        VT_LOG(emptySeverity, emptyRecord);
        return;
    }
    const std::string upper = ChangeCase(value, true);
    // The stored value is the name's index in the list, e.g. "value_and_name" uppercases to index
    // 2 of the enum list and stores 2.
    for (std::size_t i = 0; i < N; ++i) {
        if (upper == names[i]) {
            field = static_cast<Format>(i);
            return;
        }
    }
    throw std::runtime_error(refusal);
}

// The field changes only when enabled is given; otherwise it keeps its value and a trace record is
// written.
void ReadOutputSwitch(const EngineSection& engine, const std::string& key, bool& field, const std::string& suffix) {
    // The message names only the last step of the key, e.g. "output_configuration/csv_output"
    // gives "csv_output".
    const auto enabled = ReadSwitch(engine.Enabled(key),
                                    "Incorrect value inserted under " + key.substr(key.rfind('/') + 1) +
                                        ". Supported value are - [TRUE, FALSE] " + suffix);
    if (enabled) {
        field = *enabled;
    } else {
        VT_LOG(Velorin::trace, "No " + key.substr(key.rfind('/') + 1) + " is defined. Disabled by default");
    }
}

std::optional<EngineOperationMode> ModeByName(const std::string& name) {
    // Tries the mode values 0 to 6 and takes the one whose name matches exactly, so operation_mode
    // is case-sensitive, unlike the switches and formats.
    for (std::int32_t value = 0; value <= 6; ++value) {
        const auto mode = static_cast<EngineOperationMode>(value);
        if (OperationModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

}  // namespace

fs::path XMLParser::AppendDefaultConfigurationFileName(fs::path path) {
    return path /= "Velorin_Tessalink_Config.xml";
}

void XMLParser::InitEngineConfigurationFromXML(fs::path path, std::string /*engineConfigurationName*/,
                                               Velorin::EngineConfiguration& configuration) {
    const fs::path file = LocateConfigurationFile(path, [](const fs::path& missing) {
        return std::string(kCaller) + " . Directory / file " + missing.string() + " doesn't exist ";
    });
    const std::string filePath = file.string();
    // Relative paths given in the file are resolved against the folder that holds it.
    const fs::path folder = file.parent_path();

    pugi::xml_document document;
    // A file pugixml cannot parse is refused as corrupted; a parsed file with no engine section
    // reads every key as empty and is refused at operation_mode.
    if (!document.load_file(file.c_str())) {
        throw std::runtime_error(std::string(kCaller) + " . " + filePath + " is  corrupted");
    }
    const EngineSection engine(document);

    // operation_mode is the one required key: if it is missing or empty, reading stops before
    // anything is stored.
    const std::string modeText = engine.Text("operation_mode");
    if (modeText.empty()) {
        throw std::runtime_error("no operation_mode definition found in xml configuration file : " + filePath);
    }
    const auto mode = ModeByName(modeText);
    if (!mode) {
        throw std::runtime_error(
            "engine operation_mode tag not in range. Supported value are - [ACTIVE_STATIC_MONITORING, "
            "ACTIVE_DYNAMIC_MONITORING, PASSIVE_DYNAMIC_MONITORING, RECORD_DISSECTION, MESSAGE_INJECTION, "
            "TYPE_INTROSPECTION, FULL_ACTIVE_STATIC] : " +
            filePath);
    }
    // The mode is stored first, so a later refusal still leaves the mode set in the record.
    configuration.engineOperationMode = *mode;

    // Each mode reads only its own settings: the interface name for passive dynamic monitoring,
    // and the domain and participant for the two active monitoring modes.
    if (*mode == EngineOperationMode::PASSIVE_DYNAMIC_MONITORING) {
        const std::string nic = engine.Text("passive_dynamic_monitoring/monitored_nic_name");
        if (nic.empty()) {
            throw std::runtime_error("no monitored_nic_name definition found in xml configuration file : " + filePath);
        }
        configuration.monitoredInterfaceName = nic;
    }

    if (*mode == EngineOperationMode::ACTIVE_STATIC_MONITORING ||
        *mode == EngineOperationMode::ACTIVE_DYNAMIC_MONITORING) {
        // An empty domain_id leaves the record's domain id unchanged.
        const std::string domain = engine.Text("active_monitoring/domain_id");
        if (domain.empty()) {
            VT_LOG(Velorin::debug,
                   "no active_monitoring.domain_id provided. Using the default domain id according to "
                   "participantDefinition file");
        } else {
            const std::int32_t domainId = Stol32(domain);
            // Tested unsigned: a negative id is out of range.
            if (!InRange(static_cast<std::uint32_t>(domainId), 0u, 255u)) {
                throw std::runtime_error("provided active_monitoring.domain_id is not in range [0,255] " + filePath);
            }
            configuration.domainId = domainId;
        }
        // The participant name is stored even when it is empty.
        configuration.domainParticipantName = engine.Text("active_monitoring/participant_name");
        if (configuration.domainParticipantName.empty()) {
            VT_LOG(Velorin::debug,
                   "no active_monitoring.domainParticipantName provided. Using the first domainParticipantName "
                   "according to participantDefinition file");
        }
    }

    // Paths are separated by ";", each resolved against the configuration folder and appended
    // after any entries the record already holds; any failure is reported with the whole list.
    const std::string ddsPaths = engine.Text("dds_configuration_files_path");
    try {
        for (const auto& part : SplitString(ddsPaths, ";")) {
            configuration.ddsConfigurationFilesPath.push_back(ResolveAgainstFolder(folder, part).string());
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("error dissecting dds_configuration_files_path - " + ddsPaths + " .error: " +
                                 e.what());
    }

    const std::string threads = engine.Text("thread_pool_size");
    if (threads.empty()) {
        VT_LOG(Velorin::debug, "thread_pool_size is not defined in config file. Setting by default to " +
                                   std::to_string(configuration.threadPoolSize));
    } else {
        const std::int32_t threadPoolSize = Stol32(threads);
        // The lower bound is 1 and the upper bound is INT32_MAX, so the cast to unsigned keeps the
        // value unchanged.
        if (!InRange(threadPoolSize, 1, 2147483647)) {
            throw std::runtime_error("provided thread_pool_size is not in range [1,INT32_MAX] " + filePath);
        }
        configuration.threadPoolSize = static_cast<std::uint32_t>(threadPoolSize);
    }

    // This node is read directly rather than through Text, so the log can tell an empty element
    // from a missing one.
    const pugi::xml_node notAliveNode = engine.Node("receive_not_alive_samples");
    const auto notAlive = ReadSwitch(notAliveNode.child_value(),
                                     "Incorrect value inserted under receive_not_alive_samples. Supported values "
                                     "are - [true, false] " +
                                         filePath);
    if (notAlive) {
        configuration.receiveNotAliveSamples = *notAlive;
    } else {
        VT_LOG(Velorin::debug, std::string("receive_not_alive_samples ") +
                                   (notAliveNode ? "is empty" : "is not defined") +
                                   " in config file. Setting by default to " +
                                   (configuration.receiveNotAliveSamples ? "true" : "false"));
    }

    // For each format, an empty value keeps the record's default and logs at debug; any value
    // outside the list raises.
    ReadFormat(engine.Text("output_configuration/boolean_format"),
               std::array<std::string_view, 2>{"STRING", "NUMERIC"}, configuration.booleanOutputFormat,
               "Incorrect value inserted under boolean_format. Supported value are - [STRING, NUMERIC] " + filePath,
               Velorin::debug, "No engine_output.boolean_format is defined. Setting by default to NUMERIC");
    ReadFormat(engine.Text("output_configuration/char_array_format"),
               std::array<std::string_view, 2>{"STRING", "BYTE"}, configuration.charArrayOutputFormat,
               "Incorrect value inserted under csv_output.char_array_format. Supported value are - [STRING, BYTE] " +
                   filePath,
               Velorin::debug, "No engine_output.char_array_format is defined. Setting by default to BYTE");
    ReadFormat(engine.Text("output_configuration/byte_array_format"),
               std::array<std::string_view, 2>{"ELEMENT", "BUFFER"}, configuration.byteArrayOutputFormat,
               "Incorrect value inserted under byte_array_format. Supported value are - [ELEMENT, BUFFER] " + filePath,
               Velorin::debug, "No engine_output.byte_array_format is defined. Setting by default to ELEMENT");
    ReadFormat(engine.Text("output_configuration/enum_format"),
               std::array<std::string_view, 3>{"VALUE", "NAME", "VALUE_AND_NAME"}, configuration.enumOutputFormat,
               "Incorrect value inserted under enumOutputFormat. Supported value are - [VALUE, NAME, VALUE_AND_NAME] " +
                   filePath,
               Velorin::debug, "No engine_output.enum_format is defined. Setting by default to VALUE");

    ReadOutputSwitch(engine, "output_configuration/csv_output", configuration.enableCSVOutput, filePath);
    // The output folder is read only when CSV output is enabled, and it must already exist as a
    // directory.
    if (configuration.enableCSVOutput) {
        const fs::path csvFolder = ResolveAgainstFolder(folder, engine.Text("output_configuration/csv_output/output_path"));
        const std::string refusal = "error dissecting provided csv output path - " + csvFolder.string();
        fs::file_status status;
        try {
            // Filesystem errors from status are rethrown with the folder in the message; a status
            // that is not a directory, including a missing path, is refused.
            status = fs::status(csvFolder);
        } catch (const fs::filesystem_error& e) {
            throw std::runtime_error(refusal + e.what());
        }
        if (!fs::is_directory(status)) {
            throw std::runtime_error(refusal);
        }
        configuration.CSVOutputPath = csvFolder.string();
    }

    ReadOutputSwitch(engine, "output_configuration/json_output", configuration.enableJsonOutput, filePath);
    // fields_ordering is read only when JSON output is enabled.
    if (configuration.enableJsonOutput) {
        ReadFormat(engine.Text("output_configuration/json_output/fields_ordering"),
                   std::array<std::string_view, 2>{"TYPE_BASED_ORDERING", "STANDARDIZED_UNORDERED"},
                   configuration.jsonFieldsOrderingFormat,
                   "Incorrect value inserted under json_output.fields_ordering. Supported value are - "
                   "[TYPE_BASED_ORDERING, STANDARDIZED_UNORDERED] " +
                       filePath,
                   Velorin::debug,
                   "No json_output.fields_ordering is defined. Setting by default to TYPE_BASED_ORDERING");
    }
    ReadOutputSwitch(engine, "output_configuration/map_output", configuration.enableMapOutput, filePath);
    ReadOutputSwitch(engine, "output_configuration/IDE_output", configuration.enableIDEOutput, filePath);

    const auto ros2 = ReadSwitch(engine.Text("introspection_configuration/parse_ROS2_constants"),
                                 "Incorrect value inserted under parseROS2Constants. Supported value are - [TRUE, "
                                 "FALSE] " +
                                     filePath);
    // An empty value leaves the record's flag unchanged.
    if (ros2) {
        configuration.parseROS2Constants = *ros2;
    } else {
        VT_LOG(Velorin::trace, "No parseROS2Constants is defined. Disabled by default");
    }

    const std::string blob = engine.Text("blob_output_max_size");
    if (blob.empty()) {
        VT_LOG(Velorin::debug, "blob_output_max_size is not defined in config file. Setting by default to " +
                                   std::to_string(configuration.blobOutputMaxSize));
    } else if (blob == "-1") {
        configuration.blobOutputMaxSize = 4294967295u;
    } else {
        const std::int32_t blobSize = Stol32(blob);
        // Any other negative number is refused; 0 to INT32_MAX is stored as given, so larger sizes
        // can be requested only as -1.
        if (blobSize < -1) {
            throw std::runtime_error("provided blob_output_max_size is not in range [-1,UINT32_MAX] " + filePath);
        }
        configuration.blobOutputMaxSize = static_cast<std::uint32_t>(blobSize);
    }
}
