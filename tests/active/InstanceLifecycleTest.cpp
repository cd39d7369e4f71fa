// ACTIVE_STATIC_MONITORING of instances that a writer disposes and unregisters. On each of two topics
// the writer writes instance 11 and disposes it, writes instance 12 and unregisters it (without
// disposing it), and disposes instance 13, which it never wrote. Both types have a key of two members,
// an integer and a string: on "Readings" the key hash is the MD5 of the key (an unbounded string), on
// "Tags" the key itself (a string of at most 7 characters). The writer is a Cyclone DDS program built
// from IDL, which sends keys serialized (no key hash), or the in-process Fast DDS peer, which sends key
// hashes.
//
// Every notification must be delivered with its instance state, the key members' values and the
// instance handle of the instance's alive samples. The JSON delivered is compared with checked-in
// files, masked as in CycloneMonitoringTest (timestamps, GUIDs and the publication handle vary).
// VT_UPDATE_EXPECTED=1 in the environment writes the files from the run instead of comparing.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "ActiveTestSupport.h"
#include "middleware/cdr/Cdr.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;

const std::string kFolder = kDataDir + "/lifecycle";
constexpr std::size_t kPerTopic = 5;

void CompareWithFile(const std::string& actual, const std::string& file) {
    if (std::getenv("VT_UPDATE_EXPECTED") != nullptr) {
        std::ofstream(file) << actual;
        return;
    }
    EXPECT_EQ(actual, testlog::ReadFile(file)) << "differs from " << file;
}

// What one topic delivered, in the order it arrived (each writer's in the writer's order).
std::vector<nlohmann::ordered_json> Delivered(const RecordingListener& listener, const std::string& topic) {
    std::vector<nlohmann::ordered_json> samples;
    for (const std::string& text : listener.UserJsonTexts()) {
        auto sample = nlohmann::ordered_json::parse(text);
        if (sample["SampleMetaData"]["CommonMetaData"]["topic_name"] == topic) samples.push_back(std::move(sample));
    }
    return samples;
}

struct Expected {
    std::int32_t id;
    std::string name;
    std::uint32_t instanceState;
    bool validData;
};

// The writer's five operations as they must arrive; `handles` gets the instance handles delivered.
void CheckLifecycle(const std::vector<nlohmann::ordered_json>& samples, const std::vector<Expected>& expected,
                    const std::string& topic) {
    SCOPED_TRACE(topic);
    ASSERT_EQ(samples.size(), expected.size());
    std::vector<std::string> handles;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("operation " + std::to_string(i + 1));
        const auto& data = samples[i]["SampleData"];
        const auto& info = samples[i]["SampleMetaData"]["DDSSampleInfo"];
        EXPECT_EQ(data["id"], expected[i].id);
        EXPECT_EQ(data["name"], expected[i].name);
        EXPECT_EQ(info["instance_state"], expected[i].instanceState);
        EXPECT_EQ(info["valid_data"], expected[i].validData ? 1 : 0);
        handles.push_back(info["instance_handle"].get<std::string>());
    }
    // A dispose or unregister belongs to the instance of the alive sample before it.
    EXPECT_EQ(handles[1], handles[0]);
    EXPECT_EQ(handles[3], handles[2]);
    EXPECT_NE(handles[4], handles[0]);
    EXPECT_NE(handles[4], handles[2]);
}

std::string MaskedLines(const std::vector<nlohmann::ordered_json>& samples) {
    std::string lines;
    for (auto sample : samples) {
        MaskJson(sample);
        lines += sample.dump() + "\n";
    }
    return lines;
}

// Sequence numbers counted from the first sample's, as if the probes before it had not been written. A
// number the sample does not carry (a dispose or unregister sent as a key hash alone) stays unknown.
void RenumberFromTheFirst(std::vector<nlohmann::ordered_json>& samples) {
    if (samples.empty()) return;
    constexpr std::int64_t kUnknown = -4294967296LL;
    const auto first = samples.front()["SampleMetaData"]["DDSSampleInfo"];
    for (auto& sample : samples)
        for (auto& [key, value] : sample["SampleMetaData"]["DDSSampleInfo"].items())
            if (key.ends_with("sequence_number") && value.get<std::int64_t>() != kUnknown)
                value = value.get<std::int64_t>() - first[key].get<std::int64_t>() + 1;
}

