#include "active/ActiveTopicProcessor.h"

#include <cstdio>
#include <stdexcept>

#include "active/ActiveDissectedSample.h"
#include "active/ActiveEngineDB.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleMetadataDissector.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/transport/keys/SerializedKey.h"

namespace {

// Enough to make the reader's lock and the dispatch cheap per sample, few enough that one large
// sample's dissection does not hold back the rest.
constexpr std::size_t kSamplesPerDispatch = 32;

bool HasKind(const InternalEngineConfiguration& configuration, ReceivedSampleKinds kind) {
    return (configuration.receivedSampleKinds & static_cast<std::uint32_t>(kind)) != 0;
}

}  // namespace

std::string InstanceHandleText(const mw::InstanceHandle& handle) {
    if (!handle.valid) return "[invalid handle]";
    std::string text;
    text.reserve(32);
    char digits[3];
    for (const std::uint8_t byte : handle.value) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

ActiveTopicProcessor::ActiveTopicProcessor(std::shared_ptr<mw::DataReader> dataReader, std::string topic,
                                           mw::DynamicTypePtr type, std::shared_ptr<mw::AsyncWaitSet> workers,
                                           SampleSink sink, std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                           std::shared_ptr<ActiveEngineDB> database)
    : DataProcessor(type->Name(), type, std::move(sink), std::move(engineConfiguration), database),
      reader(std::move(dataReader)),
      waitSet(std::move(workers)),
      topicName(std::move(topic)),
      readerName(reader->Name()),
      condition(reader->DataAvailableCondition()),
      activeDB(database),
      domainId(reader->GetTopicDescription()->DomainId()) {
    if (readerName.empty()) throw std::runtime_error("uninitialized optional value");
}

ActiveTopicProcessor::~ActiveTopicProcessor() {
    try {
        StopDispatching();
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::error, "ActiveTopicProcessor::~ActiveTopicProcessor detach failed on topic " + topicName +
                                   ": " + failure.what());
    }
    std::lock_guard guard(lock);
    waitSet.reset();
    reader.reset();
}

void ActiveTopicProcessor::StopDispatching() {
    // Handlers never take this lock; holding it over the detach makes a second stop wait for the first
    // one's handler too, instead of returning while it still runs.
    std::lock_guard guard(lock);
    if (waitSet && condition) waitSet->Detach(*condition);
}

bool ActiveTopicProcessor::InitializeDissectorDataHandlers() {
    try {
        std::lock_guard guard(lock);
        // The wait set detaches the condition before this processor goes, so the plain pointer stays valid
        // for every dispatch.
        condition->SetHandler([this] { Operation(); });
        waitSet->Attach(condition);
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::error, std::string("Exception in InitializeDissectorsDataHandler:  ") + failure.what());
        return false;
    }
    VT_LOG(Velorin::debug, "InitializeDissectorDataHandlers for topic " + topicName);
    return true;
}

void ActiveTopicProcessor::Operation() {
    // A bounded batch: a fast writer's backlog is spread over the pool's threads instead of being
    // dissected by the one that happened to take it.
    std::vector<mw::ReceivedSample> taken = reader->Take(kSamplesPerDispatch);
    // Another pool thread may take the next batch while this one is dissected.
    waitSet->Unlock(*condition);
    for (mw::ReceivedSample& received : taken) {
        // Shutdown does not wait for the rest of a large batch.
        if (const auto database = activeDB.lock(); !database || database->Stopping()) return;
        ProcessSample(received);
    }
}

void ActiveTopicProcessor::ProcessSample(mw::ReceivedSample& received) {
    const std::int64_t sequence = received.info.publication_sequence_number.Value();
    VT_LOG(Velorin::debug, "Processing a UserDataMessage #" + std::to_string(sequence) + " from Writer GUID 0x" +
                               InstanceHandleText(received.info.publication_handle) + " on Topic " + topicName);
    auto info = std::make_shared<mw::SampleInfo>(received.info);
    auto metadata = std::make_shared<SampleMetadata>(std::move(info), topicName, domainId, nullptr);
    auto sample = std::make_shared<DDSSample>(totalSize, std::move(metadata), columns, configuration);
    if (!DissectData(received, sample, sequence)) return;
    // A failing metadata writer or listener loses this sample only; the rest of the batch goes on.
    try {
        SampleMetadataDissector::FeedOutputter(sample, configuration);
        auto dissected = std::make_shared<ActiveDissectedSample>(std::move(sample), this, DissectedSample::kUserData);
        VT_LOG(Velorin::trace, "Successfully processed message");
        sampleSink(std::move(dissected), this);
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::error, "ActiveTopicProcessor::Operation Delivery Error On reader = " + readerName +
                                   " - SampleSeq# = " + std::to_string(sequence) + " - error = " + failure.what());
    }
}

bool ActiveTopicProcessor::DissectData(mw::ReceivedSample& received, const std::shared_ptr<DDSSample>& sample,
                                       std::int64_t sequence) {
    const mw::CdrOptions options{received.wideCharSize};
    if (received.info.valid_data) {
        if (!HasKind(*configuration, ReceivedSampleKinds::VALID_DATA)) return false;
        try {
            const mw::DynamicData value = mw::FromCdrBuffer(dynamicType, received.data, options);
            DynamicDataDissector::DissectDynamicData(value, sample, configuration);
        } catch (const std::exception& failure) {
            VT_LOG(Velorin::error, "ActiveTopicProcessor::Operation DynamicDataDissector Error On reader = " +
                                       readerName + " - SampleSeq# = " + std::to_string(sequence) +
                                       " - error = " + failure.what());
            return false;
        }
        return true;
    }
    if (!HasKind(*configuration, ReceivedSampleKinds::NOT_ALIVE)) return false;
    VT_LOG(Velorin::trace, "Processing a non-valid sample on topic");
    try {
        mw::DynamicData holder(dynamicType);
        mw::FillKeyMembers(received.keySource, options.wcharSize, holder);
        DynamicDataDissector::DissectDynamicData(holder, sample, configuration);
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::error, "ActiveTopicProcessor::Operation Operation Error On reader = " + readerName +
                                   " - SampleSeq# = " + std::to_string(sequence) + " - error = " + failure.what());
        return false;
    }
    return true;
}
