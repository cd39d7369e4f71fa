/*
 * Supplies a Fast DDS transport of the UDPv4 kind that never touches a network. Output channels
 * get one sender that drops every message and reports success. Each input channel opened is
 * recorded, with its locator and receiver, in an InputChannels registry shared through the
 * descriptor, from which a caller can read the receivers back. Every transport made by one
 * descriptor shares that registry, keeps its own list of opened channels, and removes them from
 * the registry when they are closed or the transport is destroyed. Default locators are loopback
 * for unicast and one fixed multicast group for metatraffic.
 */
#include "InProcessTransport.h"

#include <algorithm>

#include <fastdds/rtps/common/LocatorSelector.hpp>
#include <fastdds/rtps/common/PortParameters.h>
#include <fastdds/rtps/network/SenderResource.h>
#include <fastdds/rtps/transport/TransportInterface.h>
#include <fastrtps/utils/IPLocator.h>

namespace vt_fuzz {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;
using eprosima::fastrtps::rtps::LocatorList_t;

// Appends without checking for duplicates; the transport avoids opening the same locator twice.
void InputChannels::Open(const Locator_t& locator, rtps::TransportReceiverInterface* receiver)
{
    std::lock_guard lock(mutex_);
    channels_.push_back({locator, receiver});
}

// Removes every channel of that receiver, whichever locator it was opened on.
void InputChannels::Close(const rtps::TransportReceiverInterface* receiver)
{
    std::lock_guard lock(mutex_);
    std::erase_if(channels_, [&](const Channel& c) { return c.receiver == receiver; });
}

// Returns a copy taken under the lock, so a caller can walk it while channels open or close.
std::vector<InputChannels::Channel> InputChannels::Open() const
{
    std::lock_guard lock(mutex_);
    return channels_;
}

namespace {

// Serves both as the descriptor's maximum message size and as the receive buffer size reported to
// Fast DDS.
constexpr std::uint32_t kMaxMessageSize = 65500;
constexpr const char* kMulticastGroup = "239.255.0.1";
constexpr const char* kLoopback = "127.0.0.1";

// Sends nowhere, and says it did.
class DroppingSender : public eprosima::fastrtps::rtps::SenderResource {
public:
    DroppingSender() : SenderResource(LOCATOR_KIND_UDPv4)
    {
        // Every send succeeds without reading the buffer or the locators.
        send_lambda_ = [](const eprosima::fastrtps::rtps::octet*, std::uint32_t, eprosima::fastrtps::rtps::LocatorsIterator*,
                          eprosima::fastrtps::rtps::LocatorsIterator*,
                          const std::chrono::steady_clock::time_point&) { return true; };
    }
};

Locator_t At(const char* address, std::uint32_t port)
{
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = port;
    IPLocator::setIPv4(locator, address);
    return locator;
}

class InProcessTransport : public rtps::TransportInterface {
public:
    explicit InProcessTransport(const InProcessTransportDescriptor& descriptor)
        : TransportInterface(LOCATOR_KIND_UDPv4), descriptor_(descriptor)
    {
    }

    ~InProcessTransport() override
    {
        for (const auto& channel : opened_) descriptor_.channels->Close(channel.receiver);
    }

    bool init(const eprosima::fastrtps::rtps::PropertyPolicy* = nullptr) override { return true; }

    bool IsInputChannelOpen(const Locator_t& locator) const override
    {
        return std::any_of(opened_.begin(), opened_.end(), [&](const auto& c) { return c.locator == locator; });
    }

    bool IsLocatorSupported(const Locator_t& locator) const override { return locator.kind == LOCATOR_KIND_UDPv4; }
    bool is_locator_allowed(const Locator_t& locator) const override { return IsLocatorSupported(locator); }

    Locator_t RemoteToMainLocal(const Locator_t& remote) const override
    {
        // Keeps the kind and port of the remote locator but gives no valid local address.
        Locator_t local(remote);
        local.set_Invalid_Address();
        return local;
    }

    // Fast DDS keeps only the remote locators a transport can reach.
    bool transform_remote_locator(const Locator_t& remote, Locator_t& result) const override
    {
        result = remote;
        return IsLocatorSupported(remote);
    }

    bool OpenOutputChannel(rtps::SendResourceList& senders, const Locator_t& locator) override
    {
        if (!IsLocatorSupported(locator)) return false;
        // One dropping sender serves every locator, so one is added only when the list has none.
        if (senders.empty()) senders.emplace_back(new DroppingSender());
        return true;
    }

    bool OpenInputChannel(const Locator_t& locator, rtps::TransportReceiverInterface* receiver, std::uint32_t) override
    {
        if (!IsLocatorSupported(locator)) return false;
        // Reopening a locator already open adds nothing and keeps the first receiver, yet still
        // reports success.
        if (!IsInputChannelOpen(locator)) {
            opened_.push_back({locator, receiver});
            descriptor_.channels->Open(locator, receiver);
        }
        return true;
    }

