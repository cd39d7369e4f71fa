// Recordings whose user samples travel in DATA_BATCH sub-messages, dissected in RECORD_DISSECTION:
// every sample comes out with its writer, its own sequence number and the values and metadata the
// same sample has when it travels as a DATA.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/support/LogFiles.h"
#include "passive/support/BatchRecording.h"
#include "passive/support/RecordDissection.h"

namespace {

using testrecord::json;

std::map<std::pair<std::string, std::int64_t>, json> ByWriterAndSequence(const std::vector<json>& samples) {
    std::map<std::pair<std::string, std::int64_t>, json> keyed;
    for (const auto& s : samples) EXPECT_TRUE(keyed.emplace(testrecord::WriterAndSequence(s), s).second);
    return keyed;
}

TEST(BatchRecordDissection, BatchedSamplesMatchTheSameSamplesSentAsData) {
    const auto folder = testlog::MakeTempFolder();
    for (const std::string name : {"fastdds-basic", "cyclone-rich", "ddsperf-keyedseq"}) {
        SCOPED_TRACE(name);
        const auto batched = testrtps::WithDataBatches(name + ".pcap", 3);
        const auto file = folder / (name + "-batched.pcap");
        testpcap::WriteFrames(file, batched.frames);

        const auto asData = ByWriterAndSequence(
            testrecord::DissectUserSamples(testpcap::Fixture(name + ".pcap").string(), 1));
        const auto asBatches = ByWriterAndSequence(testrecord::DissectUserSamples(file.string(), 2));
        ASSERT_EQ(asData.size(), batched.samples);
        ASSERT_EQ(asBatches.size(), asData.size());
        for (const auto& [id, sample] : asData) {
            SCOPED_TRACE(id.first + " #" + std::to_string(id.second));
            const auto it = asBatches.find(id);
            ASSERT_NE(it, asBatches.end());
            const json& batchSample = it->second;
            EXPECT_EQ(batchSample["SampleData"], sample["SampleData"]);
            EXPECT_EQ(batchSample["SampleMetaData"]["CommonMetaData"], sample["SampleMetaData"]["CommonMetaData"]);
            // The source time is the batch's INFO_TS for all its samples, so it is not compared.
            for (const char* field : {"publication_sequence_number", "source_guid", "publication_handle",
                                      "valid_data"}) {
                EXPECT_EQ(batchSample["SampleMetaData"]["DDSSampleInfo"][field],
                          sample["SampleMetaData"]["DDSSampleInfo"][field])
                    << field;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
