#pragma once

// Dynamic discovery: for every remote DataWriter the participant discovers, a reader of its topic
// (through the add-reader callback) and one "DataWriterEndpointDiscovery" sample.

#include <functional>
#include <memory>
#include <string>

#include "dissection/DataProcessor.h"
#include "middleware/transport/Participant.h"

class ActiveEngineDB;
class DDSSample;

// (topic name, type name, QoS profile name, filter expression).
using AddReaderCallback =
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>;

class ActivePublicationProcessor : public DataProcessor {
public:
    ActivePublicationProcessor(std::shared_ptr<mw::PublicationReader> reader, std::shared_ptr<mw::Participant> participant,
                               SampleSink sampleSink, std::shared_ptr<InternalEngineConfiguration> configuration,
                               std::shared_ptr<ActiveEngineDB> engineDB, AddReaderCallback addReaderCallback);
    ~ActivePublicationProcessor() override;

    void Operation() override;
    void Terminate() override;

    void FeedOutputterWithPublicationData(const std::shared_ptr<DDSSample>& sample,
                                          const mw::PublicationData& publication) const;

private:
    void Process(const mw::DiscoveredPublication& publication);

    std::shared_ptr<mw::PublicationReader> reader;
    std::weak_ptr<mw::Participant> participant;
    std::int32_t domainId = 0;
    std::weak_ptr<ActiveEngineDB> activeDB;
    AddReaderCallback addReaderCallback;
};
