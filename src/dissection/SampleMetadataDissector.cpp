/*
 * Writes one sample's metadata into its MAP and JSON outputs. FeedOutputter sets the write
 * position to constantMetadataSize before the end of the buffer and then runs three feeders in
 * turn: the sample information, the topic and domain, and, only when the sample carries a captured
 * message, its IPv4 and UDP headers. Each feeder clears the outputter's scratch, fills one
 * GroupWriter and places that group's object at a fixed path in the document. Any std::exception
 * from a feeder is logged and raised again as a runtime error. GuidToHex and TimeToMicroseconds
 * are helpers that other code can also call.
 */
#include "dissection/SampleMetadataDissector.h"

#include <charconv>
#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "config/InternalEngineConfiguration.h"
#include "core/convert/TimeConversions.h"
#include "core/log/EngineLog.h"
#include "dissection/JsonTextWriter.h"
#include "dissection/OutputBuffers.h"
#include "dissection/SampleRecords.h"

namespace {

// The name of a sample state, or nullptr for any other value; the state lambda below turns nullptr
// into an empty MAP text.
const char* SampleStateName(std::uint32_t v) {
    return v == mw::READ_SAMPLE ? "ALREADY_READ_SAMPLE" : v == mw::NOT_READ_SAMPLE ? "NOT_READ_SAMPLE" : nullptr;
}

// View states work the same way: two known values, and nullptr for anything else.
const char* ViewStateName(std::uint32_t v) {
    return v == mw::NEW_VIEW ? "NEW_INSTANCE" : v == mw::NOT_NEW_VIEW ? "NOT_NEW_INSTANCE" : nullptr;
}

// Only the three single states have names, so a combined value such as 6 (disposed plus no
// writers) falls to default and gets nullptr.
const char* InstanceStateName(std::uint32_t v) {
    switch (v) {
    case mw::ALIVE_INSTANCE: return "ALIVE_INSTANCE";
    case mw::NOT_ALIVE_DISPOSED: return "NOT_ALIVE_DISPOSED";
    case mw::NOT_ALIVE_NO_WRITERS: return "NOT_ALIVE_NO_WRITERS";
    default: return nullptr;
    }
}

// The MAP text of a boolean. An unrecognised format gives the empty text, which Number still
// writes as the MAP value.
const char* BooleanText(bool value, Velorin::BooleanFormat format) {
    switch (format) {
    case Velorin::BooleanFormat::STRING: return value ? "TRUE" : "FALSE";
    case Velorin::BooleanFormat::NUMERIC: return value ? "1" : "0";
    default: return "";
    }
}

// The text of a GUID ("0x" and 32 lowercase digits) in a buffer of the caller.
std::string_view GuidText(const mw::Guid& guid, char (&buffer)[34]) {
    // Each byte is looked up one nibble at a time, so the byte 0xA7 gives "a7".
    static constexpr char kDigits[] = "0123456789abcdef";
    buffer[0] = '0';
    buffer[1] = 'x';
    std::size_t i = 2;
    // A 16-byte GUID gives 32 digits after "0x" and fills the 34-character buffer exactly.
    for (std::uint8_t b : guid) {
        buffer[i++] = kDigits[b >> 4];
        buffer[i++] = kDigits[b & 0xF];
    }
    // No terminating NUL is written. The view points into the caller's buffer, so a later call
    // with the same buffer rewrites the text behind any earlier view.
    return {buffer, sizeof buffer};
}

// One group of fields written straight into the sample's outputs, with the effect of feeding each
// field through Outputter::FeedField and placing the group: the MAP entry under the group's key prefix
// and the field name (the first value of a key stays), and the member of the group's JSON object,
// typed values as numbers under the VALUE enumeration format and as their texts otherwise. Place puts
// the group's object into the document (null without fields, and with JSON output off); a group that
// fails before is not placed.
class GroupWriter {
public:
    // json is null when JSON output is off, so Member refuses every field and only MAP entries are
    // written. The enumeration format is read once, when the writer is built.
    GroupWriter(Outputter& outputter, std::string_view keyPrefix)
        : out(outputter), prefix(keyPrefix), format(outputter.configuration->enumOutputFormat),
          json(outputter.JsonEnabled() ? &groupText : nullptr) {}
    // Runs whether or not Place was called. After Place's swap, groupText holds whatever the
    // document slot held before, and that text is what goes back to OutputBuffers.
    ~GroupWriter() { OutputBuffers::GiveText(std::move(groupText)); }
    GroupWriter(const GroupWriter&) = delete;
    GroupWriter& operator=(const GroupWriter&) = delete;

