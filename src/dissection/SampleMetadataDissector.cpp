#include "dissection/SampleMetadataDissector.h"

#include <stdexcept>

#include "config/InternalEngineConfiguration.h"
#include "core/convert/TimeConversions.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleRecords.h"

namespace {

std::string StateText(std::uint32_t value, const char* name) {
    return name ? "(" + std::to_string(value) + ") - " + name : std::string();
}

const char* SampleStateName(std::uint32_t v) {
    return v == mw::READ_SAMPLE ? "ALREADY_READ_SAMPLE" : v == mw::NOT_READ_SAMPLE ? "NOT_READ_SAMPLE" : nullptr;
}

const char* ViewStateName(std::uint32_t v) {
    return v == mw::NEW_VIEW ? "NEW_INSTANCE" : v == mw::NOT_NEW_VIEW ? "NOT_NEW_INSTANCE" : nullptr;
}

const char* InstanceStateName(std::uint32_t v) {
    switch (v) {
    case mw::ALIVE_INSTANCE: return "ALIVE_INSTANCE";
    case mw::NOT_ALIVE_DISPOSED: return "NOT_ALIVE_DISPOSED";
    case mw::NOT_ALIVE_NO_WRITERS: return "NOT_ALIVE_NO_WRITERS";
    default: return nullptr;
    }
}

std::string BooleanText(bool value, Velorin::BooleanFormat format) {
    switch (format) {
    case Velorin::BooleanFormat::STRING: return value ? "TRUE" : "FALSE";
    case Velorin::BooleanFormat::NUMERIC: return value ? "1" : "0";
    default: return {};
    }
}

// Each typed field passes its value and that value's decimal text.
template <class T> void FeedNumber(Outputter& out, const std::string& prefix, const char* name, T value) {
    out.FeedField(prefix, name, value, std::optional<std::string>(std::to_string(value)));
}

void FeedText(Outputter& out, const std::string& prefix, const char* name, const std::string& text) {
    out.FeedField(prefix, name, text, std::optional<std::string>(text));
}

}  // namespace

std::string GuidToHex(const mw::Guid& guid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (std::uint8_t b : guid) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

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
    const std::string prefix = "SampleMetaData.DDSSampleInfo";
    DDSSampleInfo& record = sample->sampleMetadata->sampleInfo;
    const mw::SampleInfo& info = *record.info;

    const auto state = [&](const char* name, std::uint32_t value, const char* stateName) {
        const std::uint32_t low = value & 0xFFFFu;
        out.FeedField(prefix, name, low, std::optional<std::string>(StateText(low, stateName)));
    };
    state("sample_state", info.sample_state, SampleStateName(info.sample_state & 0xFFFFu));
    state("view_state", info.view_state, ViewStateName(info.view_state & 0xFFFFu));
    state("instance_state", info.instance_state, InstanceStateName(info.instance_state & 0xFFFFu));

    const std::uint64_t reception = TimeToMicroseconds(info.reception_timestamp);
    // The middleware's invalid source time (negative seconds): the reception time stands in.
    const std::uint64_t source = info.source_timestamp.seconds < 0 ? reception : TimeToMicroseconds(info.source_timestamp);
    FeedNumber(out, prefix, "source_timestamp_microsec", source);
    FeedText(out, prefix, "source_timestamp_iso", EpochMicrosecondsToIso8601(static_cast<std::int64_t>(source)));
    FeedNumber(out, prefix, "reception_timestamp_microsec", reception);
    FeedText(out, prefix, "reception_timestamp_iso", EpochMicrosecondsToIso8601(static_cast<std::int64_t>(reception)));
    record.receptionTimestampMicrosec = reception;

    const std::int64_t publicationSn = info.publication_sequence_number.Value();
    record.publicationSequenceNumber = publicationSn;
    FeedNumber(out, prefix, "publication_sequence_number", publicationSn);
    FeedNumber(out, prefix, "reception_sequence_number", info.reception_sequence_number.Value());
    FeedText(out, prefix, "instance_handle", GuidToHex(info.instance_handle.value));
    FeedText(out, prefix, "publication_handle", GuidToHex(info.publication_handle.value));
    FeedNumber(out, prefix, "disposed_generation_count", info.disposed_generation_count);
    FeedNumber(out, prefix, "no_writers_generation_count", info.no_writers_generation_count);
    FeedNumber(out, prefix, "sample_rank", info.sample_rank);
    FeedNumber(out, prefix, "generation_rank", info.generation_rank);
    FeedNumber(out, prefix, "absolute_generation_rank", info.absolute_generation_rank);
    out.FeedField(prefix, "valid_data", static_cast<std::int8_t>(info.valid_data ? 1 : 0),
                  std::optional<std::string>(BooleanText(info.valid_data, sample->configuration->booleanOutputFormat)));
    FeedText(out, prefix, "publicationVirtualGuid", GuidToHex(info.publication_virtual_guid));
    FeedNumber(out, prefix, "publication_virtual_sequence_number", info.publication_virtual_sequence_number.Value());
    FeedText(out, prefix, "original_publication_virtual_guid", GuidToHex(info.original_publication_virtual_guid));
    FeedNumber(out, prefix, "original_publication_virtual_sequence_number",
               info.original_publication_virtual_sequence_number.Value());
    FeedText(out, prefix, "source_guid", GuidToHex(info.source_guid));
    FeedText(out, prefix, "related_source_guid", GuidToHex(info.related_source_guid));
    FeedText(out, prefix, "related_subscription_guid", GuidToHex(info.related_subscription_guid));
    out.PlaceScratch({"SampleMetaData", "DDSSampleInfo"});
}

