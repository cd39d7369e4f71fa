#pragma once

// Handles on the DDS entities of a participant. An entity lives as long as a handle on it: the last
// handle deletes it (a reader before its topic, a topic before nothing else uses it). After the
// participant is closed every operation raises AlreadyClosedError and dropping handles does nothing.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "middleware/provider/XmlTree.h"
#include "middleware/transport/keys/GoneWriters.h"
#include "middleware/transport/keys/InstanceKeys.h"
#include "middleware/transport/ReceivedSample.h"
#include "middleware/transport/TransportError.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"
#include "middleware/types/DynamicType.h"

namespace eprosima::fastdds::dds {
class TopicDescription;
class Topic;
class ContentFilteredTopic;
class Publisher;
class Subscriber;
class DataReader;
class DataWriter;
}  // namespace eprosima::fastdds::dds

namespace mw {

struct ParticipantCore;
class ReaderListener;
class ReaderInbox;
class Subscriber;
class Publisher;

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

    // For the transport's own use.
    virtual eprosima::fastdds::dds::TopicDescription* Native() const = 0;

protected:
    TopicDescription(std::shared_ptr<ParticipantCore> core, std::string name, std::string typeName, DynamicTypePtr type);

    std::shared_ptr<ParticipantCore> core_;
    std::string name_;
    std::string typeName_;
    DynamicTypePtr type_;
};

class Topic : public TopicDescription {
public:
    Topic(std::shared_ptr<ParticipantCore> core, eprosima::fastdds::dds::Topic* topic, DynamicTypePtr type);
    ~Topic() override;

    bool IsContentFiltered() const override { return false; }
    eprosima::fastdds::dds::TopicDescription* Native() const override;
    eprosima::fastdds::dds::Topic* NativeTopic() const { return topic_; }

private:
    eprosima::fastdds::dds::Topic* topic_;
};

class ContentFilteredTopic : public TopicDescription {
public:
    ContentFilteredTopic(std::shared_ptr<ParticipantCore> core, eprosima::fastdds::dds::ContentFilteredTopic* topic,
                         std::shared_ptr<Topic> related, std::string expression, std::vector<std::string> parameters);
    ~ContentFilteredTopic() override;

    bool IsContentFiltered() const override { return true; }
    eprosima::fastdds::dds::TopicDescription* Native() const override;
    const std::shared_ptr<Topic>& RelatedTopic() const { return related_; }
    std::string Expression() const;
    std::vector<std::string> Parameters() const;

    // Replaces the filter. "1=1" and the empty expression select everything. A refused expression
    // raises TransportError "failed to change filter: " + the reason, and the old filter stays.
    void SetExpression(const std::string& expression, const std::vector<std::string>& parameters = {});

private:
    eprosima::fastdds::dds::ContentFilteredTopic* topic_;
    std::shared_ptr<Topic> related_;
    mutable std::mutex mutex_;
    std::string expression_;
    std::vector<std::string> parameters_;
};

class DataReader {
public:
    // With an inbox, the reader's listener takes what arrives into it (see ReaderInbox).
    DataReader(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Subscriber> subscriber,
               std::shared_ptr<TopicDescription> topic, std::string name, std::shared_ptr<ReaderInbox> inbox = nullptr);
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
    // What the reader holds, up to maxSamples, in reception order. Where it stops at maxSamples it
    // triggers its condition again for the rest.
    std::vector<ReceivedSample> Take(std::size_t maxSamples = std::numeric_limits<std::size_t>::max());

    void Attach(eprosima::fastdds::dds::DataReader* reader, std::unique_ptr<ReaderListener> listener);

private:
    friend class Subscriber;

    // Gives a sample without data its instance's key, and learns the key of an alive sample's instance.
    void FileKey(ReceivedSample& sample);
    // A not-alive sample with its key for each instance alive until the writer left, and left without writer.
    void AddNoWritersSamples(const Guid& writer, std::vector<ReceivedSample>& taken);

    std::shared_ptr<ParticipantCore> core_;
    std::shared_ptr<Subscriber> subscriber_;
    std::shared_ptr<TopicDescription> topic_;
    std::string name_;
    std::string fullName_;
    std::shared_ptr<WaitSetCondition> condition_;
    std::shared_ptr<ReaderInbox> inbox_;
    std::unique_ptr<ReaderListener> listener_;
    eprosima::fastdds::dds::DataReader* reader_ = nullptr;
    std::mutex takeMutex_;
    std::int64_t receptionCount_ = 0;
    std::shared_ptr<GoneWriters> goneWriters_;
    // Keys of the instances the reader holds, for their samples without data.
    InstanceKeys instanceKeys_;
};

class DataWriter {
public:
    DataWriter(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Publisher> publisher, std::shared_ptr<Topic> topic,
               eprosima::fastdds::dds::DataWriter* writer, std::string name);
    ~DataWriter();
    DataWriter(const DataWriter&) = delete;
    DataWriter& operator=(const DataWriter&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& FullName() const { return fullName_; }
    const std::shared_ptr<Topic>& GetTopic() const { return topic_; }
    Guid WriterGuid() const;

    void Enable();
    bool IsEnabled() const;
    // Readers currently matched with this writer.
    std::int32_t MatchedReaders() const;
    // Bytes per wide character for the readers matched now: 4 when every one of them is a Fast DDS 2.x
    // reader (which reads 4-byte wide characters), else the 2 of XTypes. Where Fast DDS cannot list the
    // matched readers, every remote participant discovered counts.
    std::uint8_t WideCharSize() const;
    // Writes one serialized sample (encapsulation header included) with a nil instance handle: the
    // instance is the sample's key. Safe for concurrent use.
    void Write(std::span<const std::uint8_t> serialized);
    // Disposes the instance whose key the serialized sample holds, written before or not.
    void Dispose(std::span<const std::uint8_t> serialized);
    // Unregisters that instance (also disposing it where the writer's QoS says so).
    void Unregister(std::span<const std::uint8_t> serialized);

private:
    std::shared_ptr<ParticipantCore> core_;
    std::shared_ptr<Publisher> publisher_;
    std::shared_ptr<Topic> topic_;
    eprosima::fastdds::dds::DataWriter* writer_;
    std::string name_;
    std::string fullName_;
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
    Subscriber(std::shared_ptr<ParticipantCore> core, eprosima::fastdds::dds::Subscriber* subscriber, std::string name);
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    const std::string& Name() const { return name_; }
    // Created disabled when the subscriber's entity factory says so; `qos` is a <datareader_qos>.
    std::shared_ptr<DataReader> CreateDataReader(const std::shared_ptr<TopicDescription>& topic, const XmlTree& qos,
                                                 const std::string& name);
    bool AutoenableCreatedEntities() const;
    void SetAutoenableCreatedEntities(bool autoenable);
    void Enable();

    eprosima::fastdds::dds::Subscriber* Native() const { return subscriber_; }

private:
    std::shared_ptr<ParticipantCore> core_;
    eprosima::fastdds::dds::Subscriber* subscriber_;
    std::string name_;
};

class Publisher : public std::enable_shared_from_this<Publisher> {
public:
    Publisher(std::shared_ptr<ParticipantCore> core, eprosima::fastdds::dds::Publisher* publisher, std::string name);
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

    eprosima::fastdds::dds::Publisher* Native() const { return publisher_; }

private:
    std::shared_ptr<ParticipantCore> core_;
    eprosima::fastdds::dds::Publisher* publisher_;
    std::string name_;
};

}  // namespace mw
