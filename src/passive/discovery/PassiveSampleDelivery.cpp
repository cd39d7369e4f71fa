#include "passive/discovery/PassiveSampleDelivery.h"

#include <boost/asio/post.hpp>

#include "core/log/EngineLog.h"
#include "dissection/SampleMetadataDissector.h"
#include "dissection/SampleRecords.h"
#include "passive/discovery/PassiveDissectedSample.h"
#include "passive/queue/PipelineLoad.h"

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

void DeliverOnPool(const std::shared_ptr<boost::asio::thread_pool>& pool, const std::shared_ptr<PipelineLoad>& load,
                   std::function<void()> delivery, const char* failurePrefix) {
    if (!pool || !load) {
        delivery();
        return;
    }
    load->Add();
    boost::asio::post(*pool, [delivery = std::move(delivery), failurePrefix, hold = std::make_shared<PipelineLoadHold>(load)] {
        try {
            delivery();
        } catch (const std::exception& e) {
            VT_LOG(Velorin::error, std::string(failurePrefix) + e.what());
        }
    });
}
