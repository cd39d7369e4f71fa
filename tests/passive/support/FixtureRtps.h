#pragma once

// The DATA sub-messages of a fixture recording, as the frame pipeline and the RTPS parsers see them.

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

}  // namespace testrtps
