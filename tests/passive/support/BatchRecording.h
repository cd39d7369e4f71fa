#pragma once

// Rewrites a recording so that its user samples travel in DATA_BATCH sub-messages: runs of
// consecutive sequence numbers of one writer are wrapped, a few samples per batch, in batches of
// alternating byte order, with and without inline QoS and with differing sample-info layouts.
// Every other frame stays as it was.

#include <map>
#include <string>
#include <vector>

#include "passive/support/FixtureRtps.h"
#include "passive/support/Frames.h"
#include "passive/support/RtpsBuilder.h"

namespace testrtps {

struct BatchedRecording {
    std::vector<testpcap::Frame> frames;
    std::size_t batches = 0;
    std::size_t samples = 0;
    std::size_t littleEndianBatches = 0;
};

namespace detail {

struct PendingSample {
    testpcap::Frame frame;  // the frame that carried it
    Bytes infoTs;           // the INFO_TS that preceded it, if any
    Bytes header;           // the message's 20-byte RTPS header
    std::int64_t sequence = 0;
    std::uint32_t writerId = 0;
    std::uint16_t encapsulationId = 0;
    Bytes data;  // serialized data without its encapsulation header
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
};

inline testpcap::Frame BatchFrame(const std::vector<PendingSample>& run, std::size_t index,
                                  BatchedRecording& out) {
    Batch batch;
    batch.little = index % 2 == 0;
    batch.writerId = run.front().writerId;
    batch.batchSequence = static_cast<std::int64_t>(index + 1);
    batch.firstSampleSequence = run.front().sequence;
    batch.encapsulationId = run.front().encapsulationId;
    if (index % 3 == 1) batch.inlineQos = std::vector<Parameter>{{0x0070, Bytes(16, 0x5C)}};
    for (std::size_t i = 0; i < run.size(); ++i) {
        BatchSample sample{0x08, run[i].data, std::nullopt, std::nullopt};
        if (i == 0) sample.flags |= 0x01;  // timestamp
        if (i == 1) sample.inlineQos = std::vector<Parameter>{{0x0071, Bytes(4, 0)}};
        batch.samples.push_back(std::move(sample));
    }
    Bytes rtps = run.front().header;
    rtps.insert(rtps.end(), run.front().infoTs.begin(), run.front().infoTs.end());
    const Bytes sub = BatchSubmessage(batch);
    rtps.insert(rtps.end(), sub.begin(), sub.end());

    const Bytes& original = run.front().frame.bytes;
    testframes::Ipv4 ip;
    ip.identification = static_cast<std::uint16_t>(0x4000 + index);
    for (std::size_t i = 0; i < 4; ++i) {
        ip.source[i] = original[26 + i];
        ip.destination[i] = original[30 + i];
    }
    testpcap::Frame frame = run.back().frame;
    frame.bytes = testframes::Frame(ip, testframes::Udp(rtps, -1, run.front().sourcePort, run.front().destinationPort));
    ++out.batches;
    out.samples += run.size();
    if (batch.little) ++out.littleEndianBatches;
    return frame;
}

}  // namespace detail

// `perBatch` samples at most in one batch. Frames carrying a user DATA with serialized data are
// replaced; a user DATA without data (a dispose) stays a DATA. For recordings without IPv4
// fragments (the fragments of a replaced datagram would stay behind).
inline BatchedRecording WithDataBatches(const std::string& recording, std::size_t perBatch) {
    BatchedRecording out;
    std::map<std::string, std::vector<detail::PendingSample>> runs;  // per writer GUID
    auto flush = [&](std::vector<detail::PendingSample>& run) {
        if (!run.empty()) out.frames.push_back(detail::BatchFrame(run, out.batches, out));
        run.clear();
    };
    FramePipeline pipeline;
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(recording))) {
        const auto message = pipeline.Process(frame.bytes, std::make_shared<FrameRecords>());
        RTPSMessageHeader header;
        if (!message || !header.Init(*message->payload)) {
            out.frames.push_back(frame);
            continue;
        }
        const std::span<const std::uint8_t> bytes(*message->payload);
        std::vector<detail::PendingSample> found;
        Bytes infoTs;
        bool leaving = false;
        std::size_t position = RTPSMessageHeader::kSize;
        while (const auto sub = rtps::NextSubmessage(bytes, position)) {
            position = sub->End();
            if (sub->kind == rtps::kInfoTs) infoTs.assign(sub->bytes.begin(), sub->bytes.end());
            RTPSDataSubMessageHeader data;
            if (sub->kind != rtps::kData || !data.Init(sub->bytes)) continue;
            // An announcement without data: an entity leaving, after which its writers' samples are
            // no longer routed.
            leaving = leaving || (!IsUserWriter(data) && !data.dataFlag);
            if (!IsUserWriter(data) || !data.dataFlag) continue;
            const auto serialized = sub->bytes.subspan(data.dataOffset, data.payloadLength);
            found.push_back({frame, infoTs, Bytes(bytes.begin(), bytes.begin() + RTPSMessageHeader::kSize),
                             data.sequenceNumber, data.writerId, data.encapsulationId,
                             Bytes(serialized.begin() + 4, serialized.end()), message->udpHeader->src_port,
                             message->udpHeader->dst_port});
        }
        // Samples held back for batches go out before an entity leaves, as they were sent before it.
        if (leaving) {
            for (auto& [writer, run] : runs) flush(run);
        }
        if (found.empty()) {
            out.frames.push_back(frame);
            continue;
        }
        for (auto& sample : found) {
            auto& run = runs[header.GuidPrefixText() + std::to_string(sample.writerId)];
            if (!run.empty() && (run.back().sequence + 1 != sample.sequence || run.size() == perBatch)) flush(run);
            run.push_back(std::move(sample));
        }
    }
    for (auto& [writer, run] : runs) flush(run);
    return out;
}

}  // namespace testrtps
