#include "passive/routing/PassiveRTPSMessageProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "core/memory/RecyclingAllocator.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/routing/SubmessageKindNames.h"
#include "passive/userdata/PassiveUserDataProcessor.h"
#include "core/wire/ByteOrder.h"

namespace {

using rtps::kParticipantWriter;
using rtps::kPublicationsWriter;
using rtps::kSubscriptionsWriter;
constexpr std::uint8_t kUserWriterWithKey = 0x02;
constexpr std::uint8_t kUserWriterNoKey = 0x03;
constexpr std::uint8_t kInvalidateFlag = 0x02;

bool IsUserWriter(const RTPSUserDataMessageHeader& header) {
    return header.writerKind == kUserWriterWithKey || header.writerKind == kUserWriterNoKey;
}

std::string WriterGuidText(const RTPSMessageHeader& rtps, const RTPSUserDataMessageHeader& header) {
    return " from Writer GUID 0x" + rtps.GuidPrefixText() + header.writerIdText;
}

std::string KindHex(std::uint8_t kind) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", kind);
    return text;
}

}  // namespace

std::optional<std::int64_t> InfoTimestamp(const rtps::Submessage& submessage) {
    if ((submessage.flags & kInvalidateFlag) != 0 || submessage.bytes.size() < 12) return std::nullopt;
    const bool bigEndian = !submessage.littleEndian;
    const auto seconds = static_cast<std::int32_t>(wire::Read32(submessage.bytes.data() + 4, bigEndian));
    const std::uint32_t fraction = wire::Read32(submessage.bytes.data() + 8, bigEndian);
    if ((seconds == 0 && fraction == 0) || (seconds == -1 && fraction == 0xFFFFFFFFu) ||
        (seconds == 0x7FFFFFFF && fraction == 0xFFFFFFFFu))
        return std::nullopt;
    const std::int64_t nanoseconds =
        std::int64_t{seconds} * 1000000000 + static_cast<std::int64_t>((std::uint64_t{fraction} * 1000000000u) >> 32);
    if (nanoseconds == 0) return std::nullopt;
    return nanoseconds;
}

PassiveRTPSMessageProcessor::PassiveRTPSMessageProcessor(std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                                         std::shared_ptr<EngineDB> db)
    : configuration(std::move(engineConfiguration)), engineDB(std::move(db)) {}

PassiveRTPSMessageProcessor::~PassiveRTPSMessageProcessor() {
    VT_LOG(Velorin::debug, "PassiveRTPSMessageProcessor::~PassiveRTPSMessageProcessor");
}

void PassiveRTPSMessageProcessor::Init(std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsQueue,
                                       std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue,
                                       std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointQueue,
                                       std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> batchQueue) {
    VT_LOG(Velorin::debug, "PassiveRTPSMessageProcessor::Init");
    rtpsMessageQueue = std::move(rtpsQueue);
    participantDiscoveryQueue = std::move(participantQueue);
    endpointDiscoveryQueue = std::move(endpointQueue);
    dataBatchQueue = std::move(batchQueue);
}

void PassiveRTPSMessageProcessor::LearnInWireOrder(Learner participants, Learner endpoints,
                                                   std::function<void()> wakeDeliveries) {
    learnParticipant = std::move(participants);
    learnEndpoint = std::move(endpoints);
    wakeSampleDeliveries = std::move(wakeDeliveries);
}

void PassiveRTPSMessageProcessor::Operation() {
    const auto queue = rtpsMessageQueue.lock();
    try {
        if (const std::shared_ptr<RTPSMessage> message = queue ? queue->Pop() : nullptr) {
            Route(*message);
        } else {
            VT_LOG(Velorin::debug,
                   "PassiveRTPSMessageProcessor::OperationNo message in RTPSMessageQueue (in shutdown process)");
        }
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("Exception in PassiveRTPSMessageProcessor: ") + e.what());
    }
    try {
        // What was handed to the workers quietly starts once the router has run out of messages,
        // also when the last one could not be routed.
        if (InWireOrder() && queue && queue->Count() == 0) WakeWorkers();
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("Exception in PassiveRTPSMessageProcessor: ") + e.what());
    }
}

void PassiveRTPSMessageProcessor::Route(const RTPSMessage& message) {
    VT_LOG(Velorin::debug, "Processing a UDP RTPS Message from " + message.ipHeader->src_ip + ":" +
                               std::to_string(message.udpHeader->src_port) + " ip.id #" +
                               std::to_string(message.ipHeader->identification));
    const std::span<const std::uint8_t> bytes(*message.payload);
    RTPSMessageHeader parsed;
    if (!parsed.Init(bytes, &unknownVendors)) return;
    // Records keep the header they were built with; an INFO_TS gives the following ones a new copy.
    // The shared header is made when a record or an INFO_TS first needs it: usually an INFO_TS
    // comes first, and the header parsed above then moves into its copy.
    std::shared_ptr<RTPSMessageHeader> current;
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
                auto updated = current ? memory::MakeRecycled<RTPSMessageHeader>(*current) : shared();
                updated->timestamp = *time;
                updated->hasTimestamp = true;
                current = std::move(updated);
            } else {
                VT_LOG(Velorin::debug, "Received an RTPS message with invalid timestamp");
            }
            break;
        case rtps::kDataSession:
        case rtps::kData: RouteData(message, shared(), *submessage); break;
        case rtps::kDataBatch: RouteDataBatch(message, shared(), *submessage); break;
        default:
            VT_LOG(Velorin::debug, std::string("Ignoring RTPS message type = ") + SubmessageKindName(submessage->kind) +
                                       " (0x" + KindHex(submessage->kind) + ")");
            break;
        }
        position = submessage->End();
    }
    if (position < bytes.size()) {
        VT_LOG(Velorin::debug, "Dropping the rest of an RTPS message from " + message.ipHeader->src_ip +
                                   ": a sub-message at offset " + std::to_string(position) +
                                   " reaches past the end of the datagram");
    }
}

