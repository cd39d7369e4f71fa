#include "passive/discovery/PassiveSampleDelivery.h"

#include "core/log/EngineLog.h"
#include "dissection/SampleMetadataDissector.h"
#include "dissection/SampleRecords.h"
#include "passive/discovery/PassiveDissectedSample.h"

void DeliverPassiveSample(DataProcessor& producer, const std::shared_ptr<RTPSUserDataMessage>& message,
                          std::shared_ptr<PassiveDiscoveryRecord> record, std::string topicName,
                          std::optional<std::int32_t> domainId, std::int32_t kind,
                          const std::function<bool(const std::shared_ptr<DDSSample>&)>& feedSampleData) {
    auto metadata =
        std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), std::move(topicName), domainId, message);
    FillSampleInfoFromRTPSMessage(*metadata, message);
    auto sample = std::make_shared<DDSSample>(producer.totalSize, metadata, producer.columns, producer.configuration);
    if (!feedSampleData(sample)) return;
    SampleMetadataDissector::FeedOutputter(sample, producer.configuration);
    auto dissected = std::make_shared<PassiveDissectedSample>(sample, &producer, message, std::move(record), kind);
    VT_LOG(Velorin::debug, "Successful message dissection");
    producer.sampleSink(std::move(dissected), &producer);
}
