#pragma once

// Cyclone DDS writers of KeyedSeq (cyclone/seq_pub.c) for the tests of sequence numbers and fragments.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace activetest::seqpeers {

using testsupport::PeerProcess;

inline std::string CycloneFragmentSize(unsigned fragmentSize) {
    // A message size above the fragment size, so that samples larger than one fragment are sent in fragments.
    return "<CycloneDDS><Domain><General><FragmentSize>" + std::to_string(fragmentSize) +
           "B</FragmentSize><MaxMessageSize>" + std::to_string(fragmentSize + 200) +
           "B</MaxMessageSize></General></Domain></CycloneDDS>";
}

// A Cyclone DDS seq_pub run with `arguments` after the domain, under `timeout`, with Cyclone's configuration.
inline std::unique_ptr<PeerProcess> SeqPub(std::int32_t domain, const std::vector<std::string>& arguments,
                                           const std::string& cycloneConfiguration = {}) {
    std::vector<std::string> args{"timeout", "90", VT_SEQ_PUB, std::to_string(domain)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    if (!cycloneConfiguration.empty()) setenv("CYCLONEDDS_URI", cycloneConfiguration.c_str(), 1);
    auto process = std::make_unique<PeerProcess>(args);
    unsetenv("CYCLONEDDS_URI");
    return process;
}

}  // namespace activetest::seqpeers
