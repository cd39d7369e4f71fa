// One document read by each configuration reader from a file of its own. The readers' refusals are
// exceptions; a crash, a sanitizer report or a leak is a finding.

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "FuzzSupport.h"
#include "config/XMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vt-fuzz-config-" + std::to_string(getpid()) + ".xml");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        Velorin::EngineConfiguration engine;
        XMLParser::InitEngineConfigurationFromXML(file, "", engine);
    } catch (const std::exception&) {
    }
    try {
        Velorin::FactoryConfiguration factory;
        XMLParser::InitFactoryConfigurationFromXML(file, factory);
    } catch (const std::exception&) {
    }
    try {
        (void)XMLParser::ParseDDSParticipantConfigFile(file, nullptr, "");
    } catch (const std::exception&) {
    }
    try {
        (void)XMLParser::ValidateXMLScheme(file, 1);
        (void)XMLParser::ValidateXMLScheme(file, 0);
    } catch (const std::exception&) {
    }
    return 0;
}
