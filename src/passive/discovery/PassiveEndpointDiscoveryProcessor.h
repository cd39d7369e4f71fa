#pragma once

// Learns writers and readers from their Data(w) and Data(r) announcements: a writer gets the
// user-data processor of its type and an entry in the database; each announcement is delivered as a
// "DataWriterEndpointDiscovery" or "DataReaderEndpointDiscovery" sample.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include <boost/asio/thread_pool.hpp>

#include "dissection/DataProcessor.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/db/CaptureNumber.h"
#include "passive/db/RTPSGuidKey.h"
#include "core/log/ReportedOnce.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/queue/PipelineLoad.h"

class DDSSample;
class SampleDeliveries;

class PassiveEndpointDiscoveryProcessor : public DataProcessor {
public:
    // The user-data processors this processor creates count their records in pipelineLoad.
    PassiveEndpointDiscoveryProcessor(std::shared_ptr<boost::asio::thread_pool> workerPool, SampleSink sampleSink,
                                      std::shared_ptr<InternalEngineConfiguration> configuration,
                                      std::shared_ptr<EngineDB> engineDB,
                                      std::shared_ptr<PipelineLoad> pipelineLoad);
    ~PassiveEndpointDiscoveryProcessor() override;

    void Init(std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> queue);
    // Samples are made and delivered through `deliveries`, so that the next announcement is learnt
    // without waiting for them; by default on the thread that learnt the announcement. The
    // processor must outlive the threads of their pool.
    void DeliverOn(std::shared_ptr<SampleDeliveries> deliveries);
    // One queued announcement; never raises.
    void Operation() override;
    // Reads an announcement without learning it; safe on several threads at once. The record is
    // empty, with the failure logged, when the announcement cannot be read.
    ReadAnnouncement Read(const RTPSDataSubMessage& message) const;
    // Learns one announcement on the calling thread (the database holds what it teaches when this
    // returns) and has its sample delivered; never raises. `read` is what Read of this processor
    // answered for the message; when absent, the message is read here.
    void Learn(const std::shared_ptr<RTPSDataSubMessage>& message, std::optional<ReadAnnouncement> read = std::nullopt);
    void Terminate() override;

    void ParseMessage(std::span<const std::uint8_t> list, const RTPSUserDataMessage& message,
                      PassiveEndPointDiscoveryRecord& record, RTPSGuidKey& key) const;
    // Finds or creates the processor of the record's type and records the writer; raises when it cannot.
    void CreatePassiveUserDataProcessor(const std::shared_ptr<PassiveEndPointDiscoveryRecord>& record,
                                        const RTPSGuidKey& key);
    // The same, answering why the writer was refused instead of raising: a writer is announced again
    // for every reader that joins, and is refused again each time. `capture` announced it.
    std::optional<std::string> RecordWriter(const std::shared_ptr<PassiveEndPointDiscoveryRecord>& record,
                                            const RTPSGuidKey& key, CaptureNumber capture = kNoCapture);
    void FeedOutputterByRecord(DDSSample& sample, const PassiveEndPointDiscoveryRecord& record) const;

private:
    void Process(const std::shared_ptr<RTPSDataSubMessage>& message, const ReadAnnouncement& read);

    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointQueue;
    std::shared_ptr<SampleDeliveries> deliveries;
    std::shared_ptr<boost::asio::thread_pool> pool;
    std::shared_ptr<PipelineLoad> load;
    // Writers whose announcement was refused, with the type and topic: reported at error once each,
    // since a writer is announced again for every reader that joins and for every repair.
    static constexpr std::size_t kRefusedWritersReported = 4096;
    ReportedOnce<std::tuple<RTPSGuidKey, std::string, std::string>> refusedWriters{kRefusedWritersReported};
};