    bool CloseInputChannel(const Locator_t& locator) override
    {
        // Registry entries are removed by receiver, so that receiver's channels on other locators
        // also leave the registry, although this transport's list keeps them.
        for (const auto& channel : opened_)
            if (channel.locator == locator) descriptor_.channels->Close(channel.receiver);
        std::erase_if(opened_, [&](const auto& c) { return c.locator == locator; });
        return true;
    }

    // Addresses are ignored: two input locators match whenever their ports are equal.
    bool DoInputLocatorsMatch(const Locator_t& a, const Locator_t& b) const override { return a.port == b.port; }

    LocatorList_t NormalizeLocator(const Locator_t& locator) override
    {
        LocatorList_t list;
        // An any-address locator becomes a loopback one with the same port.
        if (IPLocator::isAny(locator)) {
            Locator_t loopback(locator);
            IPLocator::setIPv4(loopback, kLoopback);
            list.push_back(loopback);
        } else {
            list.push_back(locator);
        }
        return list;
    }

    // Every supported unicast locator of each entry: where it goes does not matter, nothing is sent.
    void select_locators(eprosima::fastrtps::rtps::LocatorSelector& selector) const override
    {
        auto& entries = selector.transport_starts();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto* entry = entries[i];
            if (!entry->transport_should_process) continue;
            bool selected = false;
            for (std::size_t j = 0; j < entry->unicast.size(); ++j)
                if (IsLocatorSupported(entry->unicast[j])) {
                    entry->state.unicast.push_back(j);
                    selected = true;
                }
            // Multicast locators are taken only when the entry has no supported unicast locator.
            for (std::size_t j = 0; !selected && j < entry->multicast.size(); ++j)
                if (IsLocatorSupported(entry->multicast[j])) {
                    entry->state.multicast.push_back(j);
                    selected = true;
                }
            if (selected) selector.select(i);
        }
    }

    bool is_local_locator(const Locator_t& locator) const override { return IPLocator::isLocal(locator); }

    rtps::TransportDescriptorInterface* get_configuration() override { return &descriptor_; }

    void AddDefaultOutputLocator(LocatorList_t& list) override { list.push_back(At(kMulticastGroup, 0)); }

    bool getDefaultMetatrafficMulticastLocators(LocatorList_t& list, std::uint32_t port) const override
    {
        list.push_back(At(kMulticastGroup, port));
        return true;
    }

    bool getDefaultMetatrafficUnicastLocators(LocatorList_t& list, std::uint32_t port) const override
    {
        list.push_back(At(kLoopback, port));
        return true;
    }

    bool getDefaultUnicastLocators(LocatorList_t& list, std::uint32_t port) const override
    {
        list.push_back(At(kLoopback, port));
        return true;
    }

    bool fillMetatrafficMulticastLocator(Locator_t& locator, std::uint32_t port) const override { return Fill(locator, port); }
    bool fillMetatrafficUnicastLocator(Locator_t& locator, std::uint32_t port) const override { return Fill(locator, port); }
    bool fillUnicastLocator(Locator_t& locator, std::uint32_t port) const override { return Fill(locator, port); }

    bool configureInitialPeerLocator(Locator_t& locator, const eprosima::fastrtps::rtps::PortParameters& ports,
                                     std::uint32_t domainId, LocatorList_t& list) const override
    {
        // A peer with an explicit port is kept as given. Otherwise one locator is added per
        // participant index below the descriptor's initial-peers range, which is 4 here, giving
        // the unicast ports for indexes 0 to 3.
        if (locator.port != 0) {
            list.push_back(locator);
            return true;
        }
        for (std::uint32_t i = 0; i < descriptor_.max_initial_peers_range(); ++i) {
            Locator_t peer(locator);
            peer.port = ports.getUnicastPort(domainId, i);
            list.push_back(peer);
        }
        return true;
    }

    std::uint32_t max_recv_buffer_size() const override { return kMaxMessageSize; }

private:
    static bool Fill(Locator_t& locator, std::uint32_t port)
    {
        // Only a locator without a port gets the one given; an existing port is kept.
        if (locator.port == 0) locator.port = port;
        return true;
    }

    InProcessTransportDescriptor descriptor_;
    std::vector<InputChannels::Channel> opened_;  // Fast DDS opens and closes input channels under its own lock
};

}  // namespace

// The registry is shared by every transport this descriptor creates; 4 is the initial-peers range.
InProcessTransportDescriptor::InProcessTransportDescriptor(std::shared_ptr<InputChannels> opened)
    : TransportDescriptorInterface(kMaxMessageSize, 4), channels(std::move(opened))
{
}

rtps::TransportInterface* InProcessTransportDescriptor::create_transport() const
{
    // The new transport copies the descriptor, so it points at the same registry.
    return new InProcessTransport(*this);
}

}  // namespace vt_fuzz
