/*
 * Reads pcap recordings into frames and writes frames back as recordings, through libpcap.
 * ReadFrames copies the timestamp and captured bytes of each packet. WriteFrames writes them out
 * through a dead handle with the given link type and a snapshot length of 65536. Fixture builds
 * paths under the fixtures folder's traffic directory.
 */
#pragma once

// Reading frames from pcap recordings and writing recordings, through libpcap, for tests.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pcap/pcap.h>

namespace testpcap {

struct Frame {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    std::vector<std::uint8_t> bytes;
};

inline std::vector<Frame> ReadFrames(const std::filesystem::path& file) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(file.c_str(), error);
    if (handle == nullptr) throw std::runtime_error("cannot open " + file.string() + ": " + error);
    std::vector<Frame> frames;
    pcap_pkthdr* header = nullptr;
    const std::uint8_t* data = nullptr;
    // Any result other than 1, whether end of file or an error, ends the loop, and the frames read
    // so far are returned.
    while (pcap_next_ex(handle, &header, &data) == 1) {
        // Timestamps are narrowed to 32 bits. Only caplen bytes are kept, so a frame cut short at
        // capture stays short.
        frames.push_back({static_cast<std::uint32_t>(header->ts.tv_sec), static_cast<std::uint32_t>(header->ts.tv_usec),
                          std::vector<std::uint8_t>(data, data + header->caplen)});
    }
    pcap_close(handle);
    return frames;
}

inline void WriteFrames(const std::filesystem::path& file, const std::vector<Frame>& frames,
                        int linkType = DLT_EN10MB) {
    pcap_t* dead = pcap_open_dead(linkType, 65536);
    pcap_dumper_t* dumper = pcap_dump_open(dead, file.c_str());
    if (dumper == nullptr) {
        // The text is copied before pcap_close frees the handle that owns it.
        const std::string reason = pcap_geterr(dead);
        pcap_close(dead);
        throw std::runtime_error("cannot write " + file.string() + ": " + reason);
    }
    for (const auto& frame : frames) {
        pcap_pkthdr header{};
        header.ts.tv_sec = frame.seconds;
        header.ts.tv_usec = frame.microseconds;
        // Setting caplen equal to len makes every written frame appear as captured whole.
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.bytes.size());
        // libpcap takes the dumper, cast to u_char*, as pcap_dump's user argument.
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

inline std::filesystem::path Fixture(const std::string& name) {
    return std::filesystem::path(VT_FIXTURES_DIR) / "traffic" / name;
}

}  // namespace testpcap
