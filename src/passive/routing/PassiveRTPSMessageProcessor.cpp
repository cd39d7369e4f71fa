/*
 * Routes captured RTPS messages from the RTPS queue to the engine's consumers. Operation pops one
 * message, or up to kMessagesAtOnce in wire order. TakeApart turns each message's DATA and
 * DATA_BATCH sub-messages into RoutedRecords, each holding the INFO_TS time in force at its place.
 * HandOn then sends each record to a discovery learner or queue, to a user-data processor, or
 * releases an ended capture. LearnInWireOrder switches on wire order: records are taken apart on
 * several threads, InOrderCommits hands them on one run at a time, user data is grouped per
 * processor, and the workers are woken once the RTPS queue is empty.
 */
#include "passive/routing/PassiveRTPSMessageProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "core/memory/RecyclingAllocator.h"
#include "passive/batch/DataBatchSplitter.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/queue/CaptureShare.h"
#include "passive/routing/CaptureEnd.h"
#include "passive/routing/SubmessageKindNames.h"
#include "passive/userdata/PassiveUserDataProcessor.h"
#include "passive/wire/FramePipeline.h"
#include "core/wire/ByteOrder.h"

namespace {

using rtps::kParticipantWriter;
using rtps::kPublicationsWriter;
using rtps::kSubscriptionsWriter;
// Writer-kind values a user writer carries, with and without a key; every other kind is treated as
// not user data.
constexpr std::uint8_t kUserWriterWithKey = 0x02;
constexpr std::uint8_t kUserWriterNoKey = 0x03;
// The INFO_TS flag bit that says the sub-message carries no time, so InfoTimestamp returns nothing
// without reading the body.
constexpr std::uint8_t kInvalidateFlag = 0x02;

bool IsUserWriter(const RTPSUserDataMessageHeader& header) {
    return header.writerKind == kUserWriterWithKey || header.writerKind == kUserWriterNoKey;
}

std::string WriterGuidText(const RTPSMessageHeader& rtps, const RTPSUserDataMessageHeader& header) {
    return " from Writer GUID 0x" + rtps.GuidPrefixText() + header.writerIdText;
}

void LogFailure(const std::exception& e) {
    VT_LOG(Velorin::error, std::string("Exception in PassiveRTPSMessageProcessor: ") + e.what());
}

// Two lowercase hex digits plus the terminator fill the three chars exactly; a uint8_t never needs
// more, e.g. 0x0C gives "0c".
std::string KindHex(std::uint8_t kind) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", kind);
    return text;
}

}  // namespace

std::optional<std::int64_t> InfoTimestamp(const rtps::Submessage& submessage) {
    // The bytes start with the 4-byte sub-message header, then 4 bytes of seconds and 4 of
    // fraction, hence the minimum of 12.
    if ((submessage.flags & kInvalidateFlag) != 0 || submessage.bytes.size() < 12) return std::nullopt;
    const bool bigEndian = !submessage.littleEndian;
    const auto seconds = static_cast<std::int32_t>(wire::Read32(submessage.bytes.data() + 4, bigEndian));
    const std::uint32_t fraction = wire::Read32(submessage.bytes.data() + 8, bigEndian);
    // The zero, invalid and infinite times RTPS reserves are not real times and give nothing.
    if ((seconds == 0 && fraction == 0) || (seconds == -1 && fraction == 0xFFFFFFFFu) ||
        (seconds == 0x7FFFFFFF && fraction == 0xFFFFFFFFu))
        return std::nullopt;
    // The fraction is in units of 2^-32 s: multiplying by 1e9 in 64 bits (at most about 4.3e18, so
    // no overflow) and shifting by 32 gives nanoseconds, e.g. seconds 1 with fraction 0x80000000
    // is 1000000000 + 500000000 = 1500000000 ns.
    const std::int64_t nanoseconds =
        std::int64_t{seconds} * 1000000000 + static_cast<std::int64_t>((std::uint64_t{fraction} * 1000000000u) >> 32);
    // A time that still rounds to zero also counts as none, e.g. seconds 0 with fraction 1 gives
    // (1e9 >> 32) = 0.
    if (nanoseconds == 0) return std::nullopt;
    return nanoseconds;
}