void PassiveRTPSMessageProcessor::RouteData(const RTPSMessage& message, const std::shared_ptr<RTPSMessageHeader>& current,
                                            const rtps::Submessage& submessage) {
    auto header = memory::MakeRecycled<RTPSDataSubMessageHeader>();
    if (!header->Init(submessage.bytes)) {
        VT_LOG(Velorin::debug, "Dropping a DATA sub-message from " + message.ipHeader->src_ip +
                                   " whose fields reach past its end");
        return;
    }
    const auto offset = static_cast<std::int32_t>(submessage.offset + header->dataOffset);
    auto data = memory::MakeRecycled<RTPSDataSubMessage>(message.packetHeader, message.ipHeader, message.udpHeader,
                                                         current, header, message.payload, offset);
    // Log texts are built only when their record is written.
    const auto sequence = [&header] { return std::to_string(header->sequenceNumber); };
    if (header->writerId == kParticipantWriter) {
        if (!header->dataFlag) return;
        VT_LOG(Velorin::trace, "Enqueuing a Data(p) RTPS message #" + sequence() + WriterGuidText(*current, *header));
        if (learnParticipant) {
            learnParticipant(data);
        } else if (const auto queue = participantDiscoveryQueue.lock()) {
            queue->Enqueue(std::move(data));
        }
    } else if (header->writerId == kPublicationsWriter || header->writerId == kSubscriptionsWriter) {
        if (!header->dataFlag) return;
        VT_LOG(Velorin::trace, "Enqueuing a Endpoint Discovery RTPS message #" + sequence() + " from GUID 0x" +
                                   current->GuidPrefixText() + header->writerIdText);
        if (learnEndpoint) {
            learnEndpoint(data);
        } else if (const auto queue = endpointDiscoveryQueue.lock()) {
            queue->Enqueue(std::move(data));
        }
    } else if (IsUserWriter(*header)) {
        WriterRoute route = RouteOfWriter(*current, *header, header->sequenceNumber);
        if (!route.processor) return;
        VT_LOG(Velorin::trace, "Enqueuing a UserData RTPS message #" + sequence() + WriterGuidText(*current, *header));
        data->writer = std::move(route.writer);
        if (InWireOrder()) {
            // Only this thread routes a recording, so the processors woken later are its own list.
            if (std::find(quietProcessors.begin(), quietProcessors.end(), route.processor) == quietProcessors.end())
                quietProcessors.push_back(route.processor);
            route.processor->userDataQueue->EnqueueQuietly(std::move(data));
        } else {
            route.processor->userDataQueue->Enqueue(std::move(data));
        }
    } else {
        VT_LOG(Velorin::trace,
               "Discarding a non Discovery / UserData DDS message #" + sequence() + WriterGuidText(*current, *header));
    }
}

void PassiveRTPSMessageProcessor::RouteDataBatch(const RTPSMessage& message,
                                                 const std::shared_ptr<RTPSMessageHeader>& current,
                                                 const rtps::Submessage& submessage) {
    auto header = memory::MakeRecycled<RTPSDataBatchSubMessageHeader>();
    if (!header->Init(submessage.bytes)) {
        VT_LOG(Velorin::debug, "Dropping a DATA_BATCH sub-message from " + message.ipHeader->src_ip +
                                   " whose fields reach past its end");
        return;
    }
    const auto sequence = [&header] { return std::to_string(header->batchSequenceNumber); };
    if (!IsUserWriter(*header)) {
        VT_LOG(Velorin::trace,
               "Discarding a non UserData RTPS Batch message #" + sequence() + WriterGuidText(*current, *header));
        return;
    }
    WriterRoute route = RouteOfWriter(*current, *header, header->batchSequenceNumber);
    if (!route.processor) return;
    VT_LOG(Velorin::trace, "Enqueuing a DataBatch RTPS message #" + sequence() + WriterGuidText(*current, *header));
    const auto offset = static_cast<std::int32_t>(submessage.offset + header->dataOffset);
    auto batch = memory::MakeRecycled<RTPSDataBatchSubMessage>(message.packetHeader, message.ipHeader,
                                                               message.udpHeader, current, header, message.payload,
                                                               offset);
    batch->writer = std::move(route.writer);
    if (const auto queue = dataBatchQueue.lock()) queue->Enqueue(std::move(batch));
}

WriterRoute PassiveRTPSMessageProcessor::RouteOfWriter(const RTPSMessageHeader& rtps,
                                                       const RTPSUserDataMessageHeader& header,
                                                       std::int64_t sequenceNumber) const {
    WriterRoute route = static_cast<PassiveEngineDB&>(*engineDB).RouteOfWriter(
        {header.writerId, rtps.instanceId, rtps.appId, rtps.hostId});
    if (!route.processor) {
        VT_LOG(Velorin::warning, "No DataWriter matches the UserData RTPS message #" + std::to_string(sequenceNumber) +
                                     WriterGuidText(rtps, header) +
                                     ". Make sure that Discovery messages are properly routed");
    }
    return route;
}

void PassiveRTPSMessageProcessor::WakeWorkers() {
    for (const auto& processor : quietProcessors) processor->userDataQueue->Wake();
    quietProcessors.clear();
    if (wakeSampleDeliveries) wakeSampleDeliveries();
}