    // Closing the object and swapping it into the slot moves the text into the document without
    // copying it. For example, fields a=1 and b=2 become {"a":1,"b":2}.
    void Place(std::initializer_list<std::string_view> path) {
        std::string& placed = out.document.Place(path);
        if (any) {
            groupText += '}';
            placed.swap(groupText);
        } else {
            placed = "null";
        }
    }

    // A text from outside (a topic name, an address): checked for UTF-8.
    void Text(std::string_view name, std::string_view value) {
        Map(name, value);
        if (Member(name)) out.AppendDocumentString(groupText, value);
    }

    // A text this writer made (digits, letters and signs only): written as it is.
    void PlainText(std::string_view name, std::string_view value) {
        // The value is wrapped in quotes with no escaping, so it must never contain a quote or a
        // backslash; the GUID and ISO time texts written here meet that rule.
        Map(name, value);
        if (!Member(name)) return;
        groupText += '"';
        groupText.append(value);
        groupText += '"';
    }

    // The MAP entry always gets the text. The JSON member gets, under VALUE, the digits of value;
    // under NAME, the text passed through WithoutLeadingValue; under any other format, the whole
    // text as a JSON string. A 24-byte buffer fits any 64-bit integer, which has at most 20 digits
    // plus a sign.
    template <class T> void Number(std::string_view name, T value, std::string_view text) {
        Map(name, text);
        if (!Member(name)) return;
        switch (format) {
        case Velorin::EnumFormat::VALUE: {
            char buffer[24];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
            json->append(buffer, r.ptr);
            break;
        }
        case Velorin::EnumFormat::NAME: AppendJsonString(*json, WithoutLeadingValue(text)); break;
        default: AppendJsonString(*json, text); break;
        }
    }

