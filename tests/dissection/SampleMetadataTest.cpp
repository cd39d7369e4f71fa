// The sample records and the metadata written under "SampleMetaData".

#include <gtest/gtest.h>

#include "DissectionTestSupport.h"
#include "dissection/SampleMetadataDissector.h"

namespace {

// The single-member type S that the fixture and the last test both build their processors from.
constexpr const char* kXml = R"(<types><struct name="S"><member name="x" type="int32"/></struct></types>)";

// Members are initialized in declaration order: config, then processor, then sample. The
// constructor depends on that order, because the processor is built from config and the sample
// from both.
struct MetadataFixture {
    // With no message the sample has no captured packet, so no PassiveMetaData group is written.
    // The domain defaults to 7, which appears as domain_id in CommonMetaData; passing std::nullopt
    // leaves domain_id out.
    explicit MetadataFixture(const Formats& f = {}, std::shared_ptr<RTPSUserDataMessage> message = nullptr,
                             std::optional<std::int32_t> domain = 7)
        : config(MakeConfiguration(f)), processor(MakeProcessor(TypeFromXml(kXml, "S"), config)),
          sample(MakeSample(*processor, config, std::move(message), domain)) {}
    // Returns a reference into the sample's own record, so what a test writes here is what
    // FeedOutputter reads later.
    mw::SampleInfo& Info() { return *sample->sampleMetadata->sampleInfo.info; }
    // Uses at(), so a missing SampleMetaData or group throws instead of creating an empty entry.
    Json Group(const char* name) { return sample->outputter.Document().at("SampleMetaData").at(name); }
    // Reads the flat output, keyed by the dotted path and holding the formatted text of each
    // field.
    const std::string& Map(const std::string& key) { return sample->outputter.mapOutput.at(key); }

