#pragma once

// The two XML Schema documents, embedded at build time from src/config/schemas.

#include <string_view>

// Documents whose root element is dds (types, QoS, domain and participant libraries).
extern const std::string_view kProfilesSchemaText;
// Documents whose root element is types.
extern const std::string_view kTopicTypesSchemaText;
