#pragma once

#include <memory>

#include <fastdds/dds/domain/DomainParticipantListener.hpp>

namespace mw {

struct ParticipantCore;

// Discovery callbacks of a participant. They run on Fast DDS threads with its discovery locks held:
// they only record vendors, queue publications and note readers that refuse our writers, and let no
// exception escape.
class ParticipantListener : public eprosima::fastdds::dds::DomainParticipantListener {
public:
    explicit ParticipantListener(ParticipantCore& core) : core_(core) {}

    void on_participant_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                  eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override;
    void on_publisher_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override;
    void on_subscriber_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                 eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override;

private:
    ParticipantCore& core_;
};

}  // namespace mw