    std::shared_ptr<InternalEngineConfiguration> config;
    std::shared_ptr<TypeProcessor> processor;
    std::shared_ptr<DDSSample> sample;
};

// Builds a message with every header filled: packet, IP, UDP, RTPS and user-data. The expected
// values in the capture tests are derived from these numbers.
std::shared_ptr<RTPSUserDataMessage> CapturedMessage() {
    auto m = std::make_shared<RTPSUserDataMessage>();
    m->packetHeader = std::make_shared<PacketHeader>();
    m->packetHeader->ts_sec = 1700000000;
    // 250 microseconds in the packet header become 250000 nanoseconds of reception time.
    m->packetHeader->ts_usec = 250;
    auto ip = std::make_shared<IPHeader>();
    ip->version = 4;
    ip->header_length = 20;
    ip->total_len = 120;
    ip->dont_fragment_flag = 1;
    ip->ttl = 64;
    ip->src_ip = "127.0.0.1";
    ip->dst_ip = "127.0.0.2";
    m->ipHeader = ip;
    auto udp = std::make_shared<UDPHeader>();
    udp->src_port = 7410;
    udp->dst_port = 7411;
    udp->length = 100;
    // 0xabcd is 43981, the crc value the UDP group dump expects.
    udp->crc = 0xabcd;
    m->udpHeader = udp;
    auto rtps = std::make_shared<RTPSMessageHeader>();
    // GUID prefix bytes 1 to 12, which become the first 12 bytes of the source GUID.
    for (std::size_t i = 0; i < 12; ++i) rtps->guidPrefix[i] = static_cast<std::uint8_t>(i + 1);
    rtps->hasTimestamp = true;
    // Nanoseconds since epoch: 1700000000 seconds plus 500000000 ns, which the test reads back as
    // those two parts of source_timestamp.
    rtps->timestamp = 1700000000ll * 1000000000ll + 500000000ll;
    m->rtpsHeader = rtps;
    m->header = std::make_shared<RTPSUserDataMessageHeader>();
    // Its four bytes 00 00 01 02 fill GUID bytes 12 to 15, giving the GUID tail 00000102.
    m->header->writerId = 0x00000102u;
    // High 1 and low 5 combine to 1 * 2^32 + 5 = 4294967301.
    m->header->sequenceNumberHigh = 1;
    m->header->sequenceNumberLow = 5;
    return m;
}

// Fixes the key order of the DDSSampleInfo group: 24 names, in the order they are written.
TEST(SampleMetadata, SampleInfoFieldsInOrder) {
    MetadataFixture f;
    // 10 s and 500000999 ns give 10 * 1000000 + 500000 = 10500000 µs; the last 999 ns are
    // truncated.
    f.Info().source_timestamp = {10, 500000999};
    f.Info().reception_timestamp = {11, 0};
    // {1, 5} becomes 1 * 2^32 + 5 = 4294967301, both in the JSON and in the record's
    // publicationSequenceNumber.
    f.Info().publication_sequence_number = {1, 5};
    f.Info().valid_data = true;
    for (std::size_t i = 0; i < 16; ++i) f.Info().source_guid[i] = static_cast<std::uint8_t>(i + 1);
    SampleMetadataDissector::FeedOutputter(f.sample, f.config);
    std::vector<std::string> names;
    const Json group = f.Group("DDSSampleInfo");
    for (const auto& [name, value] : group.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "sample_state", "view_state", "instance_state", "source_timestamp_microsec",
                         "source_timestamp_iso", "reception_timestamp_microsec", "reception_timestamp_iso",
                         "publication_sequence_number", "reception_sequence_number", "instance_handle",
                         "publication_handle", "disposed_generation_count", "no_writers_generation_count",
                         "sample_rank", "generation_rank", "absolute_generation_rank", "valid_data",
                         "publicationVirtualGuid", "publication_virtual_sequence_number",
                         "original_publication_virtual_guid", "original_publication_virtual_sequence_number",
                         "source_guid", "related_source_guid", "related_subscription_guid"}));
    const Json& info = f.Group("DDSSampleInfo");
    // The test never sets sample_state, yet it expects 2. Under the default format the JSON holds
    // only the number, while the map text pairs the value with its name.
    EXPECT_EQ(info["sample_state"], 2);
    EXPECT_EQ(f.Map("SampleMetaData.DDSSampleInfo.sample_state"), "(2) - NOT_READ_SAMPLE");
    EXPECT_EQ(f.Map("SampleMetaData.DDSSampleInfo.view_state"), "(1) - NEW_INSTANCE");
    EXPECT_EQ(info["source_timestamp_microsec"], 10500000u);
    EXPECT_EQ(info["publication_sequence_number"], 4294967301);
    EXPECT_EQ(info["valid_data"], 1);
    EXPECT_EQ(f.Map("SampleMetaData.DDSSampleInfo.valid_data"), "1");
    EXPECT_EQ(info["source_guid"], "0x0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(f.sample->sampleMetadata->sampleInfo.publicationSequenceNumber, 4294967301);
    EXPECT_EQ(f.sample->sampleMetadata->sampleInfo.receptionTimestampMicrosec, 11000000u);
    // Topic name and domain 7 come from the fixture defaults.
    EXPECT_EQ(f.Group("CommonMetaData").dump(), R"({"topic_name":"Topic","domain_id":7})");
    EXPECT_FALSE(f.sample->outputter.Document().at("SampleMetaData").contains("PassiveMetaData"));
}