PassiveRTPSMessageProcessor::PassiveRTPSMessageProcessor(std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                                         std::shared_ptr<EngineDB> db)
    : configuration(std::move(engineConfiguration)), engineDB(std::move(db)) {}

PassiveRTPSMessageProcessor::~PassiveRTPSMessageProcessor() {
    VT_LOG(Velorin::debug, "PassiveRTPSMessageProcessor::~PassiveRTPSMessageProcessor");
}

// The queues are held weakly: every use locks them and skips its work once a queue is gone, so
// nothing happens before Init.
void PassiveRTPSMessageProcessor::Init(std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsQueue,
                                       std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue,
                                       std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointQueue) {
    VT_LOG(Velorin::debug, "PassiveRTPSMessageProcessor::Init");
    rtpsMessageQueue = std::move(rtpsQueue);
    participantDiscoveryQueue = std::move(participantQueue);
    endpointDiscoveryQueue = std::move(endpointQueue);
}

void PassiveRTPSMessageProcessor::LearnInWireOrder(Learner participants, Learner endpoints,
                                                   std::function<void()> wakeDeliveries) {
    learnParticipant = std::move(participants);
    learnEndpoint = std::move(endpoints);
    wakeSampleDeliveries = std::move(wakeDeliveries);
    // Creating wireOrder is what makes InWireOrder() true for every later call. The first lambda
    // hands a run's records on. The second wakes idle workers. Exceptions are logged in both, so
    // neither lambda lets one escape.
    wireOrder = std::make_unique<InOrderCommits<TakenApart>>(
        [this](TakenApart& taken) {
            try {
                HandOn(taken.records);
            } catch (const std::exception& e) {
                LogFailure(e);
            }
            // Done runs once per message of the run and outside the try, so the load count drops
            // even when HandOn throws.
            for (std::size_t i = 0; i < taken.messages; ++i) taken.load->Done();
        },
        [this] {
            try {
                WakeWorkersWhenIdle();
            } catch (const std::exception& e) {
                LogFailure(e);
            }
        });
}

void PassiveRTPSMessageProcessor::Operation() {
    const auto queue = rtpsMessageQueue.lock();
    std::uint64_t first = 0;
    std::vector<std::shared_ptr<RTPSMessage>> more;
    const std::shared_ptr<RTPSMessage> message =
        queue ? queue->Pop(first, more, InWireOrder() ? kMessagesAtOnce - 1 : 0) : nullptr;
    if (!message) {
        VT_LOG(Velorin::debug, "PassiveRTPSMessageProcessor::OperationNo message in RTPSMessageQueue (in shutdown process)");
        return;
    }
    MessageRecords records;
    const auto takeApart = [&](const std::shared_ptr<RTPSMessage>& taken) {
        // A capture-end marker becomes a record with no data, placed in sequence with the others,
        // and skips parsing and PassOrigin.
        if (const auto ended = EndedCapture(*taken)) {
            records.push_back({RoutedRecord::Kind::kCaptureEnd, nullptr, nullptr, {}, *ended});
            return;
        }
        // Remembered so that PassOrigin weighs only this message's records, not those of earlier
        // messages in the run.
        const std::size_t firstRecord = records.size();
        try {
            // A recording's frame is parsed here, not on the capture thread.
            RTPSMessage frameMessage;
            // When ParsedInto returns null nothing is appended. A throw mid-message keeps the
            // records already appended, and PassOrigin still runs for them.
            if (const RTPSMessage* parsed = FramePipeline::ParsedInto(taken, frameMessage)) TakeApart(*parsed, records);
        } catch (const std::exception& e) {
            LogFailure(e);
        }
        PassOrigin(*taken, records, firstRecord);
    };
    takeApart(message);
    for (const auto& next : more) takeApart(next);
    // Every number is completed, also for messages that could not be taken apart: the messages
    // after them wait for them. What was handed to the workers quietly starts once the router has
    // run out of messages.
    if (InWireOrder()) {
        // Until they are handed on, the messages count in the load, also while they wait for a
        // thread that is slow to take apart those before them: the capture holds back meanwhile.
        // The first message's count ends with this run, so it counts once more.
        const std::shared_ptr<PipelineLoad>& load = queue->Load();
        load->Add();
        const std::size_t messages = 1 + more.size();
        // This thread drops its references to the extra messages; only their records travel on in
        // TakenApart.
        more.clear();
        // With 15 extra messages, messages is 16: Complete covers 16 numbers from first, and the
        // commit lambda later calls Done 16 times.
        wireOrder->Complete(first, messages, TakenApart{std::move(records), messages, load});
        return;
    }
    try {
        // Outside wire order, records are handed on at once on the popping thread.
        HandOn(records);
    } catch (const std::exception& e) {
        LogFailure(e);
    }
}

