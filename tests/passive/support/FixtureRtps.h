#pragma once

// The DATA sub-messages of a fixture recording, as the frame pipeline and the RTPS parsers see them.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "passive/discovery/ParameterList.h"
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

// Whether the DATA says in its inline QoS (PID_STATUS_INFO) that its instance was disposed or
// unregistered: an entity leaving, for a discovery writer.
inline bool SaysGone(const FixtureData& d) {
    if (!d.header->inlineQosFlag) return false;
    constexpr std::size_t kInlineQos = 24;  // behind the fixed fields of a DATA
    constexpr std::uint16_t kStatusInfo = 0x0071;
    const std::span<const std::uint8_t> bytes(*d.message->payload);
    if (d.offset + d.header->dataOffset > bytes.size() || kInlineQos > d.header->dataOffset) return false;
    bool gone = false;
    parameter_list::Walk(bytes.subspan(d.offset + kInlineQos, d.header->dataOffset - kInlineQos), d.header->bigEndian,
                         [&](const parameter_list::Parameter& parameter) {
                             if (parameter.id == kStatusInfo && parameter.value.size() == 4)
                                 gone = (parameter.value[3] & 0x03) != 0;
                         });
    return gone;
}

// A fixture recording split in two: its frames without those that carry user data or an entity's
// leaving (samples built behind them still have their writers), and that user data (DATA with
// serialized data of user writers) in wire order. For recordings without IPv4 fragments.
struct SplitRecording {
    std::vector<testpcap::Frame> frames;
    std::vector<FixtureData> userData;
};

inline SplitRecording WithoutUserData(const std::string& fixture) {
    SplitRecording split;
    std::vector<FixtureData> leaving;
    for (auto& d : DataSubmessages(fixture)) {
        if (IsUserWriter(*d.header) && d.header->dataFlag) {
            split.userData.push_back(std::move(d));
        } else if (SaysGone(d)) {
            leaving.push_back(std::move(d));
        }
    }
    const auto carries = [](const std::vector<FixtureData>& data, const RTPSMessage& message) {
        return std::any_of(data.begin(), data.end(),
                           [&](const FixtureData& d) { return *d.message->payload == *message.payload; });
    };
    FramePipeline pipeline;
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(fixture))) {
        const auto message = pipeline.Process(frame.bytes, std::make_shared<FrameRecords>());
        if (!message || (!carries(split.userData, *message) && !carries(leaving, *message))) {
            split.frames.push_back(frame);
        }
    }
    return split;
}

}  // namespace testrtps
