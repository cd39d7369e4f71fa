/*
 * Builds one sample's outputs. FeedField sends each field to the flat map as "prefix.name" and,
 * when JSON is on, as a member of scratchJson. A group is written by calling ClearScratch, then
 * FeedField for each field, then PlaceScratch, which stores scratchJson's compact text in
 * `document` at a path. The document's text comes from the placed texts alone, or, when sampleJson
 * holds a value, from the library's dump of that value with the texts placed into it. Invalid
 * UTF-8 is replaced in the written text, and the first strict-dump error is kept so
 * StrictDocumentText can raise it.
 */
#include "dissection/Outputter.h"

#include <bit>
#include <cctype>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/JsonTextWriter.h"

bool IsOutputEnabled(std::uint32_t outputKinds, std::uint32_t flag) {
    if (flag == 0) return false;
    // Only the highest set bit of the flag counts: flag 4 gives bit_width 3, so bit 2 of the kinds
    // is tested.
    const int bit = std::bit_width(flag) - 1;
    return (outputKinds >> bit) & 1u;
}

std::string_view WithoutLeadingValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // "2 - ALIVE" stops at index 1, finds " - " and answers "ALIVE". Text without leading digits
    // or without the separator is returned whole.
    if (i > 0 && text.substr(i, 3) == " - ") return text.substr(i + 3);
    return text;
}

Outputter::Outputter(std::int32_t size, const InternalEngineConfiguration* engineConfiguration)
    : bufferSize(size), configuration(engineConfiguration) {
    // An output is built only when it is both enabled and consumed. A null configuration turns
    // every output off, so jsonEnabled is true only when there is a configuration, and FeedTyped
    // relies on that when it reads enumOutputFormat.
    const std::uint32_t kinds = configuration ? configuration->outputKinds & configuration->consumedOutputKinds : 0;
    mapEnabled = IsOutputEnabled(kinds, static_cast<std::uint32_t>(OutputKind::MAP));
    jsonEnabled = IsOutputEnabled(kinds, static_cast<std::uint32_t>(OutputKind::JSON));
    // The raw buffer exists only for the IDE output, which validation never lets through.
    if (IsOutputEnabled(kinds, static_cast<std::uint32_t>(OutputKind::IDE)) && bufferSize > 0)
        rawBuffer.assign(static_cast<std::size_t>(bufferSize), 0);
}

Outputter::~Outputter() {
    VT_LOG(Velorin::trace, "Outputter::~Outputter");
    // Returns the delivery text's capacity to this thread's pool for the next sample.
    OutputBuffers::GiveText(std::move(deliveryText));
}

bool Outputter::InsertMapEntry(std::string key, std::string value) {
    return mapSegments.Insert(std::move(key), std::move(value));
}

std::string& Outputter::NextMapKey() { return mapSegments.NextKey(); }

bool Outputter::InsertNextMapEntry(std::string_view value) { return mapSegments.Insert(value); }

void Outputter::AppendDocumentString(std::string& out, std::string_view text) {
    std::exception_ptr error = AppendCheckedJsonString(out, text);
    // Only the first error is kept; the text itself has already been written with replacements.
    if (error && !documentTextError) documentTextError = std::move(error);
}

Json Outputter::Document() const {
    Json whole = sampleJson;
    if (!document.Empty()) document.PlaceInto(whole);
    return whole;
}

void Outputter::AppendDocumentText(std::string& out) const {
    if (sampleJson.is_null()) {
        // Without a whole value, the text comes straight from the placed texts, and "null" when
        // nothing was placed.
        if (document.Empty()) out += "null";
        else document.AppendText(out);
        return;
    }
    // Compact, non-ASCII kept as it is, and invalid UTF-8 replaced, matching the text
    // AppendDocumentText writes without sampleJson.
    out += Document().dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Outputter::StrictDocumentText() const {
    if (documentTextError) std::rethrow_exception(documentTextError);
    // The library's strict dump can throw on invalid text inside sampleJson itself.
    if (!sampleJson.is_null()) return Document().dump();
    std::string text;
    AppendDocumentText(text);
    return text;
}

void Outputter::FeedMap(const std::string& prefix, const std::string& name, const std::string& valueText) {
    if (mapEnabled) InsertMapEntry(prefix + "." + name, valueText);
}

void Outputter::FeedField(const std::string& prefix, const std::string& name, const std::string&,
                          const std::optional<std::string>& valueText) {
    if (!valueText) return;
    FeedMap(prefix, name, *valueText);
    // emplace leaves an existing member untouched, so the first value of a repeated name stays.
    if (jsonEnabled) scratchJson.emplace(name, *valueText);
}

template <class T>
void Outputter::FeedTyped(const std::string& prefix, const std::string& name, T value,
                          const std::optional<std::string>& valueText) {
    if (!valueText) return;
    FeedMap(prefix, name, *valueText);
    if (!jsonEnabled) return;
    switch (configuration->enumOutputFormat) {
    case Velorin::EnumFormat::VALUE: scratchJson.emplace(name, value); break;
    case Velorin::EnumFormat::NAME: scratchJson.emplace(name, std::string(WithoutLeadingValue(*valueText))); break;
    default: scratchJson.emplace(name, *valueText); break;
    }
}

void Outputter::FeedField(const std::string& p, const std::string& n, std::int32_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, v, t); }
void Outputter::FeedField(const std::string& p, const std::string& n, std::uint32_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, v, t); }
void Outputter::FeedField(const std::string& p, const std::string& n, std::uint64_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, v, t); }
void Outputter::FeedField(const std::string& p, const std::string& n, std::int64_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, v, t); }
// Narrow integers are widened so that they share the 32-bit instantiations.
void Outputter::FeedField(const std::string& p, const std::string& n, std::int8_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, std::int32_t{v}, t); }
void Outputter::FeedField(const std::string& p, const std::string& n, std::uint8_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, std::uint32_t{v}, t); }
void Outputter::FeedField(const std::string& p, const std::string& n, std::uint16_t v,
                          const std::optional<std::string>& t) { FeedTyped(p, n, std::uint32_t{v}, t); }

void Outputter::ClearScratch() {
    // Keeps the kind: an object becomes an empty object, while anything else becomes null until
    // the next emplace makes an object.
    if (scratchJson.is_object()) scratchJson = Json::object();
    else scratchJson = nullptr;
}

void Outputter::PlaceScratch(std::initializer_list<const char*> path) {
    std::string text = scratchJson.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!documentTextError) {
        try {
            (void)scratchJson.dump();
        } catch (const Json::type_error&) {
            documentTextError = std::current_exception();
        }
    }
    // Reset so that the next group starts with no members.
    scratchJson = nullptr;
    const std::vector<std::string_view> members(path.begin(), path.end());
    document.Place(members.data(), members.size()) = std::move(text);
}
