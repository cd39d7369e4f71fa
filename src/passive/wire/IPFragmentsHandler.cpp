#include "passive/wire/IPFragmentsHandler.h"

#include "core/log/EngineLog.h"

namespace {

const char* const kTapAdvice = ". Verify proper Tap / PortMirror configuration";

}  // namespace

void IPFragmentsHandler::InsertFragment(const std::shared_ptr<IPFragment>& fragment) {
    const IPHeader& ip = *fragment->ipHeader;
    const std::int32_t id = ip.identification;
    const DatagramKey key{ip.src_ip, ip.dst_ip, ip.protocolNumber};
    if (currentId == -1) {
        currentId = id;
        currentKey = key;
    } else if (id != currentId || !(key == currentKey)) {
        VT_LOG(Velorin::warning, "received new fragment with IP ID " + std::to_string(id) + ", the current one is " +
                                     std::to_string(currentId) + ". Discarding old fragments");
        Restart();
        currentId = id;
        currentKey = key;
    }

    const std::size_t size = fragment->payload->size();
    // No part of an IPv4 datagram lies beyond 65,535 bytes, and fragments that do not overlap
    // never hold more than that together: anything else is a forged or broken datagram.
    if (ip.header_length + ip.fragment_offset + size > kMaximumDatagram || heldBytes + size > kMaximumDatagram) {
        VT_LOG(Velorin::warning, "Discarding IP fragments under ID " + std::to_string(id) + " from IP " + ip.src_ip +
                                     ": the datagram would exceed " + std::to_string(kMaximumDatagram) + " bytes");
        Restart();
        return;
    }
    if (fragments.emplace(ip.fragment_offset, fragment).second) {
        heldBytes += size;
    } else {
        VT_LOG(Velorin::warning, "received a duplicate IP fragment with ID " + std::to_string(id) + kTapAdvice);
    }
    if (ip.more_fragments_flag == 0) lastFragmentReceived = true;
}

std::shared_ptr<IPCompleteMessage> IPFragmentsHandler::GetCompleteMessage() {
    if (!lastFragmentReceived) return {};
    auto joined = std::make_shared<ByteVector>();
    joined->reserve(heldBytes);
    for (const auto& [offset, fragment] : fragments) {
        if (offset != joined->size()) {
            VT_LOG(Velorin::warning, "Cannot construct IP fragments under ID" + std::to_string(currentId) +
                                         " from IP " + fragment->ipHeader->src_ip +
                                         ". Received the last fragment before all others or one of the fragments "
                                         "were dropped" + kTapAdvice);
            Restart();
            return {};
        }
        joined->insert(joined->end(), fragment->payload->begin(), fragment->payload->end());
        if (fragment->ipHeader->more_fragments_flag == 0) {
            auto complete = std::make_shared<IPCompleteMessage>(fragment->packetHeader, fragment->ipHeader, joined);
            Restart();
            return complete;
        }
    }
    // The last fragment seen was a duplicate of a stored one that is not last: nothing can end
    // this datagram any more.
    VT_LOG(Velorin::warning, "Cannot construct IP fragments under ID" + std::to_string(currentId) +
                                 ": no fragment ends the datagram" + kTapAdvice);
    Restart();
    return {};
}

void IPFragmentsHandler::Restart() {
    VT_LOG(Velorin::trace, "IPFragmentsHandler::Restart");
    fragments.clear();
    currentId = -1;
    currentKey = {};
    lastFragmentReceived = false;
    heldBytes = 0;
}

void IPFragmentsHandler::DiscardPending() {
    if (Collecting()) {
        VT_LOG(Velorin::warning, "Discarding " + std::to_string(fragments.size()) +
                                     " IP fragments under ID " + std::to_string(currentId) + " from IP " +
                                     currentKey.source + ": the datagram never completed");
    }
    Restart();
}
