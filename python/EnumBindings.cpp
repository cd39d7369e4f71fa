// The engine's enumerations, members in their definition order (not always value order), each exported
// into the module. Scoped engine enumerations compare only with their own members; the plain ones
// (LogSeverityLevel, EngineListenerEventsOptions) compare and combine with integers.

#include "Bindings.h"

namespace velorin_python {

namespace {

// An initializer_list keeps the order of its pairs, so each Python enum lists its members in the
// order written below, not in value order.
template <class Enum>
using Members = std::initializer_list<std::pair<const char*, Enum>>;

// py::arithmetic gives the members integer arithmetic and bitwise operators, which matters most
// for the flag set EngineListenerEventsOptions. Each pair becomes one named member.
template <class Enum>
void RegisterEnum(py::module_& module, const char* name, Members<Enum> members) {
    py::enum_<Enum> type(module, name, py::arithmetic());
    for (const auto& [member, value] : members) {
        type.value(member, value);
    }
    // Every member also becomes an attribute of the module itself, besides its enum class, so
    // Python code can name a member without the enum's prefix.
    type.export_values();
}

}  // namespace

// Operation modes are registered in the order the mode list is written here.
void RegisterEngineOperationMode(py::module_& module) {
    using E = Velorin::EngineOperationMode;
    RegisterEnum<E>(module, "EngineOperationMode",
                    {{"ACTIVE_STATIC_MONITORING", E::ACTIVE_STATIC_MONITORING},
                     {"ACTIVE_DYNAMIC_MONITORING", E::ACTIVE_DYNAMIC_MONITORING},
                     {"PASSIVE_DYNAMIC_MONITORING", E::PASSIVE_DYNAMIC_MONITORING},
                     {"RECORD_DISSECTION", E::RECORD_DISSECTION},
                     {"MESSAGE_INJECTION", E::MESSAGE_INJECTION},
                     {"TYPE_INTROSPECTION", E::TYPE_INTROSPECTION},
                     {"FULL_ACTIVE_STATIC", E::FULL_ACTIVE_STATIC}});
}

// These kinds are the values that ClassOf in the element bindings maps to classes. Here they only
// receive their Python names, in the order listed.
void RegisterElementTypeKind(py::module_& module) {
    using E = Velorin::ElementTypeKind;
    RegisterEnum<E>(module, "ElementTypeKind",
                    {{"NONE", E::NONE},         {"BOOLEAN", E::BOOLEAN},
                     {"UINT_8", E::UINT_8},     {"INT_16", E::INT_16},
                     {"UINT_16", E::UINT_16},   {"INT_32", E::INT_32},
                     {"UINT_32", E::UINT_32},   {"INT_64", E::INT_64},
                     {"UINT_64", E::UINT_64},   {"FLOAT_32", E::FLOAT_32},
                     {"FLOAT_64", E::FLOAT_64}, {"FLOAT_128", E::FLOAT_128},
                     {"CHAR_8", E::CHAR_8},     {"CHAR_16", E::CHAR_16},
                     {"ENUMERATION", E::ENUMERATION}, {"ALIAS", E::ALIAS},
                     {"ARRAY", E::ARRAY},       {"SEQUENCE", E::SEQUENCE},
                     {"STRING", E::STRING},     {"WSTRING", E::WSTRING},
                     {"UNION", E::UNION},       {"STRUCTURE", E::STRUCTURE}});
}

// LogSeverityLevel is an unscoped enumeration, so its enumerators are named directly in the
// Velorin namespace; E only fixes the template argument. Its members combine and compare with
// integers.
void RegisterLogSeverityLevel(py::module_& module) {
    using E = Velorin::LogSeverityLevel;
    RegisterEnum<E>(module, "LogSeverityLevel",
                    {{"trace", Velorin::trace},
                     {"debug", Velorin::debug},
                     {"info", Velorin::info},
                     {"warning", Velorin::warning},
                     {"error", Velorin::error},
                     {"fatal", Velorin::fatal}});
}

// These options are also unscoped and are named directly in the Velorin namespace. Together with
// py::arithmetic, members can be combined with the bitwise operators, for example
// ON_USER_DATA_JSON | ON_DISCOVERY_DATA_MAP.
void RegisterEngineListenerEventsOptions(py::module_& module) {
    using E = Velorin::EngineListenerEventsOptions;
    RegisterEnum<E>(module, "EngineListenerEventsOptions",
                    {{"NONE", Velorin::NONE},
                     {"ON_USER_DATA_JSON", Velorin::ON_USER_DATA_JSON},
                     {"ON_USER_DATA_MAP", Velorin::ON_USER_DATA_MAP},
                     {"ON_USER_DATA_AVAILABLE_NOTIFICATION", Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION},
                     {"ON_DISCOVERY_DATA_JSON", Velorin::ON_DISCOVERY_DATA_JSON},
                     {"ON_DISCOVERY_DATA_MAP", Velorin::ON_DISCOVERY_DATA_MAP},
                     {"ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION", Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION}});
}

// Registers five scoped enumerations that select how output is formatted, each in its own enum
// class with its members in the order listed.
void RegisterOutputFormats(py::module_& module) {
    RegisterEnum<Velorin::BooleanFormat>(
        module, "BooleanFormat",
        {{"STRING", Velorin::BooleanFormat::STRING}, {"NUMERIC", Velorin::BooleanFormat::NUMERIC}});
    RegisterEnum<Velorin::CharArrayFormat>(
        module, "CharArrayFormat",
        {{"BYTE", Velorin::CharArrayFormat::BYTE}, {"STRING", Velorin::CharArrayFormat::STRING}});
    RegisterEnum<Velorin::ByteArrayFormat>(
        module, "ByteArrayFormat",
        {{"ELEMENT", Velorin::ByteArrayFormat::ELEMENT}, {"BUFFER", Velorin::ByteArrayFormat::BUFFER}});
    RegisterEnum<Velorin::EnumFormat>(module, "EnumFormat",
                                      {{"VALUE", Velorin::EnumFormat::VALUE},
                                       {"NAME", Velorin::EnumFormat::NAME},
                                       {"VALUE_AND_NAME", Velorin::EnumFormat::VALUE_AND_NAME}});
    RegisterEnum<Velorin::JsonFieldsOrderingFormat>(
        module, "JsonFieldsOrderingFormat",
        {{"TYPE_BASED_ORDERING", Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING},
         {"STANDARDIZED_UNORDERED", Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED}});
}

}  // namespace velorin_python
