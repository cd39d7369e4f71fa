// RECORD_DISSECTION of every traffic fixture, end to end through the public interface: every user
// sample with its expected values, the participants, writers and readers of the recording, and as
// many user samples per writer as tshark finds user DATA sub-messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "RecordingTestSupport.h"

namespace {

using namespace recordingtest;

class RecordDissection : public testing::TestWithParam<std::tuple<const char*, std::uint32_t>> {
protected:
    static void SetUpTestSuite() {
        LogWarningsToTempFolder();
    }

    std::string fixture = std::get<0>(GetParam());
    std::uint32_t threads = std::get<1>(GetParam());
};

TEST_P(RecordDissection, DeliversEveryUserSampleWithItsExpectedValues) {
    RunningEngine running(threads);
    running.engine.DissectRecordingFile(Recording(fixture), true);
    const std::vector<json> samples = running.listener.User();

    std::map<std::pair<std::string, std::int64_t>, json> delivered;
    for (const json& sample : samples) {
        EXPECT_TRUE(delivered.emplace(WriterAndSequence(sample), sample).second)
            << "delivered twice: " << sample["SampleMetaData"]["DDSSampleInfo"].dump();
    }
    std::size_t withData = 0;
    for (const json& expected : ReadJsonLines(kTraffic + "/expected/" + fixture + ".jsonl")) {
        const std::pair<std::string, std::int64_t> key{expected["writer_guid"], expected["seq"]};
        SCOPED_TRACE(key.first + " #" + std::to_string(key.second));
        const auto found = delivered.find(key);
        if (expected.value("no_data", false)) {
            // A dispose carries no serialized data: nothing to dissect.
            EXPECT_EQ(found, delivered.end());
            continue;
        }
        ++withData;
        ASSERT_NE(found, delivered.end());
        EXPECT_EQ(Topic(found->second), expected["topic"].get<std::string>());
        const json& values = found->second["SampleData"];
        EXPECT_EQ(values, AsDissected(expected["values"], values));
    }
    EXPECT_EQ(samples.size(), withData);
}

TEST_P(RecordDissection, DeliversTheParticipantsWritersAndReadersOfTheRecording) {
    RunningEngine running(threads);
    running.engine.DissectRecordingFile(Recording(fixture), true);
    std::set<std::string> loadedTypes;
    for (const auto& type : running.engine.GetTypesBasicInfo()) loadedTypes.insert(type.fullName);

    std::map<std::string, std::set<std::string>> guidsByTopic;
    std::map<std::string, json> byGuid;
    for (const json& sample : running.listener.Discovery()) {
        const std::string guid = sample["SampleData"]["entity_guid"];
        guidsByTopic[Topic(sample)].insert(guid);
        byGuid[guid] = sample["SampleData"];
    }
    const json counts = ReadJson(kTraffic + "/expected/" + fixture + ".counts.json");
    for (const auto& [guid, domain] : counts["participants"].items()) {
        SCOPED_TRACE(guid);
        ASSERT_TRUE(guidsByTopic["ParticipantDiscovery"].count("0x" + guid));
        // A participant that announces no domain (Fast DDS) is in domain 0.
        EXPECT_EQ(byGuid["0x" + guid]["domain_id"], domain.is_null() ? 0 : domain.get<int>());
    }
    std::size_t loadedWriters = 0;
    for (const auto& [guid, writer] : counts["writers"].items()) {
        SCOPED_TRACE(guid);
        const std::string topic = writer[0];
        const std::string type = writer[1];
        // A writer of a type the type files do not define yields no sample.
        const bool loaded = loadedTypes.count(type) > 0;
        ASSERT_EQ(guidsByTopic["DataWriterEndpointDiscovery"].count("0x" + guid), loaded ? 1u : 0u);
        if (!loaded) continue;
        ++loadedWriters;
        EXPECT_EQ(byGuid["0x" + guid]["entity_name"], topic + "_DW");
        EXPECT_EQ(byGuid["0x" + guid]["topic_name"], topic);
        EXPECT_EQ(byGuid["0x" + guid]["type_name"], type);
    }
    EXPECT_GT(loadedWriters, 0u);
    // Every participant of the fixtures leaves before its recording ends (a dispose), and is forgotten
    // with its writers.
    EXPECT_TRUE(running.engine.GetDiscoveredWritersInfo().empty());
    for (const auto& [guid, reader] : counts["readers"].items()) {
        SCOPED_TRACE(guid);
        ASSERT_TRUE(guidsByTopic["DataReaderEndpointDiscovery"].count("0x" + guid));
        EXPECT_EQ(byGuid["0x" + guid]["entity_name"], reader[0].get<std::string>() + "_DR");
    }
}

// Every participant of the fixtures announces itself well before its endpoints, so every discovery
// and user sample carries its participant's domain, however the worker runs are ordered.
TEST_P(RecordDissection, EverySampleCarriesTheDomainOfItsParticipant) {
    RunningEngine running(threads);
    running.engine.DissectRecordingFile(Recording(fixture), true);
    const json counts = ReadJson(kTraffic + "/expected/" + fixture + ".counts.json");
    std::map<std::string, int> domainOfPrefix;
    for (const auto& [guid, domain] : counts["participants"].items()) {
        domainOfPrefix[guid.substr(0, 24)] = domain.is_null() ? 0 : domain.get<int>();
    }
    std::vector<json> samples = running.listener.Discovery();
    const std::vector<json> user = running.listener.User();
    samples.insert(samples.end(), user.begin(), user.end());
    std::map<std::string, std::size_t> checked;
    for (const json& sample : samples) {
        const std::string prefix = sample["SampleMetaData"]["DDSSampleInfo"]["source_guid"].get<std::string>().substr(2, 24);
        if (!domainOfPrefix.count(prefix)) continue;
        SCOPED_TRACE(Topic(sample) + " from " + prefix);
        const json& common = sample["SampleMetaData"]["CommonMetaData"];
        ASSERT_TRUE(common.contains("domain_id")) << common.dump();
        EXPECT_EQ(common["domain_id"], domainOfPrefix[prefix]);
        ++checked[Topic(sample)];
    }
    EXPECT_GT(checked["DataWriterEndpointDiscovery"], 0u);
    EXPECT_GT(checked["DataReaderEndpointDiscovery"], 0u);
}

TEST_P(RecordDissection, DeliversAsManyUserSamplesPerWriterAsTsharkFindsUserData) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    RunningEngine running(threads);
    running.engine.DissectRecordingFile(Recording(fixture), true);
    std::map<std::string, std::size_t> ours;
    for (const json& sample : running.listener.User()) ++ours[WriterAndSequence(sample).first];
    // The writers learnt: each is announced by a discovery sample (and forgotten by the end).
    std::set<std::string> known;
    for (const json& sample : running.listener.Discovery()) {
        if (Topic(sample) == "DataWriterEndpointDiscovery")
            known.insert(sample["SampleData"]["entity_guid"].get<std::string>().substr(2));
    }

    std::map<std::string, std::size_t> theirs;
    for (const auto& [writer, count] : TsharkUserDataPerWriter(Recording(fixture))) {
        if (known.count(writer)) theirs[writer] = count;
    }
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecordDissection,
                         testing::Combine(testing::ValuesIn(kFixtures), testing::Values(1u, 4u)),
                         [](const auto& param) {
                             std::string name = std::string(std::get<0>(param.param)) + "_threads_" +
                                                std::to_string(std::get<1>(param.param));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