void SampleMetadataDissector::FeedOutputterCommonMetadata(const std::shared_ptr<DDSSample>& sample,
                                                          const std::shared_ptr<InternalEngineConfiguration>&) {
    VT_LOG(Velorin::trace, "SampleMetadataDissector::FeedOutputterCommonMetadata");
    Outputter& out = sample->outputter;
    out.ClearScratch();
    const std::string prefix = "SampleMetaData.CommonMetaData";
    const SampleMetadata& metadata = *sample->sampleMetadata;
    FeedText(out, prefix, "topic_name", metadata.topicName);
    const std::int32_t domain = metadata.domainId.value_or(0);
    out.FeedField(prefix, "domain_id", domain,
                  metadata.domainId ? std::optional<std::string>(std::to_string(domain)) : std::nullopt);
    out.PlaceScratch({"SampleMetaData", "CommonMetaData"});
}

void SampleMetadataDissector::FeedOutputterPassiveMetadata(const std::shared_ptr<DDSSample>& sample,
                                                           const std::shared_ptr<InternalEngineConfiguration>&) {
    VT_LOG(Velorin::trace, "SampleMetadataDissector::FeedOutputterPassiveMetadata");
    const auto& message = sample->sampleMetadata->rtpsMessage;
    if (!message) return;
    Outputter& out = sample->outputter;

    out.ClearScratch();
    if (const auto& ip = message->ipHeader) {
        const std::string prefix = "SampleMetaData.PassiveMetaData.IPHeader";
        FeedNumber(out, prefix, "version", ip->version);
        FeedNumber(out, prefix, "header_length", ip->header_length);
        FeedNumber(out, prefix, "tos", ip->tos);
        FeedNumber(out, prefix, "total_len", std::uint32_t{ip->total_len});
        FeedNumber(out, prefix, "identification", ip->identification);
        FeedNumber(out, prefix, "dont_fragment_flag", ip->dont_fragment_flag);
        FeedNumber(out, prefix, "more_fragments_flag", ip->more_fragments_flag);
        FeedNumber(out, prefix, "fragment_offset", ip->fragment_offset);
        FeedNumber(out, prefix, "ttl", ip->ttl);
        FeedNumber(out, prefix, "crc", ip->crc);
        FeedText(out, prefix, "src_ip", ip->src_ip);
        FeedText(out, prefix, "dst_ip", ip->dst_ip);
    }
    out.PlaceScratch({"SampleMetaData", "PassiveMetaData", "IPHeader"});

    out.ClearScratch();
    if (const auto& udp = message->udpHeader) {
        const std::string prefix = "SampleMetaData.PassiveMetaData.UDPHeader";
        FeedNumber(out, prefix, "src_port", udp->src_port);
        FeedNumber(out, prefix, "dst_port", udp->dst_port);
        FeedNumber(out, prefix, "length", udp->length);
        FeedNumber(out, prefix, "crc", udp->crc);
    }
    out.PlaceScratch({"SampleMetaData", "PassiveMetaData", "UDPHeader"});
}