// VALUE_AND_NAME moves the "(n) - NAME" text into the JSON too, and STRING writes booleans as
// words.
TEST(SampleMetadata, FormatsInvalidTimesAndMissingDomain) {
    Formats formats;
    formats.enums = Velorin::EnumFormat::VALUE_AND_NAME;
    formats.boolean = Velorin::BooleanFormat::STRING;
    MetadataFixture f(formats, nullptr, std::nullopt);
    // 9 has no enumerator name, so the test expects an empty string in its place.
    f.Info().sample_state = 9;
    // The source time is left unset, and the test expects the reception time to appear in its
    // place. 3 s and 999 ns become "3000000"; the 999 ns are truncated.
    f.Info().reception_timestamp = {3, 999};
    f.Info().valid_data = true;
    SampleMetadataDissector::FeedOutputter(f.sample, f.config);
    const Json& info = f.Group("DDSSampleInfo");
    EXPECT_EQ(info["sample_state"], "");
    EXPECT_EQ(info["view_state"], "(1) - NEW_INSTANCE");
    EXPECT_EQ(info["source_timestamp_microsec"], "3000000");
    EXPECT_EQ(info["source_timestamp_iso"], info["reception_timestamp_iso"]);
    EXPECT_EQ(f.Map("SampleMetaData.DDSSampleInfo.valid_data"), "TRUE");
    // With std::nullopt as the domain, domain_id is absent from both the JSON and the map.
    EXPECT_EQ(f.Group("CommonMetaData").dump(), R"({"topic_name":"Topic"})");
    EXPECT_EQ(f.sample->outputter.mapOutput.count("SampleMetaData.CommonMetaData.domain_id"), 0u);
}

// Seconds at the int64 maximum cannot be converted to microseconds. FeedOutputter is expected to
// throw a runtime_error whose message starts with its own prefix; rfind with position 0 checks for
// that prefix.
TEST(SampleMetadata, TimeTooLargeForMicrosecondsFails) {
    MetadataFixture f;
    f.Info().source_timestamp = {std::numeric_limits<std::int64_t>::max(), 0};
    try {
        SampleMetadataDissector::FeedOutputter(f.sample, f.config);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error in SampleMetadataDissector::FeedOutputter: ", 0), 0u);
    }
    // After the failure no SampleMetaData group may remain in the document.
    EXPECT_FALSE(f.sample->outputter.Document().contains("SampleMetaData"));
}

TEST(SampleMetadata, CapturedSamplesCarryPacketHeadersAndRtpsIdentity) {
    auto message = CapturedMessage();
    MetadataFixture f({}, message);
    // Copies the message's timestamps, writer identity and sequence number into the sample's
    // record before any output is produced.
    FillSampleInfoFromRTPSMessage(*f.sample->sampleMetadata, message);
    const mw::SampleInfo& info = f.Info();
    EXPECT_EQ(info.source_timestamp.seconds, 1700000000);
    EXPECT_EQ(info.source_timestamp.nanoseconds, 500000000u);
    EXPECT_EQ(info.reception_timestamp.nanoseconds, 250000u);
    // GUID bytes 12 to 15 carry writerId 0x00000102 most significant byte first.
    EXPECT_EQ(info.source_guid[12], 0x00);
    EXPECT_EQ(info.source_guid[14], 0x01);
    EXPECT_EQ(info.source_guid[15], 0x02);
    // The publication handle is the source GUID itself, marked valid.
    EXPECT_EQ(info.publication_handle.value, info.source_guid);
    EXPECT_TRUE(info.publication_handle.valid);
    EXPECT_EQ(info.publication_virtual_sequence_number.Value(), 4294967301);
    EXPECT_TRUE(info.valid_data);

    SampleMetadataDissector::FeedOutputter(f.sample, f.config);
    const Json& passive = f.Group("PassiveMetaData");
    EXPECT_EQ(passive.at("IPHeader")["header_length"], 20);
    EXPECT_EQ(passive.at("IPHeader")["total_len"], 120);
    EXPECT_EQ(passive.at("IPHeader")["dont_fragment_flag"], 1);
    // more_fragments_flag is never set in CapturedMessage, so it stays 0.
    EXPECT_EQ(passive.at("IPHeader")["more_fragments_flag"], 0);
    EXPECT_EQ(passive.at("UDPHeader").dump(), R"({"src_port":7410,"dst_port":7411,"length":100,"crc":43981})");
    EXPECT_EQ(f.Map("SampleMetaData.PassiveMetaData.IPHeader.src_ip"), "127.0.0.1");
    // Twelve prefix bytes 01 to 0c followed by the writerId bytes 00000102.
    EXPECT_EQ(f.Map("SampleMetaData.DDSSampleInfo.publicationVirtualGuid"), "0x0102030405060708090a0b0c00000102");
    // A capture has no reader numbering what it receives: the sequence number stays unknown (high -1, low 0).
    EXPECT_EQ(f.Group("DDSSampleInfo")["reception_sequence_number"], -4294967296LL);
    // No instance key is taken from the message, so the handle stays all zeros.
    EXPECT_EQ(f.Map("SampleMetaData.DDSSampleInfo.instance_handle"), "0x00000000000000000000000000000000");
}

