#pragma once

// Handles on the DDS entities of a participant. An entity lives as long as a handle on it: the last
// handle deletes it (a reader before its topic, a topic before nothing else uses it). After the
// participant is closed every operation raises AlreadyClosedError and dropping handles does nothing.
//
// Entities follow DDS's enabling rules: an entity created while its parent is disabled, or under a
// parent whose entity factory does not enable what it creates, stays disabled until Enable; enabling a
// participant or group enables, where its entity factory says so, the disabled entities made in it.
// A reader or writer communicates from its enabling on.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "middleware/provider/XmlTree.h"
#include "middleware/transport/ReceivedSample.h"
#include "middleware/transport/TransportError.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"
#include "middleware/types/DynamicType.h"

struct dds_qos;

namespace mw {

struct ParticipantCore;
class FilterSlot;
class ReaderHistory;
class Subscriber;
class Publisher;
class DataReader;
class DataWriter;
class Participant;

// Cyclone DDS entity handles.
using EntityHandle = std::int32_t;

struct QosHolder;

class TopicDescription {
public:
    virtual ~TopicDescription() = default;
    TopicDescription(const TopicDescription&) = delete;
    TopicDescription& operator=(const TopicDescription&) = delete;

    const std::string& Name() const { return name_; }
    // The name under which the topic's type is registered in the participant.
    const std::string& TypeName() const { return typeName_; }
    const DynamicTypePtr& Type() const { return type_; }
    std::int32_t DomainId() const;
    virtual bool IsContentFiltered() const = 0;

    // For the transport's own use: the topic entity readers of this description read, and the filter
    // they apply (null: none).
    virtual EntityHandle NativeTopic() const = 0;
    virtual std::shared_ptr<const FilterSlot> Filter() const = 0;

protected:
    TopicDescription(std::shared_ptr<ParticipantCore> core, std::string name, std::string typeName, DynamicTypePtr type);

    std::shared_ptr<ParticipantCore> core_;
    std::string name_;
    std::string typeName_;
    DynamicTypePtr type_;
};

class Topic : public TopicDescription {
public:
    Topic(std::shared_ptr<ParticipantCore> core, EntityHandle topic, std::string name, std::string typeName, DynamicTypePtr type);
    ~Topic() override;

    bool IsContentFiltered() const override { return false; }
    EntityHandle NativeTopic() const override { return topic_; }
    std::shared_ptr<const FilterSlot> Filter() const override { return nullptr; }

private:
    EntityHandle topic_;
};

class ContentFilteredTopic : public TopicDescription {
public:
    ContentFilteredTopic(std::shared_ptr<ParticipantCore> core, std::string name, std::shared_ptr<Topic> related,
                         std::string expression, std::vector<std::string> parameters);
    ~ContentFilteredTopic() override;

    bool IsContentFiltered() const override { return true; }
    EntityHandle NativeTopic() const override { return related_->NativeTopic(); }
    std::shared_ptr<const FilterSlot> Filter() const override;
    const std::shared_ptr<Topic>& RelatedTopic() const { return related_; }
    std::string Expression() const;
    std::vector<std::string> Parameters() const;

    // Replaces the filter. "1=1" and the empty expression select everything. A refused expression
    // raises TransportError "failed to change filter: " + the reason, and the old filter stays.
    void SetExpression(const std::string& expression, const std::vector<std::string>& parameters = {});

private:
    std::shared_ptr<Topic> related_;
    std::shared_ptr<FilterSlot> filter_;
    mutable std::mutex mutex_;
    std::string expression_;
    std::vector<std::string> parameters_;
};

class DataReader : public std::enable_shared_from_this<DataReader> {
public:
    DataReader(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Subscriber> subscriber,
               std::shared_ptr<TopicDescription> topic, std::string name, std::shared_ptr<QosHolder> qos);
    ~DataReader();
    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

    // The entity name, and "subscriber::reader" (the reader name alone under an unnamed subscriber).
    const std::string& Name() const { return name_; }
    const std::string& FullName() const { return fullName_; }
    const std::shared_ptr<TopicDescription>& GetTopicDescription() const { return topic_; }
    const std::shared_ptr<Subscriber>& GetSubscriber() const { return subscriber_; }

    void Enable();
    bool IsEnabled() const;
    // Triggered whenever data arrives; attach it to a wait set to be called back.
    const std::shared_ptr<WaitSetCondition>& DataAvailableCondition() const { return condition_; }
    // What the reader holds, up to maxSamples, in the order it arrived (each writer's samples in the
    // writer's order). Where it stops at maxSamples it triggers its condition again for the rest.
    std::vector<ReceivedSample> Take(std::size_t maxSamples = std::numeric_limits<std::size_t>::max());

private:
    friend class Subscriber;

    // Under the participant's registry lock: makes the reader's Cyclone entity.
    void EnableLocked();

