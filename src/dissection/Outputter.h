#pragma once

// The outputs of one dissected sample: its JSON document (members in first-insertion order, the
// first value of a key wins) and its flat field map.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dissection/Column.h"

class InternalEngineConfiguration;

using Json = nlohmann::ordered_json;
using FieldMap = std::map<std::string, std::string>;

// Whether the bit of the flag (1, 2, 4, 8) is set in the output kinds.
bool IsOutputEnabled(std::uint32_t outputKinds, std::uint32_t flag);

class Outputter {
public:
    Outputter(std::int32_t bufferSize, SharedColumnList columns, std::shared_ptr<InternalEngineConfiguration> configuration);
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

    bool MapEnabled() const { return mapEnabled; }
    bool JsonEnabled() const { return jsonEnabled; }

    std::int32_t bufferSize;
    std::int32_t writePosition = 0;
    SharedColumnList columns;
    Json sampleJson;
    Json scratchJson;
    std::vector<std::uint8_t> rawBuffer;
    FieldMap mapOutput;
    std::shared_ptr<InternalEngineConfiguration> configuration;

private:
    template <class T> void FeedTyped(const std::string& prefix, const std::string& name, T value,
                                      const std::optional<std::string>& valueText);
    void FeedMap(const std::string& prefix, const std::string& name, const std::string& valueText);

    bool mapEnabled;
    bool jsonEnabled;
};
