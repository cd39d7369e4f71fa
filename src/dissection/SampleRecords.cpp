/*
 * Builds and releases the records that carry one sample through the engine, and fills a passive
 * sample's SampleInfo from the RTPS message it was captured in. The fill sets the sample as
 * unread, new and alive. It takes the reception time from the capture record, the sequence numbers
 * from the DATA sub-message header, every writer-related GUID from one GUID built from the RTPS
 * header prefix and the writer entity id, and the source time from INFO_TS when that is present.
 */
#include "dissection/SampleRecords.h"

#include "core/log/EngineLog.h"
#include "dissection/DataProcessor.h"

DDSSampleInfo::~DDSSampleInfo() { VT_LOG(Velorin::trace, "DDSSampleInfo::~DDSSampleInfo"); }

SampleMetadata::SampleMetadata(std::shared_ptr<mw::SampleInfo> info, std::string topic,
                               std::optional<std::int32_t> domain, std::shared_ptr<RTPSUserDataMessage> message)
    : sampleInfo(std::move(info)), topicName(std::move(topic)), domainId(domain), rtpsMessage(std::move(message)) {
    VT_LOG(Velorin::trace, "SampleMetadata::SampleMetadata");
}

SampleMetadata::~SampleMetadata() { VT_LOG(Velorin::trace, "SampleMetadata::~SampleMetadata"); }

// outputter receives the raw configuration pointer while the parameter still owns it. The
// configuration member, declared after outputter, is moved in only after that.
DDSSample::DDSSample(std::int32_t size, std::shared_ptr<SampleMetadata> metadata, SharedColumnList columnList,
                     std::shared_ptr<InternalEngineConfiguration> engineConfiguration)
    : columns(std::move(columnList)),
      bufferSize(size),
      sampleMetadata(std::move(metadata)),
      outputter(size, engineConfiguration.get()),
      configuration(std::move(engineConfiguration)) {}

DDSSample::~DDSSample() {
    VT_LOG(Velorin::trace, "DDSSample::~DDSSample");
    sampleMetadata.reset();
    configuration.reset();
}

// A null producer gives an empty type name.
DissectedSample::DissectedSample(std::shared_ptr<DDSSample> sample, DataProcessor* producerProcessor,
                                 std::int32_t sampleKind)
    : ddsSample(std::move(sample)),
      producer(producerProcessor),
      kind(sampleKind),
      typeName(producerProcessor ? producerProcessor->typeName : std::string()) {}

DissectedSample::~DissectedSample() { VT_LOG(Velorin::trace, "DissectedSample::~DissectedSample"); }

namespace {

// The 12-byte prefix fills bytes 0 to 11 and the entity id fills bytes 12 to 15; any part whose
// header is missing stays zero. For example, entity 0x00000103 gives the last bytes 00 00 01 03.
mw::Guid WriterGuid(const RTPSUserDataMessage& message) {
    mw::Guid guid{};
    if (message.rtpsHeader)
        std::copy(message.rtpsHeader->guidPrefix.begin(), message.rtpsHeader->guidPrefix.end(), guid.begin());
    if (message.header) {
        // The entity id was read big-endian; it goes back most significant byte first.
        const std::uint32_t entity = message.header->writerId;
        for (int i = 0; i < 4; ++i) guid[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(entity >> (24 - 8 * i));
    }
    return guid;
}

}  // namespace

void FillSampleInfoFromRTPSMessage(SampleMetadata& metadata, const std::shared_ptr<RTPSUserDataMessage>& message) {
    // A null message leaves the sample information unchanged.
    if (!message) return;
    mw::SampleInfo& info = *metadata.sampleInfo.info;
    info.sample_state = mw::NOT_READ_SAMPLE;
    info.view_state = mw::NEW_VIEW;
    info.instance_state = mw::ALIVE_INSTANCE;
    // The capture record gives microseconds, which are turned into nanoseconds: 999,999 µs becomes
    // 999,999,000 ns.
    if (message->packetHeader) {
        info.reception_timestamp.seconds = static_cast<std::int32_t>(message->packetHeader->ts_sec);
        info.reception_timestamp.nanoseconds = message->packetHeader->ts_usec * 1000u;
    }
    if (message->header) {
        // One sequence number fills the publication, virtual and original virtual fields alike.
        const mw::SequenceNumber sn{message->header->sequenceNumberHigh, message->header->sequenceNumberLow};
        info.publication_sequence_number = sn;
        info.publication_virtual_sequence_number = sn;
        info.original_publication_virtual_sequence_number = sn;
    }
    const mw::Guid guid = WriterGuid(*message);
    info.publication_handle = {guid, true};
    info.publication_virtual_guid = guid;
    info.original_publication_virtual_guid = guid;
    info.related_original_publication_virtual_guid = guid;
    info.source_guid = guid;
    info.related_source_guid = guid;
    // The generation counts and ranks are zeroed; sample_rank is left as it was.
    info.disposed_generation_count = info.no_writers_generation_count = 0;
    info.generation_rank = info.absolute_generation_rank = 0;
    info.valid_data = true;
    // The source time is set only when INFO_TS is present and not negative. Otherwise
    // source_timestamp keeps its earlier value, and when its seconds are negative the metadata
    // output uses the reception time instead. For example, 5,250,000,001 ns gives 5 s and
    // 250,000,001 ns.
    if (message->rtpsHeader && message->rtpsHeader->hasTimestamp && message->rtpsHeader->timestamp >= 0) {
        const auto ns = static_cast<std::uint64_t>(message->rtpsHeader->timestamp);
        const std::uint64_t seconds = ns / 1000000000u;
        info.source_timestamp.seconds = static_cast<std::int32_t>(seconds);
        info.source_timestamp.nanoseconds = static_cast<std::uint32_t>(ns - seconds * 1000000000u);
    }
}