// Without an RTPS timestamp the source time is not overwritten, and the test expects the record's
// initial negative seconds to remain.
TEST(SampleMetadata, NoTimestampInTheMessageKeepsTheFreshRecord) {
    auto message = CapturedMessage();
    message->rtpsHeader->hasTimestamp = false;
    MetadataFixture f({}, message);
    FillSampleInfoFromRTPSMessage(*f.sample->sampleMetadata, message);
    EXPECT_LT(f.Info().source_timestamp.seconds, 0);
}

// With JSON output off, each group is null in the document, but the flat map is still filled.
TEST(SampleMetadata, WithJsonOffEveryGroupIsNull) {
    Formats formats;
    formats.json = false;
    MetadataFixture f(formats, CapturedMessage());
    SampleMetadataDissector::FeedOutputter(f.sample, f.config);
    EXPECT_EQ(f.sample->outputter.Document().dump(),
              R"({"SampleMetaData":{"DDSSampleInfo":null,"CommonMetaData":null,"PassiveMetaData":{"IPHeader":null,"UDPHeader":null}}})");
    // 24 sample-info fields (the names listed in the first test), 2 common fields, 4 UDP fields
    // and 12 IP fields: 42 map entries in all.
    EXPECT_EQ(f.sample->outputter.mapOutput.size(), 24u + 2 + 12 + 4);
}

// A DataProcessor with no-op Operation and Terminate, so that one can be constructed directly.
class Producer : public DataProcessor {
public:
    using DataProcessor::DataProcessor;
    void Operation() override {}
    void Terminate() override {}
};

// A DissectedSample with EngineSide fixed at 0, so that one can be constructed directly.
class Sample : public DissectedSample {
public:
    using DissectedSample::DissectedSample;
    std::int32_t EngineSide() const override { return 0; }
};

// After the producer is destroyed, the dissected sample still answers with the producer's type
// name and size and still holds the dissected values.
TEST(DissectedSample, OutlivesItsProducer) {
    auto config = MakeConfiguration();
    auto producer = std::make_shared<Producer>("S", TypeFromXml(kXml, "S"), nullptr, config, nullptr);
    auto sample = MakeSample(*producer, config);
    mw::DynamicData value(producer->dynamicType);
    value.SetInt32("x", 3);
    // Writes x = 3 into the sample's map under "SampleData.x" before the producer goes away.
    DynamicDataDissector::DissectDynamicData(value, sample, config);
    auto dissected = std::make_shared<Sample>(sample, producer.get(), DissectedSample::kUserData);
    // A weak pointer, so the test itself does not keep the column list alive; it must still be
    // owned elsewhere after the reset.
    const std::weak_ptr<const ColumnList> columns = producer->columns;
    // Copied before the reset, so it can be compared with the size the sample reports afterwards.
    const std::int32_t size = producer->totalSize;
    producer.reset();
    EXPECT_EQ(dissected->TypeName(), "S");
    EXPECT_EQ(dissected->BufferMaxSize(), size);
    EXPECT_FALSE(columns.expired());
    EXPECT_EQ(dissected->ddsSample->outputter.mapOutput.at("SampleData.x"), "3");
}

}  // namespace
