#pragma once

// A large recording made of real frames: the frames of a source recording written again and again,
// each copy shifted in time, until the file reaches a size. Used where a test or a benchmark needs
// more traffic than the fixtures hold.

#include <pcap/pcap.h>

#include "passive/support/PcapFiles.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace repeated_recording {

// Writes `lead` once, then copies of the sources' frames (each source in turn) to output until it
// holds at least minimumBytes; answers the number of copies of the sources written.
inline std::uint64_t Write(const std::vector<std::string>& sources, const std::string& output,
                           std::uint64_t minimumBytes, const std::vector<testpcap::Frame>& lead = {}) {
    std::vector<std::vector<testpcap::Frame>> recordings;
    if (!lead.empty()) recordings.push_back(lead);
    for (const auto& source : sources) recordings.push_back(testpcap::ReadFrames(source));
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65536);
    pcap_dumper_t* dumper = pcap_dump_open(dead, output.c_str());
    if (!dumper) {
        const std::string text = pcap_geterr(dead);
        pcap_close(dead);
        throw std::runtime_error("cannot write " + output + ": " + text);
    }
    std::uint64_t written = 0;
    std::uint64_t copies = 0;
    std::int64_t shift = 0;
    while (written < minimumBytes) {
        for (const auto& frames : recordings) {
            if (copies > 0 && !lead.empty() && &frames == &recordings.front()) continue;
            for (const auto& frame : frames) {
                pcap_pkthdr header{};
                header.ts.tv_sec = frame.seconds + shift;
                header.ts.tv_usec = frame.microseconds;
                header.caplen = header.len = static_cast<bpf_u_int32>(frame.bytes.size());
                pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.bytes.data());
                written += 16 + frame.bytes.size();
            }
        }
        ++copies;
        shift += 10;
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return copies;
}

}  // namespace repeated_recording