void PassiveRTPSMessageProcessor::PassOrigin(RTPSMessage& message, MessageRecords& records, std::size_t first) {
    // A message with no origin is not counted in any capture's load.
    if (!message.origin) return;
    // From here on the message counts in its capture's load as the samples it holds, each record
    // holding the count until it has been delivered or dropped.
    std::size_t samples = 0;
    for (std::size_t i = first; i < records.size(); ++i) {
        RoutedRecord& record = records[i];
        if (record.batch) {
            for (const auto& sample : record.batch->samples) sample->origin = message.origin;
            samples += record.batch->samples.size();
        } else {
            record.data->origin = message.origin;
            ++samples;
        }
    }
    // Each batch sample and each DATA counts once, e.g. one DATA plus a batch of 3 samples weighs
    // 4; a message that gave no records weighs 0. The message then drops its origin, so only the
    // records hold it.
    message.origin->Weigh(samples);
    message.origin.reset();
}

void PassiveRTPSMessageProcessor::TakeApart(const RTPSMessage& message, MessageRecords& records) {
    VT_LOG(Velorin::debug, "Processing a UDP RTPS Message from " + message.ipHeader->src_ip + ":" +
                               std::to_string(message.udpHeader->src_port) + " ip.id #" +
                               std::to_string(message.ipHeader->identification));
    const std::span<const std::uint8_t> bytes(*message.payload);
    RTPSMessageHeader parsed;
    // A payload whose RTPS header fails to parse gives no records.
    if (!parsed.Init(bytes, &unknownVendors)) return;
    // Records keep the header they were built with; an INFO_TS gives the following ones a new copy.
    // The shared header is made when a record or an INFO_TS first needs it: usually an INFO_TS
    // comes first, and the header parsed above then moves into its copy.
    std::shared_ptr<RTPSMessageHeader> current;
    // parsed is moved into the shared header on first use; after that only current is used, never
    // parsed.
    const auto shared = [&]() -> const std::shared_ptr<RTPSMessageHeader>& {
        if (!current) current = memory::MakeRecycled<RTPSMessageHeader>(std::move(parsed));
        return current;
    };
    std::size_t position = RTPSMessageHeader::kSize;
    while (const auto submessage = rtps::NextSubmessage(bytes, position)) {
        switch (submessage->kind) {
        case rtps::kInfoTs:
            if (const auto time = InfoTimestamp(*submessage)) {
                VT_LOG(Velorin::trace, "Updating sub-messages timestamp");
                // If records may already hold current, a copy gets the new time, so they keep the
                // old one. For DATA, INFO_TS, DATA the first record keeps the untimed header and
                // the second gets the timed copy. If no header was shared yet, the first one is
                // changed in place.
                auto updated = current ? memory::MakeRecycled<RTPSMessageHeader>(*current) : shared();
                updated->timestamp = *time;
                updated->hasTimestamp = true;
                current = std::move(updated);
            } else {
                VT_LOG(Velorin::debug, "Received an RTPS message with invalid timestamp");
            }
            break;
        case rtps::kDataSession:
        // DATA_SESSION is taken apart exactly like DATA.
        case rtps::kData: TakeApartData(message, shared(), *submessage, records); break;
        case rtps::kDataBatch: TakeApartDataBatch(message, shared(), *submessage, records); break;
        default:
            // The name may be empty for kinds SubmessageKindName does not know, so the hex value
            // is always logged too.
            VT_LOG(Velorin::debug, std::string("Ignoring RTPS message type = ") + SubmessageKindName(submessage->kind) +
                                       " (0x" + KindHex(submessage->kind) + ")");
            break;
        }
        position = submessage->End();
    }
    // The loop stops when NextSubmessage yields nothing. Any bytes left then are dropped, while
    // records already appended stay.
    if (position < bytes.size()) {
        VT_LOG(Velorin::debug, "Dropping the rest of an RTPS message from " + message.ipHeader->src_ip +
                                   ": a sub-message at offset " + std::to_string(position) +
                                   " reaches past the end of the datagram");
    }
}

