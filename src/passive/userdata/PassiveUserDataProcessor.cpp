#include "passive/userdata/PassiveUserDataProcessor.h"

#include <stdexcept>
#include <vector>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleRecords.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/transport/ReceivedSample.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/discovery/PassiveSampleDelivery.h"
#include "passive/userdata/SampleFaults.h"

namespace {

// Whether the writer's fault is to be logged: its first with this error at this stage.
bool FirstFault(const PassiveEndPointDiscoveryRecord& writer, SampleFaults::Stage stage, const std::string& error) {
    return !writer.faults || writer.faults->First(stage, error);
}

std::string LaterFaults(const RTPSMessageHeader& rtps, const RTPSUserDataMessageHeader& header) {
    return " (Writer GUID 0x" + rtps.GuidPrefixText() + header.writerIdText +
           "; further samples of the writer with this fault are counted, not logged)";
}

}  // namespace

std::shared_ptr<PassiveUserDataProcessor> PassiveUserDataProcessor::Create(
    std::string typeName, mw::DynamicTypePtr dynamicType, std::shared_ptr<boost::asio::thread_pool> pool,
    SampleSink sampleSink, std::shared_ptr<InternalEngineConfiguration> configuration,
    std::shared_ptr<EngineDB> engineDB, std::shared_ptr<PipelineLoad> pipelineLoad, std::size_t maxRuns) {
    auto processor = std::make_shared<PassiveUserDataProcessor>(std::move(typeName), std::move(dynamicType), pool,
                                                                std::move(sampleSink), std::move(configuration),
                                                                std::move(engineDB));
    // Made after the processor, because the consumer refers to it without owning it.
    std::weak_ptr<PassiveUserDataProcessor> self = processor;
    processor->userDataQueue = std::make_shared<MessageQueueManager<RTPSUserDataMessage>>(
        std::move(pool),
        [self] {
            if (const auto alive = self.lock()) alive->Operation();
        },
        std::move(pipelineLoad), maxRuns);
    return processor;
}

PassiveUserDataProcessor::PassiveUserDataProcessor(std::string name, mw::DynamicTypePtr type,
                                                   std::shared_ptr<boost::asio::thread_pool> workerPool,
                                                   SampleSink sink,
                                                   std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                                   std::shared_ptr<EngineDB> db)
    : DataProcessor(std::move(name), std::move(type), std::move(sink), std::move(engineConfiguration), std::move(db)),
      pool(std::move(workerPool)) {
    VT_LOG(Velorin::trace, "PassiveUserDataProcessor::PassiveUserDataProcessor Created for type = " + EscapedRemoteName(typeName));
}

PassiveUserDataProcessor::~PassiveUserDataProcessor() {
    VT_LOG(Velorin::debug, "PassiveUserDataProcessor::~PassiveUserDataProcessor for TypeName " + EscapedRemoteName(typeName));
}

void PassiveUserDataProcessor::Operation() {
    const auto process = [this](const std::shared_ptr<RTPSUserDataMessage>& message) {
        try {
            Process(message);
        } catch (const std::exception& e) {
            VT_LOG(Velorin::error, "Exception in PassiveUserDataProcessor: " + EscapedRemoteName(e.what()));
        }
    };
    std::uint64_t number = 0;
    std::vector<std::shared_ptr<RTPSUserDataMessage>> more;
    std::shared_ptr<RTPSUserDataMessage> message;
    try {
        // A run of a limited queue takes several records at once: the queue is locked once for them.
        if (userDataQueue) message = userDataQueue->Pop(number, more, kRecordsAtOnce - 1);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "Exception in PassiveUserDataProcessor: " + EscapedRemoteName(e.what()));
    }
    if (!message) {
        VT_LOG(Velorin::debug, "PassiveUserDataProcessor::OperationNo message in queue (in shutdown process)");
        return;
    }
    process(message);
    for (auto& further : more) {
        process(further);
        further.reset();
        userDataQueue->Load()->Done();
    }
}

void PassiveUserDataProcessor::Process(const std::shared_ptr<RTPSUserDataMessage>& message) {
    const RTPSMessageHeader& rtps = *message->rtpsHeader;
    const RTPSUserDataMessageHeader& header = *message->header;
    // The writer record the routing chose this processor by: a later announcement of the writer
    // with another topic or type does not reach a sample routed before it.
    const std::shared_ptr<PassiveEndPointDiscoveryRecord>& writer = message->writer;
    if (!writer) {
        VT_LOG(Velorin::debug, "Dropping UserDataMessage #" +
                                   std::to_string(static_cast<std::uint64_t>(header.sequenceNumber)) +
                                   " from Writer GUID 0x" + rtps.GuidPrefixText() + header.writerIdText +
                                   ": it was not routed by its writer");
        return;
    }
    // The sample has the participant known where it is on the wire, whichever thread gets to it
    // first. Read through the message's share: copying it would write the record's count, which
    // every worker shares, for every sample.
    const PassiveParticipantDiscoveryRecord* participant = message->participant.get();
    VT_LOG(Velorin::debug, "Processing a UserDataMessage #" +
                               std::to_string(static_cast<std::uint64_t>(header.sequenceNumber)) +
                               " from Writer GUID 0x" + rtps.GuidPrefixText() + header.writerIdText + " on Topic " +
                               writer->topicName);
    if (!header.dataFlag) {
        VT_LOG(Velorin::debug, "Received message with no data. Discarding ...");
        return;
    }
    mw::DynamicData value(typeShares.Share());
    try {
        // Fast DDS 2.x writes wide characters as 4 bytes; everyone else as UTF-16 code units.
        const mw::CdrOptions options{mw::WideCharSizeOf(rtps.vendorId)};
        mw::FromCdrBuffer(message->SerializedData(), value, options);
    } catch (const std::exception& e) {
        if (FirstFault(*writer, SampleFaults::Stage::kConversion, e.what())) {
            VT_LOG(Velorin::error, std::string(" Error converting buffer to sample. Discarding message. Error = ") +
                                       e.what() + LaterFaults(rtps, header));
        }
        return;
    }
    std::optional<std::int32_t> domain;
    if (participant) domain = participant->domainId;
    // The message holds the writer's record for the sample: a share of its own would write the
    // record's count, which every worker shares, for every sample.
    DeliverPassiveSample(*this, message, nullptr, writer->topicName, domain, DissectedSample::kUserData,
                         [&](const std::shared_ptr<DDSSample>& sample) {
                             try {
                                 DynamicDataDissector::DissectDynamicData(value, sample, configuration);
                             } catch (const std::exception& e) {
                                 if (FirstFault(*writer, SampleFaults::Stage::kDissection, e.what())) {
                                     VT_LOG(Velorin::error,
                                            std::string(" Error dissecting DynamicData. Discarding message. Error = ") +
                                                e.what() + LaterFaults(rtps, header));
                                 }
                                 return false;
                             }
                             return true;
                         });
}
