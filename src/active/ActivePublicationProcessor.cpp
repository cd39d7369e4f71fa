/*
 * Turns each remote DataWriter reported by the publication reader into a reader request for its
 * topic and one discovery sample for the sink. Operation drains the reader and hands each
 * discovery to Process. Process first asks for the reader, then borrows the column layout and size
 * from that topic's reader record in the engine database. It fills the sample's SampleData fields
 * and metadata and wraps the sample as discovery data. The database is held weakly, so once it is
 * released or stopping, draining ends.
 */
#include "active/ActivePublicationProcessor.h"

#include "active/ActiveDissectedSample.h"
#include "active/ActiveEngineDB.h"
#include "active/ActiveTopicProcessor.h"
#include "core/log/RemoteNames.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleMetadataDissector.h"

namespace {

mw::DynamicTypePtr EndpointDiscoveryType(const InternalEngineConfiguration& configuration) {
    return configuration.engineDDSConfig->GetDynamicType("EndpointDiscoveryType");
}

}  // namespace

// The base initializer dereferences engineConfiguration and the next lines read ddsParticipant's
// domain id, so neither may be null; afterwards the participant is kept only weakly.
ActivePublicationProcessor::ActivePublicationProcessor(std::shared_ptr<mw::PublicationReader> publications,
                                                       std::shared_ptr<mw::Participant> ddsParticipant,
                                                       SampleSink sink,
                                                       std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                                       std::shared_ptr<ActiveEngineDB> database,
                                                       AddReaderCallback callback)
    : DataProcessor("EndpointDiscoveryType", EndpointDiscoveryType(*engineConfiguration), std::move(sink),
                    engineConfiguration, database),
      reader(std::move(publications)),
      participant(ddsParticipant),
      domainId(ddsParticipant->DomainId()),
      activeDB(database),
      addReaderCallback(std::move(callback)) {}

ActivePublicationProcessor::~ActivePublicationProcessor() {
    VT_LOG(Velorin::trace, "ActivePublicationProcessor::~ActivePublicationProcessor");
}

void ActivePublicationProcessor::Terminate() {
    VT_LOG(Velorin::trace, "ActivePublicationProcessor::Terminate");
}

void ActivePublicationProcessor::Operation() {
    VT_LOG(Velorin::trace, "ActivePublicationProcessor::Operation");
    // The database is checked again for each publication, so a stop that begins mid-batch leaves
    // the rest of this batch unprocessed.
    for (const mw::DiscoveredPublication& publication : reader->Take()) {
        const auto database = activeDB.lock();
        if (!database || database->Stopping()) return;
        // A failure of one discovery must not stop the others (nothing may escape into the wait set).
        try {
            Process(publication);
        } catch (const std::exception& failure) {
            VT_LOG(Velorin::error, std::string("ActivePublicationProcessor::Operation") + ". error delivering the "
                                       "discovery of topic " + EscapedRemoteName(publication.data.topic_name) +
                                       ": " + failure.what());
        }
    }
}

void ActivePublicationProcessor::Process(const mw::DiscoveredPublication& publication) {
    // A writer that went away: its reader stays.
    if (!publication.info.valid_data) return;
    const mw::PublicationData& data = publication.data;
    VT_LOG(Velorin::info, "Discovered a DataWriter to Topic = " + EscapedRemoteName(data.topic_name) +
                              " With Type = " + EscapedRemoteName(data.type_name));
    try {
        // The reader is requested before the record lookup, since the sample borrows that record's
        // columns. Empty profile and filter strings are passed. A callback failure drops only this
        // writer's discovery sample.
        addReaderCallback(data.topic_name, data.type_name, "", "");
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::warning, std::string("ActivePublicationProcessor::Operation") + ". error: " +
                                     EscapedRemoteName(failure.what()));
        return;
    }
    const auto database = activeDB.lock();
    // A database already released here yields no record, so the sample is skipped with the same
    // warning.
    const auto record = database ? database->GetReaderRecord(data.topic_name) : nullptr;
    // A record without processor is a half-built one; there are no columns to deliver with.
    if (!record || !record->processor) {
        VT_LOG(Velorin::warning, "No record found for topic " + EscapedRemoteName(data.topic_name) + ". Skipping sample");
        return;
    }
    auto info = std::make_shared<mw::SampleInfo>(publication.info);
    // The fixed stream name "DataWriterEndpointDiscovery" goes where ActiveTopicProcessor passes
    // the topic name.
    auto metadata = std::make_shared<SampleMetadata>(std::move(info), "DataWriterEndpointDiscovery", domainId, nullptr);
    // Size and columns come from the discovered topic's own processor, not from this processor's
    // EndpointDiscoveryType columns.
    auto sample = std::make_shared<DDSSample>(record->processor->totalSize, std::move(metadata),
                                              record->processor->columns, configuration);
    // The publication fields go in before the metadata dissector writes into the same outputter.
    FeedOutputterWithPublicationData(sample, data);
    SampleMetadataDissector::FeedOutputter(sample, configuration);
    auto dissected = std::make_shared<ActiveDissectedSample>(std::move(sample), this, DissectedSample::kDiscoveryData);
    VT_LOG(Velorin::debug, "Successful message dissection");
    sampleSink(std::move(dissected), this);
}

void ActivePublicationProcessor::FeedOutputterWithPublicationData(const std::shared_ptr<DDSSample>& sample,
                                                                  const mw::PublicationData& publication) const {
    VT_LOG(Velorin::trace, "ActivePublicationProcessor::FeedOutputterWithPublicationData");
    Outputter& outputter = sample->outputter;
    // Clearing first means that only the four fields fed below are placed under SampleData.
    outputter.ClearScratch();
    // The GUID is turned into text once and passed in both value slots of its field, like the
    // other three fields.
    const std::string guid = GuidToHex(publication.guid);
    outputter.FeedField("SampleData", "entity_name", publication.entity_name, publication.entity_name);
    outputter.FeedField("SampleData", "entity_guid", guid, guid);
    outputter.FeedField("SampleData", "topic_name", publication.topic_name, publication.topic_name);
    outputter.FeedField("SampleData", "type_name", publication.type_name, publication.type_name);
    outputter.PlaceScratch({"SampleData"});
}
