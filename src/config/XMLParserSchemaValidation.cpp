// Schema validation of DDS XML documents against the two embedded schemas.

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "core/log/EngineLog.h"
#include "config/PlainError.h"
#include "config/QuotedPath.h"
#include "config/SchemaTexts.h"
#include "config/SchemaValidator.h"
#include "config/XMLParser.h"

namespace {

// The compiled schemas and the messages of the running validation, shared by every engine of the process.
// The mutex covers building, validating and the message list, so engines may initialise concurrently.
struct SchemaValidation {
    std::mutex mutex;
    // Null until BuildValidatorsLocked succeeds; once both are set they are kept for the rest of
    // the process and reused by every validation.
    std::shared_ptr<SchemaValidator> profiles;
    std::shared_ptr<SchemaValidator> topicTypes;
    // Messages the callback collects; read and cleared only with the mutex held, before each
    // validation and when copied into its result.
    std::vector<std::string> errorLines;
};

SchemaValidation& State() {
    static SchemaValidation state;
    return state;
}

constexpr std::size_t kMessageBufferSize = 2048;

// Formats one libxml2 message, cut to the buffer, and records it with the line of the last error
// libxml2 holds, or 0 when it holds none. It takes no lock: the calls in this file that it is
// handed to already hold the mutex.
extern "C" void SchemaValidationErrorCallback(void* /*context*/, const char* format, ...) {
    char message[kMessageBufferSize];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to the buffer.
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    const xmlError* last = xmlGetLastError();
    const int line = last != nullptr ? last->line : 0;
    State().errorLines.push_back("error at line " + std::to_string(line) + " : " + message);
}

// Returns at once when both validators exist. If either Create throws, the pair stays incomplete
// and the next call builds both again.
void BuildValidatorsLocked(SchemaValidation& state) {
    if (state.profiles && state.topicTypes) {
        return;
    }
    state.profiles = SchemaValidator::Create(kProfilesSchemaText, "rti_dds_profiles", SchemaValidationErrorCallback);
    state.topicTypes =
        SchemaValidator::Create(kTopicTypesSchemaText, "rti_dds_topic_types", SchemaValidationErrorCallback);
}

// Frees the parsed document on every path out of ValidateXMLScheme, including the exceptions
// thrown there.
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

}  // namespace

void XMLParser::InitSchemaValidators() {
    SchemaValidation& state = State();
    std::lock_guard lock(state.mutex);
    BuildValidatorsLocked(state);
}

SchemaValidationResult XMLParser::ValidateXMLScheme(std::filesystem::path path, int rootIsDds) {
    VT_LOG(Velorin::debug, "validating scheme of " + QuotedPath(path));
    SchemaValidation& state = State();
    std::lock_guard lock(state.mutex);
    try {
        BuildValidatorsLocked(state);
        xmlInitParser();
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("Error: Failed to load schemas:") + e.what());
        throw PlainError(e.what());
    }

    // No network access and no messages on stderr: a failure is reported by the exception below.
    const std::string narrowPath = path.string();
    std::unique_ptr<xmlDoc, DocumentDeleter> document(xmlReadFile(
        narrowPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document) {
        VT_LOG(Velorin::error, "Error: Failed to parse XML document:" + narrowPath);
        throw std::runtime_error("Error: Failed to parse XML document:" + narrowPath);
    }

    // Cleared after the parse so messages left from building the validators or from the previous
    // validation do not reach this result.
    state.errorLines.clear();
    // Only 1 selects the profiles schema; every other value selects the topic-types schema.
    const SchemaValidator& validator = rootIsDds == 1 ? *state.profiles : *state.topicTypes;
    const int result = validator.Validate(document.get());
    SchemaValidationResult outcome;
    // Zero means valid and a positive result invalid, with the callback's lines as the details; a
    // negative result adds a line of its own.
    if (result == 0) {
        VT_LOG(Velorin::debug, "XML document is valid according to the XSD schema: " + QuotedPath(path));
        outcome.valid = true;
    } else if (result > 0) {
        VT_LOG(Velorin::error, "XML document is invalid according to the XSD schema: " + QuotedPath(path));
    } else {
        VT_LOG(Velorin::error, "An error occurred while validating the XML document." + QuotedPath(path));
        state.errorLines.emplace_back("An error occurred while validating the XML document");
    }
    outcome.errorLines = state.errorLines;
    return outcome;
}