    std::shared_ptr<ParticipantCore> core_;
    std::shared_ptr<Subscriber> subscriber_;
    std::shared_ptr<TopicDescription> topic_;
    std::string name_;
    std::string fullName_;
    std::shared_ptr<QosHolder> qos_;
    std::shared_ptr<WaitSetCondition> condition_;
    std::shared_ptr<ReaderHistory> history_;
    EntityHandle reader_ = 0;
    bool enabled_ = false;
    std::mutex takeMutex_;
    std::int64_t receptionCount_ = 0;
};

class DataWriter : public std::enable_shared_from_this<DataWriter> {
public:
    DataWriter(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Publisher> publisher, std::shared_ptr<Topic> topic,
               std::string name, std::shared_ptr<QosHolder> qos);
    ~DataWriter();
    DataWriter(const DataWriter&) = delete;
    DataWriter& operator=(const DataWriter&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& FullName() const { return fullName_; }
    const std::shared_ptr<Topic>& GetTopic() const { return topic_; }
    // The writer's GUID; all zeros while it is not enabled.
    Guid WriterGuid() const;

    void Enable();
    bool IsEnabled() const;
    // Readers currently matched with this writer.
    std::int32_t MatchedReaders() const;
    // Bytes per wide character for the readers matched now: 4 when every one of them in another process is
    // a Fast DDS 2.x reader (which reads 4-byte wide characters), else the 2 of XTypes. Readers of this
    // process read the width each sample was written with.
    std::uint8_t WideCharSize() const;
    // Writes one serialized sample (encapsulation header included, wide characters of
    // `wideCharSize` bytes) with a nil instance handle: the instance is the sample's key. Safe for
    // concurrent use. A writer that keeps every sample within resource limits waits up to its
    // max_blocking_time while that many samples are not acknowledged, then raises "write: TIMEOUT".
    void Write(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize = 2);
    // Disposes the instance whose key the serialized sample holds, written before or not.
    void Dispose(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize = 2);
    // Unregisters that instance (also disposing it where the writer's QoS says so).
    void Unregister(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize = 2);

private:
    friend class Publisher;
    friend struct ParticipantCore;

    enum class Operation { WRITE, DISPOSE, UNREGISTER };
    void Apply(Operation operation, std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize);
    void WaitForRoom(EntityHandle writer);
    void EnableLocked();
    EntityHandle NativeWriter() const;
    // Logs how many samples some reader has not acknowledged, before the writer goes.
    void ReportUnacknowledged() const noexcept;

    std::shared_ptr<ParticipantCore> core_;
    std::shared_ptr<Publisher> publisher_;
    std::shared_ptr<Topic> topic_;
    std::string name_;
    std::string fullName_;
    std::shared_ptr<QosHolder> qos_;
    EntityHandle writer_ = 0;
    bool enabled_ = false;
    Guid guid_{};
    // Writes go one at a time, so that each knows the sequence number Cyclone gives it.
    std::mutex writeMutex_;
    std::int64_t written_ = 0;
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
    Subscriber(std::shared_ptr<ParticipantCore> core, EntityHandle subscriber, std::string name, bool autoenable);
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    const std::string& Name() const { return name_; }
    // Created disabled when the subscriber is, or its entity factory says so; `qos` is a <datareader_qos>.
    std::shared_ptr<DataReader> CreateDataReader(const std::shared_ptr<TopicDescription>& topic, const XmlTree& qos,
                                                 const std::string& name);
    bool AutoenableCreatedEntities() const;
    void SetAutoenableCreatedEntities(bool autoenable);
    void Enable();
    bool IsEnabled() const;

    EntityHandle Native() const { return subscriber_; }

private:
    friend struct ParticipantCore;
    friend class Participant;
    friend class DataReader;
    void EnableLocked();

    std::shared_ptr<ParticipantCore> core_;
    EntityHandle subscriber_;
    std::string name_;
    bool autoenable_;
    bool enabled_ = false;
    std::vector<std::weak_ptr<DataReader>> readers_;
};

class Publisher : public std::enable_shared_from_this<Publisher> {
public:
    Publisher(std::shared_ptr<ParticipantCore> core, EntityHandle publisher, std::string name, bool autoenable);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    const std::string& Name() const { return name_; }
    // `qos` is a <datawriter_qos>.
    std::shared_ptr<DataWriter> CreateDataWriter(const std::shared_ptr<Topic>& topic, const XmlTree& qos,
                                                 const std::string& name);
    bool AutoenableCreatedEntities() const;
    void SetAutoenableCreatedEntities(bool autoenable);
    void Enable();
    bool IsEnabled() const;

    EntityHandle Native() const { return publisher_; }

private:
    friend struct ParticipantCore;
    friend class Participant;
    friend class DataWriter;
    void EnableLocked();

    std::shared_ptr<ParticipantCore> core_;
    EntityHandle publisher_;
    std::string name_;
    bool autoenable_;
    bool enabled_ = false;
    std::vector<std::weak_ptr<DataWriter>> writers_;
};

}  // namespace mw
