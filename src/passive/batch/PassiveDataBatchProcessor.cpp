/*
 * A worker step that pops one batch per Operation call from a weakly held queue and splits it with
 * SplitDataBatch. Each sample goes to the user-data processor found for the type name of the
 * batch's writer. Init must set the queue first; until then, and once the queue is gone or empty,
 * Operation logs and returns. Samples keep the writer and participant the batch carried.
 */
#include "passive/batch/PassiveDataBatchProcessor.h"

#include "core/log/EngineLog.h"
#include "passive/batch/DataBatchSplitter.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/userdata/PassiveUserDataProcessor.h"

namespace {

std::string FromWriter(const RTPSMessageHeader& rtps, const RTPSUserDataMessageHeader& header) {
    return " from Writer GUID 0x" + rtps.GuidPrefixText() + header.writerIdText;
}

}  // namespace

PassiveDataBatchProcessor::PassiveDataBatchProcessor(std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                                     std::shared_ptr<EngineDB> database)
    : configuration(std::move(engineConfiguration)), engineDB(std::move(database)) {}

PassiveDataBatchProcessor::~PassiveDataBatchProcessor() {
    VT_LOG(Velorin::debug, "PassiveDataBatchProcessor::~PassiveDataBatchProcessor");
}

void PassiveDataBatchProcessor::Init(std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> batchQueue) {
    VT_LOG(Velorin::debug, "PassiveDataBatchProcessor::Init");
    dataBatchQueue = std::move(batchQueue);
}

void PassiveDataBatchProcessor::Operation() {
    try {
        // A queue already freed locks to null and is treated like an empty queue.
        const auto queue = dataBatchQueue.lock();
        const auto batch = queue ? queue->Pop() : nullptr;
        if (!batch) {
            VT_LOG(Velorin::trace, "PassiveDataBatchProcessor::Operation No message in DataBatchMessageQueue "
                                   "(in shutdown process)");
            return;
        }
        Split(*batch);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("Exception in PassiveDataBatchProcessor: ") + e.what());
    } catch (...) {
        VT_LOG(Velorin::error, "Exception in PassiveDataBatchProcessor: unknown exception");
    }
}

void PassiveDataBatchProcessor::Split(const RTPSDataBatchSubMessage& batch) {
    const RTPSMessageHeader& rtps = *batch.rtpsHeader;
    VT_LOG(Velorin::debug, "Processing an RTPS DataBatch message #" +
                               std::to_string(batch.batchHeader->batchSequenceNumber) +
                               FromWriter(rtps, *batch.batchHeader));
    // Relies on the engine handing over a PassiveEngineDB, as the constructor's comment requires.
    auto& database = static_cast<PassiveEngineDB&>(*engineDB);
    // The samples keep the writer record and participant the batch was routed with.
    const std::shared_ptr<PassiveUserDataProcessor> processor =
        batch.writer ? database.FindUserDataProcessor(batch.writer->typeName) : nullptr;
    for (auto& sample : SplitDataBatch(batch)) {
        const RTPSUserDataMessageHeader& header = *sample->header;
        const std::string sequence = std::to_string(header.sequenceNumber);
        sample->writer = batch.writer;
        sample->participant = batch.participant;
        // An unmatched sample is skipped with a warning of its own, so a batch of n samples gives
        // n warnings.
        if (!processor) {
            VT_LOG(Velorin::warning,
                   "No DataWriter matches the UserData RTPS message #" + sequence + FromWriter(rtps, header));
            continue;
        }
        VT_LOG(Velorin::trace, "Enqueuing a UserData RTPS message #" + sequence + FromWriter(rtps, header));
        // The sample is moved into the processor's queue and not touched here again.
        processor->userDataQueue->Enqueue(std::move(sample));
    }
}