    // The decimal text of the value is its MAP text.
    template <class T> void Decimal(std::string_view name, T value) {
        // The same to_chars text becomes both the MAP text and Number's text. Under VALUE the JSON
        // digits are formatted a second time from value.
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
        Number(name, value, std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
    }

private:
    // The MAP key is made from the group's prefix and the field name, for example
    // SampleMetaData.DDSSampleInfo with sample_rank.
    void Map(std::string_view name, std::string_view text) {
        if (out.MapEnabled()) out.InsertMapEntry(prefix, name, text);
    }

    // The first member opens the object with "{" and each later one is preceded by ",". The object
    // stays open until Place appends the closing brace.
    bool Member(std::string_view name) {
        if (!json) return false;
        // Field names are this writer's own identifiers: no character needs an escape.
        *json += any ? ",\"" : "{\"";
        any = true;
        json->append(name);
        json->append("\":", 2);
        return true;
    }

    Outputter& out;
    std::string_view prefix;
    Velorin::EnumFormat format;
    std::string groupText = OutputBuffers::TakeText();
    // Points at groupText, or is null; the pointer also serves as the JSON-enabled flag.
    std::string* json;
    bool any = false;
};

}  // namespace

// GuidText fills a local buffer, so the text is copied into the returned string before that buffer
// goes out of scope.
std::string GuidToHex(const mw::Guid& guid) {
    char buffer[34];
    return std::string(GuidText(guid, buffer));
}

// Nanoseconds are cut to whole microseconds: 2 s and 1,500,999 ns give 1,500 µs, so the result is
// 2,001,500. The check is seconds*1e6+micros <= UINT64_MAX rearranged, so that the test itself
// cannot overflow.
std::uint64_t TimeToMicroseconds(const mw::Time& time) {
    if (time.seconds < 0) return 0;
    const auto seconds = static_cast<std::uint64_t>(time.seconds);
    const std::uint64_t micros = time.nanoseconds / 1000u;
    if (seconds > (UINT64_MAX - micros) / 1000000u)
        throw std::overflow_error("time of " + std::to_string(time.seconds) + " s does not fit in 64-bit microseconds");
    return seconds * 1000000u + micros;
}

void SampleMetadataDissector::FeedOutputter(const std::shared_ptr<DDSSample>& sample,
                                            const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    VT_LOG(Velorin::debug, "SampleMetadataDissector::FeedOutputter");
    try {
        Outputter& out = sample->outputter;
        // Every sample writes the same metadata keys: one MAP segment kind for them all.
        static const char kMetadataSegment = 0;
        const MapSegmentScope segment(out, &kMetadataSegment);
        out.writePosition = out.bufferSize - static_cast<std::int32_t>(configuration->constantMetadataSize);
        FeedOutputterSampleInfo(sample, configuration);
        FeedOutputterCommonMetadata(sample, configuration);
        FeedOutputterPassiveMetadata(sample, configuration);
    } catch (const std::exception& e) {
        const std::string text = std::string("Error in SampleMetadataDissector::FeedOutputter: ") + e.what();
        VT_LOG(Velorin::error, text);
        throw std::runtime_error(text);
    }
}

void SampleMetadataDissector::FeedOutputterSampleInfo(const std::shared_ptr<DDSSample>& sample,
                                                      const std::shared_ptr<InternalEngineConfiguration>&) {
    VT_LOG(Velorin::trace, "SampleMetadataDissector::FeedOutputterSampleInfo");
    Outputter& out = sample->outputter;
    out.ClearScratch();
    GroupWriter group(out, "SampleMetaData.DDSSampleInfo");
    DDSSampleInfo& record = sample->sampleMetadata->sampleInfo;
    // The record's info pointer must not be null; it is dereferenced without a check.
    const mw::SampleInfo& info = *record.info;

    // "(value) - NAME", or the empty text for a value without a name.
    const auto state = [&](const char* name, std::uint32_t value, const char* stateName) {
        const std::uint32_t low = value & 0xFFFFu;
        char text[48];
        std::size_t length = 0;
        if (stateName) {
            text[0] = '(';
            const auto r = std::to_chars(text + 1, text + 8, low);
            length = static_cast<std::size_t>(r.ptr - text);
            const std::string_view tail = std::string_view(") - ").data();
            for (std::string_view part : {tail, std::string_view(stateName)}) {
                part.copy(text + length, std::min(part.size(), sizeof text - length));
                length = std::min(length + part.size(), sizeof text);
            }
        }
        // The number is the masked 16-bit value, so under VALUE the JSON gets the digits even when
        // the text is empty.
        group.Number(name, low, std::string_view(text, length));
    };
    state("sample_state", info.sample_state, SampleStateName(info.sample_state & 0xFFFFu));
    state("view_state", info.view_state, ViewStateName(info.view_state & 0xFFFFu));
    state("instance_state", info.instance_state, InstanceStateName(info.instance_state & 0xFFFFu));

    // Reception time is converted first because the source time may fall back to it. Negative
    // reception seconds give 0.
    const std::uint64_t reception = TimeToMicroseconds(info.reception_timestamp);
    // The middleware's invalid source time (negative seconds): the reception time stands in.
    const std::uint64_t source = info.source_timestamp.seconds < 0 ? reception : TimeToMicroseconds(info.source_timestamp);
    group.Decimal("source_timestamp_microsec", source);
    group.PlainText("source_timestamp_iso", EpochMicrosecondsToIso8601(static_cast<std::int64_t>(source)));
    group.Decimal("reception_timestamp_microsec", reception);
    group.PlainText("reception_timestamp_iso", EpochMicrosecondsToIso8601(static_cast<std::int64_t>(reception)));
    // The record keeps the reception time and the sequence number alongside the written outputs.
    record.receptionTimestampMicrosec = reception;

    // Value joins the high and low halves: high 1 and low 5 give 4294967301.
    const std::int64_t publicationSn = info.publication_sequence_number.Value();
    record.publicationSequenceNumber = publicationSn;
    // One buffer serves every GUID below; each GuidText call rewrites it before its field is
    // written.
    char guid[34];
    group.Decimal("publication_sequence_number", publicationSn);
    group.Decimal("reception_sequence_number", info.reception_sequence_number.Value());
    group.PlainText("instance_handle", GuidText(info.instance_handle.value, guid));
    group.PlainText("publication_handle", GuidText(info.publication_handle.value, guid));
    group.Decimal("disposed_generation_count", info.disposed_generation_count);
    group.Decimal("no_writers_generation_count", info.no_writers_generation_count);
    group.Decimal("sample_rank", info.sample_rank);
    group.Decimal("generation_rank", info.generation_rank);
    group.Decimal("absolute_generation_rank", info.absolute_generation_rank);
    // valid_data goes in as the int32 1 or 0, so under VALUE the JSON gets a number; under the
    // other formats it gets the configured boolean text.
    group.Number("valid_data", std::int32_t{info.valid_data ? 1 : 0},
                 BooleanText(info.valid_data, sample->configuration->booleanOutputFormat));
    group.PlainText("publicationVirtualGuid", GuidText(info.publication_virtual_guid, guid));
    group.Decimal("publication_virtual_sequence_number", info.publication_virtual_sequence_number.Value());
    group.PlainText("original_publication_virtual_guid", GuidText(info.original_publication_virtual_guid, guid));
    group.Decimal("original_publication_virtual_sequence_number",
                  info.original_publication_virtual_sequence_number.Value());
    group.PlainText("source_guid", GuidText(info.source_guid, guid));
    group.PlainText("related_source_guid", GuidText(info.related_source_guid, guid));
    group.PlainText("related_subscription_guid", GuidText(info.related_subscription_guid, guid));
    group.Place({"SampleMetaData", "DDSSampleInfo"});
}

// The topic name is always written, so this group is never placed as null. The domain is written
// only when the optional holds a value, so a missing domain leaves no key at all.
void SampleMetadataDissector::FeedOutputterCommonMetadata(const std::shared_ptr<DDSSample>& sample,
                                                          const std::shared_ptr<InternalEngineConfiguration>&) {
    VT_LOG(Velorin::trace, "SampleMetadataDissector::FeedOutputterCommonMetadata");
    Outputter& out = sample->outputter;
    out.ClearScratch();
    GroupWriter group(out, "SampleMetaData.CommonMetaData");
    const SampleMetadata& metadata = *sample->sampleMetadata;
    group.Text("topic_name", metadata.topicName);
    if (metadata.domainId) group.Decimal("domain_id", *metadata.domainId);
    group.Place({"SampleMetaData", "CommonMetaData"});
}

void SampleMetadataDissector::FeedOutputterPassiveMetadata(const std::shared_ptr<DDSSample>& sample,
                                                           const std::shared_ptr<InternalEngineConfiguration>&) {
    VT_LOG(Velorin::trace, "SampleMetadataDissector::FeedOutputterPassiveMetadata");
    const auto& message = sample->sampleMetadata->rtpsMessage;
    // Active samples carry no captured message, so they get no PassiveMetaData groups.
    if (!message) return;
    Outputter& out = sample->outputter;

    out.ClearScratch();
    {
        GroupWriter group(out, "SampleMetaData.PassiveMetaData.IPHeader");
        // Without an IP header no field is written, and Place puts null at the IPHeader path.
        if (const auto& ip = message->ipHeader) {
            group.Decimal("version", std::uint32_t{ip->version});
            group.Decimal("header_length", ip->header_length);
            group.Decimal("tos", std::uint32_t{ip->tos});
            group.Decimal("total_len", std::uint32_t{ip->total_len});
            group.Decimal("identification", ip->identification);
            group.Decimal("dont_fragment_flag", std::uint32_t{ip->dont_fragment_flag});
            group.Decimal("more_fragments_flag", std::uint32_t{ip->more_fragments_flag});
            group.Decimal("fragment_offset", ip->fragment_offset);
            group.Decimal("ttl", ip->ttl);
            group.Decimal("crc", ip->crc);
            group.Text("src_ip", ip->src_ip);
            group.Text("dst_ip", ip->dst_ip);
        }
        group.Place({"SampleMetaData", "PassiveMetaData", "IPHeader"});
    }
    out.ClearScratch();
    GroupWriter group(out, "SampleMetaData.PassiveMetaData.UDPHeader");
    // Without a UDP header the UDPHeader group is likewise placed as null.
    if (const auto& udp = message->udpHeader) {
        group.Decimal("src_port", udp->src_port);
        group.Decimal("dst_port", udp->dst_port);
        group.Decimal("length", udp->length);
        group.Decimal("crc", udp->crc);
    }
    group.Place({"SampleMetaData", "PassiveMetaData", "UDPHeader"});
}
