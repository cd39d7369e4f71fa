// Velorin::Tessalink static calls that need no engine object: file-based configuration, the topic map of
// a participant file and the adapter list.

#include <filesystem>

#include "Velorin/TessalinkFacade.h"
#include "config/XMLParser.h"
#include "core/facade/EngineImplementation.h"
#include "core/facade/FacadeFailures.h"
#include "core/facade/FactoryDefaults.h"
#include "core/log/EngineFactory.h"
#include "core/log/LogAndRethrow.h"
#include "passive/capture/PcapLibrary.h"

namespace Velorin {

namespace fs = std::filesystem;

namespace {}  // namespace

// Parses the XML file into a fresh configuration and hands it to the engine-object Init; both
// steps run inside WrapFailure at fatal, with a message that names the file.
void Tessalink::Init(const std::string& configurationFilePath, const std::string& engineConfigurationName) {
    Record();
    // This gives the factory defaults only if no one configured it, so the parse and Init below
    // log into a set-up log. A factory configuration attempted afterwards is then refused as
    // already configured.
    EnsureFactoryConfigured();
    EngineConfiguration configuration;
    WrapFailure("Error initializing Engine from XML configuration file " + configurationFilePath + ". Error = ", fatal,
                [&] {
                    XMLParser::InitEngineConfigurationFromXML(fs::path(configurationFilePath), engineConfigurationName,
                                                              configuration);
                    Init(configuration);
                });
}

void Tessalink::SetFactoryConfiguration(const std::string& path) {
    // A parse failure and a refused second configuration are both logged at error and rethrown
    // unchanged. The factory refuses a second configuration until FinalizeFactory.
    LogAndRethrow("Velorin::Tessalink::SetFactoryConfiguration", error, [&] {
        // Starts from the record's defaults, which are the factory's.
        FactoryConfiguration configuration;
        XMLParser::InitFactoryConfigurationFromXML(fs::path(path), configuration);
        SetFactoryConfiguration(configuration);
    });
}

std::map<std::string, std::string> Tessalink::GetTopicNameToTypeNameMap(const std::string& path) {
    const std::string call = "Velorin::Tessalink::GetTopicNameToTypeNameMap";
    VT_LOG(debug, call);
    return WrapFailure(call + " dissection error with " + path + " . Error: ", error, [&] {
        // The path is checked before parsing, so a missing path or a folder fails with its own
        // message instead of a parser error.
        const fs::file_status status = fs::status(fs::path(path));
        if (!fs::exists(status)) {
            LogAndFail(error, call + " directory / file " + path + " doesn't exist");
        }
        if (!fs::is_regular_file(status)) {
            LogAndFail(error, call + path + " isn't  a file");
        }
        // Only the topic-to-type map of the parsed participant file is returned; the rest of the
        // result is dropped.
        return XMLParser::ParseDDSParticipantConfigFile(fs::path(path), nullptr, "").topicNameToTypeDef;
    });
}

std::vector<std::string> Tessalink::GetAvailableNetworkAdaptersList() {
    return LogAndRethrow("Velorin::Tessalink::GetAvailableNetworkAdaptersList", fatal, [] {
        // The capture library is loaded before the adapters are listed; a failure in either step
        // is logged at fatal and rethrown.
        PcapLibrary::Load();
        return PcapLibrary::AvailableAdapters();
    });
}

}  // namespace Velorin