// The instance handle the engine's reader files a key under: the key hash, as 32 hexadecimal digits.
std::string HandleOf(const mw::DynamicTypePtr& type, std::int32_t id, const std::string& name) {
    mw::DynamicData key(type);
    key.SetInt32("id", id);
    key.SetString("name", name);
    std::string text = "0x";
    char digits[3];
    for (const auto byte : mw::ComputeKeyHash(key)) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

const std::vector<Expected> kReadings = {{11, "eleven", mw::ALIVE_INSTANCE, true},
                                         {11, "eleven", mw::NOT_ALIVE_DISPOSED, false},
                                         {12, "twelve", mw::ALIVE_INSTANCE, true},
                                         {12, "twelve", mw::NOT_ALIVE_NO_WRITERS, false},
                                         {13, "thirteen", mw::NOT_ALIVE_DISPOSED, false}};
// Serialized keys of at most 16 bytes with their encapsulation header ("ab", "cd") and one longer.
const std::vector<Expected> kTags = {{11, "ab", mw::ALIVE_INSTANCE, true},
                                     {11, "ab", mw::NOT_ALIVE_DISPOSED, false},
                                     {12, "sevench", mw::ALIVE_INSTANCE, true},
                                     {12, "sevench", mw::NOT_ALIVE_NO_WRITERS, false},
                                     {13, "cd", mw::NOT_ALIVE_DISPOSED, false}};

// Cyclone DDS sends no key hash by default; configured to, it sends one with each sample and key.
TEST(InstanceLifecycle, CycloneWriterDisposesAndUnregistersWithKeysAndTheHandlesOfTheAliveSamples) {
    const struct {
        const char* name;
        const char* cycloneConfiguration;
        const char* expectedFile;
    } writers[] = {
        {"without key hash", nullptr, "lifecycle-cyclone.jsonl"},
        // Cyclone DDS 0.10 sends the key itself as the hash wherever it fits 16 bytes, where the XTypes
        // hash is a digest for a key that could be longer (Readings): the instance handles are the
        // engine's hashes of the keys whatever the writer sends, the same with and without its hash.
        {"with key hash", "<CycloneDDS><Domain><Internal><GenerateKeyhash>true</GenerateKeyhash></Internal></Domain></CycloneDDS>",
         "lifecycle-cyclone-keyhash.jsonl"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        RecordingListener listener;
        Velorin::Tessalink engine;
        engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 64, kFolder));
        engine.BindListener(&listener, kAllData);
        engine.Run();

        if (w.cycloneConfiguration) setenv("CYCLONEDDS_URI", w.cycloneConfiguration, 1);
        PeerProcess writer({"timeout", "40", VT_LIFECYCLE_PUB, "64"});
        unsetenv("CYCLONEDDS_URI");
        ASSERT_TRUE(writer.Started());
        ASSERT_TRUE(Eventually([&] { return listener.UserCount() >= 2 * kPerTopic; }, 30s)) << writer.Output() << LogText();
        EXPECT_EQ(writer.Wait(), 0) << writer.Output();
        std::this_thread::sleep_for(300ms);

        const auto readings = Delivered(listener, "Readings");
        const auto tags = Delivered(listener, "Tags");
        CheckLifecycle(readings, kReadings, "Readings");
        CheckLifecycle(tags, kTags, "Tags");
        mw::TypeRegistry registry;
        mw::LoadTypesFromFile(kFolder + "/1_types.xml", registry);
        ASSERT_EQ(readings.size(), kPerTopic);
        ASSERT_EQ(tags.size(), kPerTopic);
        EXPECT_EQ(readings[4]["SampleMetaData"]["DDSSampleInfo"]["instance_handle"],
                  HandleOf(registry.Find("Life::Reading"), 13, "thirteen"));
        EXPECT_EQ(tags[4]["SampleMetaData"]["DDSSampleInfo"]["instance_handle"], HandleOf(registry.Find("Life::Tag"), 13, "cd"));
        CompareWithFile(MaskedLines(readings) + MaskedLines(tags), kDataDir + "/expected/" + w.expectedFile);
    }
}

