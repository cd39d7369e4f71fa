#pragma once

// The DATA sub-messages of a fixture recording, as the frame pipeline and the RTPS parsers see them.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "passive/support/PcapFiles.h"
#include "passive/wire/FramePipeline.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/wire/RtpsSubmessages.h"

namespace testrtps {

struct FixtureData {
    std::shared_ptr<RTPSMessage> message;
    std::shared_ptr<RTPSMessageHeader> rtpsHeader;
    std::shared_ptr<RTPSDataSubMessageHeader> header;
    std::size_t offset = 0;  // of the sub-message in the message
    std::vector<std::uint8_t> Serialized() const {
        const auto begin = message->payload->begin() + static_cast<std::ptrdiff_t>(offset + header->dataOffset);
        return {begin, begin + header->payloadLength};
    }
    std::string WriterGuid() const { return rtpsHeader->GuidPrefixText() + header->writerIdText; }
};

// Every DATA sub-message in wire order; `unparsed` counts those whose header was refused.
inline std::vector<FixtureData> DataSubmessages(const std::string& fixture, std::size_t* unparsed = nullptr) {
    std::vector<FixtureData> found;
    FramePipeline pipeline;
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(fixture))) {
        const auto message = pipeline.Process(frame.bytes, std::make_shared<FrameRecords>());
        if (!message) continue;
        auto rtpsHeader = std::make_shared<RTPSMessageHeader>();
        const std::span<const std::uint8_t> bytes(*message->payload);
        if (!rtpsHeader->Init(bytes)) continue;
        std::size_t position = RTPSMessageHeader::kSize;
        while (const auto sub = rtps::NextSubmessage(bytes, position)) {
            position = sub->End();
            if (sub->kind != rtps::kData && sub->kind != rtps::kDataSession) continue;
            auto header = std::make_shared<RTPSDataSubMessageHeader>();
            if (!header->Init(sub->bytes)) {
                if (unparsed) ++*unparsed;
                continue;
            }
            found.push_back({message, rtpsHeader, header, sub->offset});
        }
    }
    return found;
}

inline bool IsUserWriter(const RTPSUserDataMessageHeader& h) { return h.writerKind == 0x02 || h.writerKind == 0x03; }

// A fixture recording split in two: its frames without those that carry user data, and that user
// data (DATA with serialized data of user writers) in wire order. For recordings without IPv4
// fragments.
struct SplitRecording {
    std::vector<testpcap::Frame> frames;
    std::vector<FixtureData> userData;
};

inline SplitRecording WithoutUserData(const std::string& fixture) {
    SplitRecording split;
    for (auto& d : DataSubmessages(fixture)) {
        if (IsUserWriter(*d.header) && d.header->dataFlag) split.userData.push_back(std::move(d));
    }
    FramePipeline pipeline;
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(fixture))) {
        const auto message = pipeline.Process(frame.bytes, std::make_shared<FrameRecords>());
        const bool carriesUserData =
            message && std::any_of(split.userData.begin(), split.userData.end(),
                                   [&](const FixtureData& d) { return *d.message->payload == *message->payload; });
        if (!carriesUserData) split.frames.push_back(frame);
    }
    return split;
}

}  // namespace testrtps