void PassiveRTPSMessageProcessor::TakeApartData(const RTPSMessage& message,
                                                const std::shared_ptr<RTPSMessageHeader>& current,
                                                const rtps::Submessage& submessage, MessageRecords& records) {
    auto header = memory::MakeRecycled<RTPSDataSubMessageHeader>();
    if (!header->Init(submessage.bytes)) {
        VT_LOG(Velorin::debug, "Dropping a DATA sub-message from " + message.ipHeader->src_ip +
                                   " whose fields reach past its end");
        return;
    }
    // Announcements without data are read too: they may say that their entity has gone.
    RoutedRecord::Kind kind;
    // The writer id picks the kind: the participant writer, the publications or subscriptions
    // writers, or a user writer. Any other writer's DATA is dropped here.
    if (header->writerId == kParticipantWriter) {
        kind = RoutedRecord::Kind::kParticipant;
    } else if (header->writerId == kPublicationsWriter || header->writerId == kSubscriptionsWriter) {
        kind = RoutedRecord::Kind::kEndpoint;
    } else if (IsUserWriter(*header)) {
        kind = RoutedRecord::Kind::kUserData;
    } else {
        VT_LOG(Velorin::trace, "Discarding a non Discovery / UserData DDS message #" +
                                   std::to_string(header->sequenceNumber) + WriterGuidText(*current, *header));
        return;
    }
    // The offset is within the whole payload: the sub-message's own offset plus the header's
    // dataOffset, e.g. 20 + 24 = 44.
    const auto offset = static_cast<std::int32_t>(submessage.offset + header->dataOffset);
    RoutedRecord& record = records.emplace_back(RoutedRecord{
        kind,
        memory::MakeRecycled<RTPSDataSubMessage>(message.packetHeader, message.ipHeader, message.udpHeader, current,
                                                 std::move(header), message.payload, offset),
        nullptr, {}});
    // Reading an announcement needs nothing but the message: only learning it waits for its turn.
    const Learner& learner = kind == RoutedRecord::Kind::kParticipant ? learnParticipant : learnEndpoint;
    // User data is never read here. Without a read function the announcement stays empty, and in
    // wire order HandOn then drops it instead of learning it.
    if (kind != RoutedRecord::Kind::kUserData && learner.read) record.announcement = learner.read(*record.data);
}

void PassiveRTPSMessageProcessor::TakeApartDataBatch(const RTPSMessage& message,
                                                     const std::shared_ptr<RTPSMessageHeader>& current,
                                                     const rtps::Submessage& submessage, MessageRecords& records) {
    auto header = memory::MakeRecycled<RTPSDataBatchSubMessageHeader>();
    if (!header->Init(submessage.bytes)) {
        VT_LOG(Velorin::debug, "Dropping a DATA_BATCH sub-message from " + message.ipHeader->src_ip +
                                   " whose fields reach past its end");
        return;
    }
    // Only user writers' batches are kept; batches from built-in writers are logged and dropped.
    if (!IsUserWriter(*header)) {
        VT_LOG(Velorin::trace, "Discarding a non UserData RTPS Batch message #" +
                                   std::to_string(header->batchSequenceNumber) + WriterGuidText(*current, *header));
        return;
    }
    const auto offset = static_cast<std::int32_t>(submessage.offset + header->dataOffset);
    auto batch = memory::MakeRecycled<RTPSDataBatchSubMessage>(message.packetHeader, message.ipHeader,
                                                               message.udpHeader, current, std::move(header),
                                                               message.payload, offset);
    // Splitting needs nothing but the message, so it is done here, on several threads at once; the
    // samples are handed on in the batch's place.
    const RTPSDataBatchSubMessageHeader& batchHeader = *batch->GetBatchHeader();
    VT_LOG(Velorin::debug, "Processing an RTPS DataBatch message #" + std::to_string(batchHeader.batchSequenceNumber) +
                               WriterGuidText(*current, batchHeader));
    batch->samples = SplitDataBatch(*batch);
    // A batch record carries no data pointer; HandOn routes it by its batch and samples.
    records.push_back({RoutedRecord::Kind::kBatch, nullptr, std::move(batch)});
}

