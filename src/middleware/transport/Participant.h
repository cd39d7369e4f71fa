#pragma once

// A DDS domain participant on Cyclone DDS, with the entity API the engines use: types registered as
// serialized data read with our own codec, topics, content-filtered topics evaluated by our own DDS-SQL
// filter, publishers, subscribers, readers and writers (looked up by name), and the publications
// discovered.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "middleware/provider/XmlTree.h"
#include "middleware/transport/Entities.h"
#include "middleware/transport/discovery/PublicationReader.h"

namespace mw {

class Participant {
public:
    // `qos` is a <participant_qos> element (an empty tree for the defaults). Created disabled when the
    // process-wide factory says so (SetFactoryAutoenable); a disabled participant announces itself but
    // none of its readers and writers. Raises TransportError when Cyclone DDS refuses.
    static std::shared_ptr<Participant> Create(std::int32_t domainId, const XmlTree& qos, const std::string& name = {});
    // The entity-factory setting of the process-wide participant factory.
    static void SetFactoryAutoenable(bool autoenable);

    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

    const std::string& Name() const;
    std::int32_t DomainId() const;
    Guid ParticipantGuid() const;
    void Enable();
    bool IsEnabled() const;

    // Registering the same type again under a name is a no-op; another type under a taken name raises.
    void RegisterType(const std::string& registeredName, const DynamicTypePtr& type);
    DynamicTypePtr FindType(const std::string& registeredName) const;

    // `qos` is a <topic_qos> element.
    std::shared_ptr<Topic> CreateTopic(const std::string& name, const std::string& registeredTypeName, const XmlTree& qos = {});
    // nullptr when there is no topic description of that name; raises TransportError
    // "TopicDescription '<name>' is not a Topic" when it is a content-filtered topic.
    std::shared_ptr<Topic> FindTopic(const std::string& name) const;
    // An invalid expression raises SqlFilterError (a clear message); "1=1" and "" select everything.
    std::shared_ptr<ContentFilteredTopic> CreateContentFilteredTopic(const std::string& name,
                                                                     const std::shared_ptr<Topic>& related,
                                                                     const std::string& expression,
                                                                     const std::vector<std::string>& parameters = {});
    // nullptr when absent; raises "TopicDescription '<name>' is not a ContentFilteredTopic" for a topic.
    std::shared_ptr<ContentFilteredTopic> FindContentFilteredTopic(const std::string& name) const;
    std::shared_ptr<TopicDescription> LookupTopicDescription(const std::string& name) const;

    // `qos` is a <publisher_qos> / <subscriber_qos> element. A named one is found by LookupPublisher.
    std::shared_ptr<Publisher> CreatePublisher(const XmlTree& qos = {}, const std::string& name = {});
    std::shared_ptr<Subscriber> CreateSubscriber(const XmlTree& qos = {}, const std::string& name = {});

    // Entities by name (readers and writers by "subscriber::reader" / "publisher::writer"), while a
    // handle on them exists; nullptr otherwise.
    std::shared_ptr<Publisher> LookupPublisher(const std::string& name) const;
    std::shared_ptr<Subscriber> LookupSubscriber(const std::string& name) const;
    std::shared_ptr<DataReader> LookupDataReader(const std::string& fullName) const;
    std::shared_ptr<DataWriter> LookupDataWriter(const std::string& fullName) const;
    // Keeps an entity alive until Close (entities the participant definition declares).
    void Keep(std::shared_ptr<void> entity);

    // The remote DataWriters discovered; this participant's own writers are left out.
    const std::shared_ptr<PublicationReader>& Publications() const;
    // RTPS vendor id of a discovered participant (by any GUID of it); 0 when unknown.
    std::uint16_t VendorOf(const Guid& guid) const;

    // Deletes the participant with everything it contains. Stop the wait sets serving its readers
    // first. Closing twice does nothing.
    void Close();
    // Makes what waits on peers (a write waiting for room) give up now, ahead of a Close that would wait
    // for it; the participant works on otherwise.
    void BeginClose();
    bool IsClosed() const;

    const std::shared_ptr<ParticipantCore>& Core() const { return core_; }

private:
    explicit Participant(std::shared_ptr<ParticipantCore> core);

    std::shared_ptr<ParticipantCore> core_;
};

}  // namespace mw
