/*
 * Walks a DATA_BATCH's sample-info list alongside the serialized data behind it and builds one
 * user-data message per sample. Each message copies the batch's header and gets its own sequence
 * number, flags and payload. Two cursors advance together: p through the sample infos and d
 * through the data. Every bound is checked in 64 bits before a read. The first sample that would
 * overrun stops the walk with a debug record, and the samples built before it are kept.
 */
#include "passive/batch/DataBatchSplitter.h"

#include <algorithm>

#include "core/log/EngineLog.h"
#include "core/wire/ByteOrder.h"
#include "passive/wire/RtpsSubmessages.h"

namespace {

// Only logs; the caller breaks out of the walk itself.
void StopWalk(const RTPSDataBatchSubMessage& batch, std::size_t sample, const std::string& why) {
    VT_LOG(Velorin::debug, "Dropping the rest of the RTPS DataBatch message #" +
                               std::to_string(batch.batchHeader->batchSequenceNumber) + " from sample " +
                               std::to_string(sample) + ": " + why);
}

}  // namespace

std::vector<std::shared_ptr<RTPSUserDataMessage>> SplitDataBatch(const RTPSDataBatchSubMessage& batch) {
    std::vector<std::shared_ptr<RTPSUserDataMessage>> samples;
    const RTPSDataBatchSubMessageHeader& header = *batch.batchHeader;
    // payloadOffset is where the sample-info list starts, and dataOffset is its distance from the
    // sub-message's start. Without a payload, or with an offset that leaves no start, the batch
    // yields no samples and no log.
    if (!batch.payload || batch.payloadOffset < 0 || batch.payloadOffset < header.dataOffset) return samples;
    const std::span<const std::uint8_t> message(*batch.payload);
    // Every bound in 64 bits: the sub-message, the sample-info list inside it, the data behind it.
    const std::uint64_t subStart = static_cast<std::uint64_t>(batch.payloadOffset) - header.dataOffset;
    // The sub-message runs 4 header bytes plus octetsToNextHeader from its start, clipped to the
    // bytes captured. For example, start 20 and octetsToNextHeader 100 end it at 124.
    const std::uint64_t subEnd = std::min<std::uint64_t>(subStart + 4 + header.octetsToNextHeader, message.size());
    std::uint64_t p = static_cast<std::uint64_t>(batch.payloadOffset);
    const std::uint64_t listEnd = p + header.sampleInfoListLength;
    // The data begins 4 bytes after the list, so the list and those 4 bytes must both fit inside
    // the sub-message.
    if (listEnd + 4 > subEnd) {
        StopWalk(batch, 0, "the sample-info list reaches past the sub-message");
        return samples;
    }
    // Ending the view at listEnd keeps SkipParameterList from reading an inline QoS past the
    // sample-info list.
    const auto list = message.first(static_cast<std::size_t>(listEnd));
    std::uint64_t d = listEnd + 4;
    // Wrapping arithmetic: the numbers come from the wire.
    std::int64_t sequence = static_cast<std::int64_t>(static_cast<std::uint64_t>(header.firstSampleSequenceNumber) - 1);

    for (std::size_t index = 0; p < listEnd; ++index) {
        // The fixed part of a sample info is 8 bytes: flags at byte 1 and the data length at bytes
        // 4 to 7.
        if (listEnd - p < 8) {
            StopWalk(batch, index, "its sample info reaches past the sample-info list");
            break;
        }
        const std::uint8_t flags = message[p + 1];
        const std::uint64_t length = wire::Read32(message.data() + p + 4, header.bigEndian);
        std::uint64_t next = p + 8;
        // Optional fields follow in order: an 8-byte timestamp, then a 4-byte offset, whose
        // position offsetAt records. With flags 0x05, the offset is read at p + 16 and next
        // becomes p + 20.
        if (flags & batchflags::kTimestamp) next += 8;
        const std::uint64_t offsetAt = next;
        if (flags & batchflags::kOffsetSn) next += 4;
        if (next > listEnd) {
            StopWalk(batch, index, "its sample info reaches past the sample-info list");
            break;
        }
        // A sample names its distance from the batch's first sequence number when it does not
        // follow the one before it.
        sequence = (flags & batchflags::kOffsetSn)
                       ? static_cast<std::int64_t>(static_cast<std::uint64_t>(header.firstSampleSequenceNumber) +
                                                   wire::Read32(message.data() + offsetAt, header.bigEndian))
                       : static_cast<std::int64_t>(static_cast<std::uint64_t>(sequence) + 1);
        // A flagged inline QoS is a parameter list behind those fields; the call yields the offset
        // past it, or nothing when the list does not fit.
        if (flags & batchflags::kInlineQos) {
            const auto behind = rtps::SkipParameterList(list, static_cast<std::size_t>(next), header.bigEndian);
            if (!behind) {
                StopWalk(batch, index, "its inline QoS reaches past the sample-info list");
                break;
            }
            next = *behind;
        }
        const bool hasData = (flags & batchflags::kData) != 0;
        // Written as length > subEnd - d so that a huge length from the wire cannot wrap around. d
        // never passes subEnd, because it only grows after this check.
        if (hasData && length > subEnd - d) {
            StopWalk(batch, index, "its " + std::to_string(length) + " bytes of data reach past the sub-message");
            break;
        }

        // The slicing cast copies the user-data part of the batch header; the fields that differ
        // per sample are overwritten below.
        auto sampleHeader = std::make_shared<RTPSUserDataMessageHeader>(
            static_cast<const RTPSUserDataMessageHeader&>(header));
        // For example, sequence 0x100000005 splits into high 1 and low 5.
        sampleHeader->sequenceNumberHigh = static_cast<std::int32_t>(static_cast<std::uint64_t>(sequence) >> 32);
        sampleHeader->sequenceNumberLow = static_cast<std::uint32_t>(sequence);
        sampleHeader->sequenceNumber = sequence;
        sampleHeader->dataFlag = hasData;
        sampleHeader->keyFlag = (flags & batchflags::kKey) != 0;
        // Counts the 4-byte encapsulation header plus the data, capped at 0xFFFF to fit 16 bits.
        sampleHeader->payloadLength = static_cast<std::uint16_t>(std::min<std::uint64_t>(length + 4, 0xFFFF));
        sampleHeader->dataOffset = 0;

        std::shared_ptr<ByteVector> data;
        if (hasData) {
            data = std::make_shared<ByteVector>();
            data->reserve(static_cast<std::size_t>(length) + 4);
            // The payload is rebuilt as the batch's encapsulation id (high byte first), two zero
            // bytes, and then the sample's data.
            data->push_back(static_cast<std::uint8_t>(header.encapsulationId >> 8));
            data->push_back(static_cast<std::uint8_t>(header.encapsulationId));
            data->push_back(0);
            data->push_back(0);
            const auto from = message.begin() + static_cast<std::ptrdiff_t>(d);
            data->insert(data->end(), from, from + static_cast<std::ptrdiff_t>(length));
            // Only samples with data consume data bytes; a sample without data leaves d in place.
            d += length;
        }
        samples.push_back(std::make_shared<RTPSUserDataMessage>(batch.packetHeader, batch.ipHeader, batch.udpHeader,
                                                                batch.rtpsHeader, std::move(sampleHeader),
                                                                std::move(data), 0));
        p = next;
    }
    return samples;
}
