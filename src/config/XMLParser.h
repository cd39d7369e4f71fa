#pragma once

// Readers of the library's XML inputs. Stateless: every input is an argument.

#include <filesystem>
#include <string>
#include <vector>

// Outcome of checking one DDS XML document against its schema.
struct SchemaValidationResult {
    bool valid = false;
    // "error at line N : message" per validator message, in the order reported.
    std::vector<std::string> errorLines;
};

class XMLParser {
public:
    // Checks a DDS XML document: rootIsDds 1 selects the profiles schema (root dds), any other value the
    // type-file schema (root types). An invalid document is a result, not a failure; a document that cannot
    // be read raises std::runtime_error, schemas that cannot be built raise PlainError.
    static SchemaValidationResult ValidateXMLScheme(std::filesystem::path path, int rootIsDds);

    // Compiles both schemas unless both are built already.
    static void InitSchemaValidators();
};