TEST(InstanceLifecycle, FastDdsWriterDisposesAndUnregistersWithKeysAndTheHandlesOfTheAliveSamples) {
    RecordingListener listener;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 65, kFolder));
    engine.BindListener(&listener, kAllData);
    engine.Run();

    Peer peer(65, kFolder + "/1_types.xml");
    const auto sample = [&](const std::string& typeName, std::int32_t id, const std::string& name) {
        mw::DynamicData d(peer.Type(typeName));
        d.SetInt32("id", id);
        d.SetString("name", name);
        return mw::test::Serialize(d);
    };
    const struct {
        std::string topic;
        std::string typeName;
        const std::vector<Expected>& steps;
    } topics[] = {{"Readings", "Life::Reading", kReadings}, {"Tags", "Life::Tag", kTags}};
    std::vector<std::shared_ptr<fastddspeer::DataWriter>> writers;
    // The engine's reader learns of a writer a moment after the writer matched it: a probe instance is
    // written until it arrives, so that none of the operations is written before.
    for (const auto& t : topics) {
        auto writer = peer.Writer(t.topic, t.typeName);
        ASSERT_TRUE(Eventually([&] { return writer->MatchedReaders() > 0; }, 15s));
        ASSERT_TRUE(Eventually([&] {
            writer->Write(sample(t.typeName, 99, "probe"));
            std::this_thread::sleep_for(20ms);
            return !listener.UserJsonOf(t.topic).empty();
        }, 15s)) << t.topic;
        writers.push_back(writer);
    }
    std::this_thread::sleep_for(200ms);
    listener.Clear();
    for (std::size_t i = 0; i < writers.size(); ++i) {
        const auto& steps = topics[i].steps;
        const auto& typeName = topics[i].typeName;
        writers[i]->Write(sample(typeName, steps[0].id, steps[0].name));
        writers[i]->Dispose(sample(typeName, steps[1].id, steps[1].name));
        writers[i]->Write(sample(typeName, steps[2].id, steps[2].name));
        writers[i]->Unregister(sample(typeName, steps[3].id, steps[3].name));
        writers[i]->Dispose(sample(typeName, steps[4].id, steps[4].name));
    }
    ASSERT_TRUE(Eventually([&] { return listener.UserCount() >= 2 * kPerTopic; }, 30s)) << LogText();
    std::this_thread::sleep_for(300ms);

    auto readings = Delivered(listener, "Readings");
    auto tags = Delivered(listener, "Tags");
    // This writer disposes what it unregisters (the default of its QoS).
    auto readingsExpected = kReadings;
    auto tagsExpected = kTags;
    readingsExpected[3].instanceState = tagsExpected[3].instanceState = mw::NOT_ALIVE_DISPOSED;
    // The key hash of an instance the writer never wrote is all a Fast DDS writer sends of its key: where
    // the hash is a digest (Readings), the key members keep their defaults.
    readingsExpected[4].id = 0;
    readingsExpected[4].name = "";
    CheckLifecycle(readings, readingsExpected, "Readings");
    CheckLifecycle(tags, tagsExpected, "Tags");
    ASSERT_EQ(readings.size(), kPerTopic);
    ASSERT_EQ(tags.size(), kPerTopic);
    EXPECT_EQ(readings[4]["SampleMetaData"]["DDSSampleInfo"]["instance_handle"],
              HandleOf(peer.Type("Life::Reading"), 13, "thirteen"));
    EXPECT_EQ(tags[4]["SampleMetaData"]["DDSSampleInfo"]["instance_handle"], HandleOf(peer.Type("Life::Tag"), 13, "cd"));
    RenumberFromTheFirst(readings);
    RenumberFromTheFirst(tags);
    CompareWithFile(MaskedLines(readings) + MaskedLines(tags), kDataDir + "/expected/lifecycle-fastdds.jsonl");
}

// A writer whose samples and keys do not fit the reader's type (a name of 7 characters where the
// reader's key holds 3) costs only what cannot be read: it is reported, and every other sample and
// notification of both topics is delivered.
TEST(InstanceLifecycle, KeysTheReaderCannotReadAreReportedAndTheRestIsDelivered) {
    RecordingListener listener;
    Velorin::Tessalink engine;
    auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 66, kFolder);
    configuration.ddsConfigurationFilesPath = {kDataDir + "/lifecycle-narrow/1_types.xml", kFolder + "/2_participant.xml"};
    engine.Init(configuration);
    engine.BindListener(&listener, kAllData);
    engine.Run();

    PeerProcess writer({"timeout", "40", VT_LIFECYCLE_PUB, "66"});
    ASSERT_TRUE(writer.Started());
    const auto readable = [&] { return Delivered(listener, "Readings").size() >= kPerTopic && Delivered(listener, "Tags").size() >= 3; };
    ASSERT_TRUE(Eventually(readable, 30s)) << writer.Output() << LogText();
    EXPECT_EQ(writer.Wait(), 0) << writer.Output();
    std::this_thread::sleep_for(300ms);

    CheckLifecycle(Delivered(listener, "Readings"), kReadings, "Readings");
    std::map<std::int64_t, nlohmann::ordered_json> tags;
    for (const auto& sample : Delivered(listener, "Tags"))
        tags[sample["SampleMetaData"]["DDSSampleInfo"]["publication_sequence_number"].get<std::int64_t>()] = sample;
    for (const std::int64_t sequence : {1, 2, 5}) {
        SCOPED_TRACE(sequence);
        ASSERT_EQ(tags.count(sequence), 1u);
        const auto& expected = kTags[static_cast<std::size_t>(sequence - 1)];
        EXPECT_EQ(tags[sequence]["SampleData"]["id"], expected.id);
        EXPECT_EQ(tags[sequence]["SampleData"]["name"], expected.name);
        EXPECT_EQ(tags[sequence]["SampleMetaData"]["DDSSampleInfo"]["instance_state"], expected.instanceState);
    }
    EXPECT_EQ(tags[2]["SampleMetaData"]["DDSSampleInfo"]["instance_handle"], tags[1]["SampleMetaData"]["DDSSampleInfo"]["instance_handle"]);
    // Instance 12's sample cannot be read, and its key neither.
    EXPECT_EQ(tags.count(3), 0u);
    EXPECT_THAT(LogText(), testing::HasSubstr("The key of a sample of type Life::Tag cannot be read ("));
    EXPECT_THAT(LogText(), testing::HasSubstr("DynamicDataDissector Error On reader = TagReader - SampleSeq# = 3"));
}

}  // namespace
}  // namespace activetest
