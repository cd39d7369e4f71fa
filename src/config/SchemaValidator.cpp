/*
 * Builds a compiled XML Schema from in-memory text with libxml2 in four steps, each owning the
 * result of the one before: read the schema document, make a parser context on it, parse the
 * schema, then make a validation context. Any failed step throws, so a returned validator holds
 * all four. Validate reuses the one validation context for each document.
 */
#include "config/SchemaValidator.h"

#include <limits>
#include <stdexcept>

#include "core/log/EngineLog.h"

std::shared_ptr<SchemaValidator> SchemaValidator::Create(std::string_view schemaText,
                                                         const std::string& documentName, MessageHandler handler) {
    // xmlReadMemory takes the length as int, so text longer than INT_MAX is refused before the
    // cast.
    if (schemaText.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("Error: Failed to load xsd document");
    }
    auto validator = std::make_shared<SchemaValidator>(Token{});
    validator->document_.reset(
        xmlReadMemory(schemaText.data(), static_cast<int>(schemaText.size()), documentName.c_str(), nullptr, 0));
    if (!validator->document_) {
        throw std::runtime_error("Error: Failed to load xsd document");
    }
    validator->parserContext_.reset(xmlSchemaNewDocParserCtxt(validator->document_.get()));
    if (!validator->parserContext_) {
        throw std::runtime_error("Error: Failed to create schema parser context");
    }
    validator->schema_.reset(xmlSchemaParse(validator->parserContext_.get()));
    if (!validator->schema_) {
        throw std::runtime_error("Error: Failed to parse schema");
    }
    validator->validationContext_.reset(xmlSchemaNewValidCtxt(validator->schema_.get()));
    if (!validator->validationContext_) {
        VT_LOG(Velorin::error, "Error: Failed to create validation context");
        throw std::runtime_error("Error: Failed to create validation context");
    }
    // The same handler gets errors and warnings, with a null context as its first argument.
    xmlSchemaSetValidErrors(validator->validationContext_.get(), handler, handler, nullptr);
    return validator;
}

int SchemaValidator::Validate(xmlDocPtr document) const {
    return xmlSchemaValidateDoc(validationContext_.get(), document);
}