void PassiveRTPSMessageProcessor::HandOn(MessageRecords& records) {
    for (RoutedRecord& record : records) {
        // Any record other than user data first flushes the grouped user data. Samples before an
        // announcement or capture end thus reach their queue before it is learnt or released.
        // Outside wire order nothing is ever pending, so this does nothing.
        if (record.kind != RoutedRecord::Kind::kUserData) HandOverPendingUserData();
        switch (record.kind) {
        case RoutedRecord::Kind::kParticipant: {
            const RTPSUserDataMessageHeader& header = *record.data->header;
            VT_LOG(Velorin::trace, "Enqueuing a Data(p) RTPS message #" + std::to_string(header.sequenceNumber) +
                                       WriterGuidText(*record.data->rtpsHeader, header));
            // With a learner set, an announcement whose read gave no record is dropped. Without
            // one, the DATA goes to the discovery queue if that queue still exists.
            if (learnParticipant.learn) {
                if (record.announcement.record) learnParticipant.learn(record.data, std::move(record.announcement));
            } else if (const auto queue = participantDiscoveryQueue.lock()) {
                queue->Enqueue(std::move(record.data));
            }
            break;
        }
        case RoutedRecord::Kind::kEndpoint: {
            const RTPSUserDataMessageHeader& header = *record.data->header;
            VT_LOG(Velorin::trace, "Enqueuing a Endpoint Discovery RTPS message #" +
                                       std::to_string(header.sequenceNumber) + " from GUID 0x" +
                                       record.data->rtpsHeader->GuidPrefixText() + header.writerIdText);
            if (learnEndpoint.learn) {
                if (record.announcement.record) learnEndpoint.learn(record.data, std::move(record.announcement));
            } else if (const auto queue = endpointDiscoveryQueue.lock()) {
                queue->Enqueue(std::move(record.data));
            }
            break;
        }
        case RoutedRecord::Kind::kUserData: HandOnUserData(record.data); break;
        case RoutedRecord::Kind::kBatch: HandOnBatch(*record.batch); break;
        case RoutedRecord::Kind::kCaptureEnd:
            // Releasing the capture at its place in the order means every record before it has
            // already been handed on.
            static_cast<PassiveEngineDB&>(*engineDB).ReleaseCapture(record.endedCapture);
            break;
        }
    }
    HandOverPendingUserData();
}

void PassiveRTPSMessageProcessor::HandOnBatch(RTPSDataBatchSubMessage& batch) {
    const auto& header = *batch.GetBatchHeader();
    const RTPSMessageHeader& rtps = *batch.rtpsHeader;
    // One route look-up serves the whole batch; with no processor the samples stay in the batch
    // and are dropped with it.
    WriterRoute route = RouteOfWriter(rtps, header, header.batchSequenceNumber, CaptureOf(batch.packetHeader));
    if (!route.processor) return;
    VT_LOG(Velorin::trace, "Enqueuing a DataBatch RTPS message #" + std::to_string(header.batchSequenceNumber) +
                               WriterGuidText(rtps, header));
    // The samples keep the writer record and participant the batch was routed with.
    for (auto& sample : batch.samples) {
        // Copied, not moved, because every sample of the batch needs the same writer and
        // participant.
        sample->writer = route.writer;
        sample->participant = route.participant;
        VT_LOG(Velorin::trace, "Enqueuing a UserData RTPS message #" + std::to_string(sample->header->sequenceNumber) +
                                   WriterGuidText(rtps, *sample->header));
        HandToProcessor(route.processor, std::move(sample));
    }
    // Clearing drops the moved-from entries left after each sample was handed on.
    batch.samples.clear();
}

