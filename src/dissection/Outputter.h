#pragma once

// The outputs of one dissected sample: its JSON document (members in first-insertion order, the
// first value of a key wins) and its flat field map. The document is kept as the compact texts its
// writers placed (`document`); `sampleJson` holds a document given whole as a value, onto which the
// placed texts go. Only the outputs that are enabled and consumed are built (see IsOutputEnabled and
// InternalEngineConfiguration::consumedOutputKinds).

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dissection/Column.h"
#include "dissection/FieldMapSegments.h"
#include "dissection/JsonDocument.h"
#include "dissection/OutputBuffers.h"

class InternalEngineConfiguration;

using Json = nlohmann::ordered_json;

// Whether the bit of the flag (1, 2, 4, 8) is set in the output kinds.
bool IsOutputEnabled(std::uint32_t outputKinds, std::uint32_t flag);

// A typed field's JSON text under the NAME enumeration format: "2 - ALIVE" -> "ALIVE"; other texts
// stay as they are.
std::string_view WithoutLeadingValue(std::string_view text);

class Outputter {
public:
    // The configuration, when given, must outlive the outputter (a sample holds both); the outputter
    // holds no share of it, as samples are made on many threads at once.
    Outputter(std::int32_t bufferSize, const InternalEngineConfiguration* configuration);
    ~Outputter();
    Outputter(const Outputter&) = delete;
    Outputter& operator=(const Outputter&) = delete;

    // One field of a group: MAP entry prefix + "." + name and JSON member name of scratchJson, each
    // only when its output is on and valueText is present. Typed values go to JSON as numbers under
    // the VALUE enumeration format and as texts otherwise.
    void FeedField(const std::string& prefix, const std::string& name, const std::string& value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::int32_t value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::uint32_t value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::uint64_t value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::int64_t value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::int8_t value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::uint8_t value,
                   const std::optional<std::string>& valueText);
    void FeedField(const std::string& prefix, const std::string& name, std::uint16_t value,
                   const std::optional<std::string>& valueText);

    // Group writing: empty scratchJson (an object stays an empty object), feed, then move it to a path.
    void ClearScratch();
    void PlaceScratch(std::initializer_list<const char*> path);

    // A MAP entry unless the key is present; answers whether it was inserted.
    bool InsertMapEntry(std::string key, std::string value);
    // The same in two steps, in a recycled entry: write the key into NextMapKey(), then insert it
    // with its value (false when the key is present; the first value stays).
    std::string& NextMapKey();
    bool InsertNextMapEntry(std::string_view value);
    // The entry prefix + "." + name.
    bool InsertMapEntry(std::string_view prefix, std::string_view name, std::string_view value) {
        return mapSegments.Insert(prefix, name, value);
    }
    // The entries written between these belong to one writer of a kind that writes the same keys
    // sample after sample (see FieldMapSegments); at EndMapSegment they are in mapOutput.
    void BeginMapSegment(const void* kind) { mapSegments.BeginSegment(kind); }
    void EndMapSegment() { mapSegments.EndSegment(); }

    // Whether this sample's MAP and JSON outputs are built.
    bool MapEnabled() const { return mapEnabled; }
    bool JsonEnabled() const { return jsonEnabled; }

    // The text of a string value written into the document: as it is when it is valid UTF-8, else with
    // U+FFFD as the delivered text has it, and the error that a strict text of the document raises.
    void AppendDocumentString(std::string& out, std::string_view text);

    // The whole document as a value (tools and tests; the texts below do not need it).
    Json Document() const;
    // The compact text: invalid UTF-8 replaced by U+FFFD.
    void AppendDocumentText(std::string& out) const;
    // The compact text; raises the JSON library's type_error where a text is not valid UTF-8.
    std::string StrictDocumentText() const;

    // The document placed as texts.
    JsonDocument document;
    // The strict dump's error of the first invalid text in `document`.
    std::exception_ptr documentTextError;
    // The text handed to listeners, made once per sample (see DeliveryJsonText).
    mutable std::string deliveryText;
    mutable int deliveryTextOrdering = -1;

    std::int32_t bufferSize;
    std::int32_t writePosition = 0;
    Json sampleJson;
    Json scratchJson;
    std::vector<std::uint8_t> rawBuffer;
    // Written through the members above; replacing it after entries were written is not supported.
    FieldMap mapOutput;
    const InternalEngineConfiguration* configuration;

private:
    template <class T> void FeedTyped(const std::string& prefix, const std::string& name, T value,
                                      const std::optional<std::string>& valueText);
    void FeedMap(const std::string& prefix, const std::string& name, const std::string& valueText);

    bool mapEnabled;
    bool jsonEnabled;
    // Destroyed before mapOutput, whose entries it keeps for the thread's next samples.
    FieldMapSegments mapSegments{mapOutput};
};

// Holds a map segment of the outputter open while one writer runs, also when the writer fails.
class MapSegmentScope {
public:
    MapSegmentScope(Outputter& outputter, const void* kind) : out(outputter) { out.BeginMapSegment(kind); }
    ~MapSegmentScope() { out.EndMapSegment(); }
    MapSegmentScope(const MapSegmentScope&) = delete;
    MapSegmentScope& operator=(const MapSegmentScope&) = delete;

private:
    Outputter& out;
};
