#pragma once

// One received sample as it passes through the engine: its metadata (SampleMetadata), the outputs
// being built for it (DDSSample) and the finished, delivered record (DissectedSample).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dissection/Column.h"
#include "dissection/Outputter.h"
#include "passive/wire/RtpsRecords.h"
#include "middleware/sample/SampleInfo.h"

class DataProcessor;
class InternalEngineConfiguration;

class DDSSampleInfo {
public:
    explicit DDSSampleInfo(std::shared_ptr<mw::SampleInfo> sampleInfo) : info(std::move(sampleInfo)) {}
    ~DDSSampleInfo();
    DDSSampleInfo(const DDSSampleInfo&) = delete;
    DDSSampleInfo& operator=(const DDSSampleInfo&) = delete;

    std::shared_ptr<mw::SampleInfo> info;
    // Filled by the metadata output.
    std::int64_t publicationSequenceNumber = 0;
    std::uint64_t receptionTimestampMicrosec = 0;
};

class SampleMetadata {
public:
    SampleMetadata(std::shared_ptr<mw::SampleInfo> info, std::string topic, std::optional<std::int32_t> domain,
                   std::shared_ptr<RTPSUserDataMessage> message);
    ~SampleMetadata();
    SampleMetadata(const SampleMetadata&) = delete;
    SampleMetadata& operator=(const SampleMetadata&) = delete;

    DDSSampleInfo sampleInfo;
    std::string topicName;
    std::optional<std::int32_t> domainId;
    // Passive samples only: the captured message the sample came in.
    std::shared_ptr<RTPSUserDataMessage> rtpsMessage;
};

class DDSSample {
public:
    DDSSample(std::int32_t bufferSize, std::shared_ptr<SampleMetadata> sampleMetadata, SharedColumnList columns,
              std::shared_ptr<InternalEngineConfiguration> configuration);
    // Releases the metadata, then the configuration; the outputs go last.
    ~DDSSample();
    DDSSample(const DDSSample&) = delete;
    DDSSample& operator=(const DDSSample&) = delete;

    // Shared with the type's processor, so the sample stays readable after the processor is gone.
    SharedColumnList columns;
    std::int32_t bufferSize;
    std::shared_ptr<SampleMetadata> sampleMetadata;
    // Reads the configuration this sample holds.
    Outputter outputter;
    std::shared_ptr<InternalEngineConfiguration> configuration;
};

// A finished sample with its producer and kind; what the engine's sample sink receives.
class DissectedSample {
public:
    static constexpr std::int32_t kUserData = 0;
    static constexpr std::int32_t kDiscoveryData = 1;

    // producer may be null (tests); its type name is copied so that the sample outlives it.
    DissectedSample(std::shared_ptr<DDSSample> sample, DataProcessor* producer, std::int32_t kind);
    virtual ~DissectedSample();
    DissectedSample(const DissectedSample&) = delete;
    DissectedSample& operator=(const DissectedSample&) = delete;

    // 0 active, 1 passive.
    virtual std::int32_t EngineSide() const = 0;

    const std::string& TypeName() const { return typeName; }
    std::int32_t BufferMaxSize() const { return ddsSample ? ddsSample->bufferSize : 0; }

    std::shared_ptr<DDSSample> ddsSample;
    // Valid while the producer delivers the sample; read TypeName() and BufferMaxSize() afterwards.
    DataProcessor* producer;
    std::int32_t kind;

private:
    std::string typeName;
};

// Fills the sample information of a passive sample from the message it came in.
void FillSampleInfoFromRTPSMessage(SampleMetadata& metadata, const std::shared_ptr<RTPSUserDataMessage>& message);