void PassiveRTPSMessageProcessor::HandOnUserData(std::shared_ptr<RTPSDataSubMessage>& data) {
    const RTPSUserDataMessageHeader& header = *data->header;
    const RTPSMessageHeader& rtps = *data->rtpsHeader;
    WriterRoute route = RouteOfWriter(rtps, header, header.sequenceNumber, CaptureOf(data->packetHeader));
    if (!route.processor) return;
    VT_LOG(Velorin::trace,
           "Enqueuing a UserData RTPS message #" + std::to_string(header.sequenceNumber) + WriterGuidText(rtps, header));
    // Moved out of the route: a single DATA is its only user, and data itself is moved on, leaving
    // the caller's pointer empty.
    data->writer = std::move(route.writer);
    data->participant = std::move(route.participant);
    HandToProcessor(route.processor, std::move(data));
}

void PassiveRTPSMessageProcessor::HandToProcessor(const std::shared_ptr<PassiveUserDataProcessor>& processor,
                                                  std::shared_ptr<RTPSUserDataMessage> message) {
    // Outside wire order each message goes straight into its processor's queue, with no grouping.
    if (!InWireOrder()) {
        processor->userDataQueue->Enqueue(std::move(message));
        return;
    }
    // A change of processor flushes the previous group first. For samples for A, A, B, the two for
    // A are handed over when B's arrives, which keeps the wire order for each processor.
    if (processor != pendingProcessor) {
        HandOverPendingUserData();
        pendingProcessor = processor;
    }
    pendingUserData.push_back(std::move(message));
    // Groups are capped at kWakeBatch messages; reaching it hands them over at once.
    if (pendingUserData.size() >= MessageQueueManager<RTPSUserDataMessage>::kWakeBatch) HandOverPendingUserData();
}

void PassiveRTPSMessageProcessor::HandOverPendingUserData() {
    if (pendingUserData.empty()) return;
    // Only the thread holding the wire-order turn hands records on, so the processors woken later
    // are its own list.
    if (std::find(quietProcessors.begin(), quietProcessors.end(), pendingProcessor) == quietProcessors.end())
        quietProcessors.push_back(pendingProcessor);
    pendingProcessor->userDataQueue->EnqueueQuietly(pendingUserData);
    pendingProcessor.reset();
}

WriterRoute PassiveRTPSMessageProcessor::RouteOfWriter(const RTPSMessageHeader& rtps,
                                                       const RTPSUserDataMessageHeader& header,
                                                       std::int64_t sequenceNumber, CaptureNumber capture) {
    auto& database = static_cast<PassiveEngineDB&>(*engineDB);
    // The key combines the writer id with the GUID prefix parts from the RTPS header.
    const RTPSGuidKey key{header.writerId, rtps.instanceId, rtps.appId, rtps.hostId};
    WriterRoute route;
    // The cache is used only in wire order, where a single thread hands records on; otherwise
    // every sample looks the route up.
    if (InWireOrder()) {
        // The version is read before the look-up, so that a change during it makes the next
        // sample look up again.
        const std::uint64_t version = database.Version();
        // A different writer, a different capture or a changed database version forces a fresh
        // look-up. An empty route is cached too and still warns on every sample.
        if (!lastRoute || lastRoute->key != key || lastRoute->capture != capture ||
            lastRoute->databaseVersion != version)
            lastRoute = LastRoute{key, capture, version, database.RouteOfWriter(key, capture)};
        route = lastRoute->route;
    } else {
        route = database.RouteOfWriter(key, capture);
    }
    if (!route.processor) {
        VT_LOG(Velorin::warning, "No DataWriter matches the UserData RTPS message #" + std::to_string(sequenceNumber) +
                                     WriterGuidText(rtps, header) +
                                     ". Make sure that Discovery messages are properly routed");
    }
    return route;
}

void PassiveRTPSMessageProcessor::WakeWorkersWhenIdle() {
    const auto queue = rtpsMessageQueue.lock();
    // While messages remain in the RTPS queue, nothing is woken and the listed processors wait for
    // a later call.
    if (!queue || queue->Count() != 0) return;
    // Wakes each processor once for everything it was quietly given, then forgets it until it is
    // handed more.
    for (const auto& processor : quietProcessors) processor->userDataQueue->Wake();
    quietProcessors.clear();
    if (wakeSampleDeliveries) wakeSampleDeliveries();
}
