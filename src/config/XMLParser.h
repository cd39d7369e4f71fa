#pragma once

// Readers of the library's XML inputs. Stateless: every input is an argument.

#include <filesystem>
#include <string>
#include <vector>

#include "Velorin/EngineConfiguration.h"
#include "Velorin/FactoryConfiguration.h"

// Outcome of checking one DDS XML document against its schema.
struct SchemaValidationResult {
    bool valid = false;
    // "error at line N : message" per validator message, in the order reported.
    std::vector<std::string> errorLines;
};

class XMLParser {
public:
    // Reads the engine section of the engine configuration file (or of the default file inside a folder)
    // into the record. engineConfigurationName is not used. Raises on the first refused value; the record
    // keeps what was filled before.
    static void InitEngineConfigurationFromXML(std::filesystem::path path, std::string engineConfigurationName,
                                               Velorin::EngineConfiguration& configuration);

    // Reads the factory/logging section of the same file into the record's logger settings.
    static void InitFactoryConfigurationFromXML(std::filesystem::path path,
                                                Velorin::FactoryConfiguration& configuration);

    // path / "Velorin_Tessalink_Config.xml".
    static std::filesystem::path AppendDefaultConfigurationFileName(std::filesystem::path path);

    // Checks a DDS XML document: rootIsDds 1 selects the profiles schema (root dds), any other value the
    // type-file schema (root types). An invalid document is a result, not a failure; a document that cannot
    // be read raises std::runtime_error, schemas that cannot be built raise PlainError.
    static SchemaValidationResult ValidateXMLScheme(std::filesystem::path path, int rootIsDds);

    // Compiles both schemas unless both are built already.
    static void InitSchemaValidators();
};
