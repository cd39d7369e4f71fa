#pragma once

// One compiled XML Schema with its validation context (libxml2).

#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

class SchemaValidator {
    struct Token {};

public:
    // libxml2 error and warning callback: receives each validator message.
    using MessageHandler = void (*)(void* context, const char* format, ...);

    // Parses and compiles the schema text under the given document name and registers the handler for
    // errors and warnings. Raises std::runtime_error naming the step that failed.
    static std::shared_ptr<SchemaValidator> Create(std::string_view schemaText, const std::string& documentName,
                                                   MessageHandler handler);

    // libxml2's result: 0 valid, above 0 invalid, below 0 internal failure.
    int Validate(xmlDocPtr document) const;

    // Only Create makes validators, so every one holds a complete set.
    explicit SchemaValidator(Token) {}

private:
    template <class T, void (*Free)(T*)>
    struct Deleter {
        void operator()(T* p) const { Free(p); }
    };

    // Declared in dependency order, so members are destroyed in reverse: the validation context goes
    // first, and the schema, the parser context and the schema document it was built from outlive it.
    std::unique_ptr<xmlDoc, Deleter<xmlDoc, xmlFreeDoc>> document_;
    std::unique_ptr<xmlSchemaParserCtxt, Deleter<xmlSchemaParserCtxt, xmlSchemaFreeParserCtxt>> parserContext_;
    std::unique_ptr<xmlSchema, Deleter<xmlSchema, xmlSchemaFree>> schema_;
    std::unique_ptr<xmlSchemaValidCtxt, Deleter<xmlSchemaValidCtxt, xmlSchemaFreeValidCtxt>> validationContext_;
};
