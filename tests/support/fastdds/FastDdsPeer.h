#pragma once

// Fast DDS 2.9 as an independent peer of the engine in tests: a participant on UDPv4 alone (its shared
// memory never reaches the wire), whose topics carry samples serialized by our codec as they are, with
// keys read by our key reader (a Fast DDS 2.x application writes 4-byte wide characters: tests give it
// samples encoded so). What its readers take comes as mw::ReceivedSample. Only reliability, durability,
// history and resource limits of a QoS element are mapped.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "middleware/provider/XmlTree.h"
#include "middleware/transport/ReceivedSample.h"
#include "middleware/types/DynamicType.h"

namespace fastddspeer {

struct ParticipantState;
struct WriterState;
struct ReaderState;

class DataWriter {
public:
    explicit DataWriter(std::unique_ptr<WriterState> state);
    ~DataWriter();
    // Each raises std::runtime_error naming the operation when Fast DDS refuses it.
    void Write(std::span<const std::uint8_t> serialized);
    void Dispose(std::span<const std::uint8_t> serialized);
    void Unregister(std::span<const std::uint8_t> serialized);
    std::int32_t MatchedReaders() const;
    mw::Guid WriterGuid() const;
    // Waits up to `seconds` for every matched reader to acknowledge everything; whether they did.
    bool WaitForAcknowledgments(double seconds);

private:
    std::unique_ptr<WriterState> state_;
};

class DataReader {
public:
    explicit DataReader(std::unique_ptr<ReaderState> state);
    ~DataReader();
    // What the reader holds, in the order Fast DDS hands it over: the data, the writer's GUID and
    // sequence number, the instance handle and states.
    std::vector<mw::ReceivedSample> Take(std::size_t maxSamples = std::numeric_limits<std::size_t>::max());
    std::int32_t MatchedWriters() const;

private:
    std::unique_ptr<ReaderState> state_;
};

class Participant {
public:
    explicit Participant(std::int32_t domainId, const std::string& name = "FastDdsPeer");
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

    void RegisterType(const std::string& name, const mw::DynamicTypePtr& type);
    // `qos` is a <datawriter_qos> or <datareader_qos> element; the topic is made on first use.
    std::shared_ptr<DataWriter> CreateWriter(const std::string& topic, const std::string& typeName, const mw::XmlTree& qos);
    std::shared_ptr<DataReader> CreateReader(const std::string& topic, const std::string& typeName, const mw::XmlTree& qos);
    mw::Guid ParticipantGuid() const;

private:
    // Shared with the participant's writers and readers, which keep it alive.
    std::shared_ptr<ParticipantState> state_;
};

}  // namespace fastddspeer
