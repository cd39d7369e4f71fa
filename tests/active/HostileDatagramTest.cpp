// ACTIVE_STATIC_MONITORING with a reliable and a best-effort reader of a keyed type, sent crafted RTPS
// datagrams from a plain UDP socket, to the participants' user and discovery ports: malformed
// submessages, fragments of no payload, key-only fragments among a real writer's data fragments, claims
// of huge samples, odd keys. After each case the process lives and the real writer's next sample is
// delivered to both readers. Samples in crafted fragments (fragments whose bookkeeping in Fast DDS would
// lie past the sample, fragments of one sample claiming two geometries) are delivered with the bytes
// sent or not at all.

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>

#include "ActiveTestSupport.h"
#include "HostileCraft.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/hostile";

using namespace hostile;

constexpr std::uint8_t kQ = 0x02;      // inline QoS
constexpr std::uint8_t kFragK = 0x04;  // DATA_FRAG: key
constexpr std::uint8_t kFragN = 0x08;  // DATA_FRAG: non-standard payload
constexpr std::uint32_t kOverOneMiB = (1u << 20) + 4096;

Bytes Sentinel() { return {0x01, 0, 0, 0}; }
Bytes DisposedSentinel() { return {0x71, 0, 4, 0, 0, 0, 0, 1, 0x01, 0, 0, 0}; }

// The first of a sample's fragments of 1024 bytes, as data.
Bytes FirstDataFragment(const Craft& c, std::uint32_t sn, std::uint32_t sampleSize) {
    Bytes payload{0, 1, 0, 0};
    payload.resize(1024, 0x5A);
    return c.Message({c.Frag(0, sn, 1, 1, 1024, sampleSize, {}, payload)});
}

// Datagrams of one case for a writer's GUID (or a stranger's) and a sequence number of its own.
struct Case {
    std::string name;
    bool asWriter;  // the real writer's GUID, else a prefix nobody announced
    std::function<std::vector<Bytes>(const Craft&, std::uint32_t sn)> datagrams;
};

Bytes Key(std::size_t size, std::uint8_t representation) {
    Bytes b{0, representation, 0, 0};
    b.resize(size, 0x4B);
    return b;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // A DATA_FRAG with inline QoS and no payload byte (60 to 68 bytes).
        {"E|Q, no payload, status info", false,
         [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.Message({c.Frag(kQ, sn, 1, 1, 1024, 2048, DisposedSentinel(), {})})}; }},
        {"E|Q, no payload, sentinel alone", false,
         [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.Message({c.Frag(kQ, sn, 1, 1, 1024, 100, Sentinel(), {})})}; }},
        {"E|Q, no payload, 64 MiB", false,
         [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.Message({c.Frag(kQ, sn, 1, 1, 1024, 64u << 20, Sentinel(), {})})}; }},
        {"E|Q, no payload, from the writer", true,
         [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.Message({c.Frag(kQ, sn, 1, 1, 1024, 2048, DisposedSentinel(), {})})}; }},
        {"E|Q|K over 1 MiB, no payload", false,
         [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.Message({c.Frag(kQ | kFragK, sn, 1, 1, 1024, kOverOneMiB, Sentinel(), {})})}; }},
        {"E|Q|K over 1 MiB, no payload, from the writer", true,
         [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.Message({c.Frag(kQ | kFragK, sn, 1, 1, 1024, kOverOneMiB, Sentinel(), {})})}; }},
        // Data fragment 1 of 2 of the writer's sequence number, then a key-only fragment 2 of it.
        {"then K|N fragment 2 with payload", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{FirstDataFragment(c, sn, 2048), c.Message({c.Frag(kFragK | kFragN, sn, 2, 1, 1024, 2048, {}, Bytes(1024, 1))})};
         }},
        {"then K|N fragment 2 without payload", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{FirstDataFragment(c, sn, 2048), c.Message({c.Frag(kFragK | kFragN, sn, 2, 1, 1024, 2048, {}, {})})};
         }},
        {"then K fragment 2 with a parameter of odd length", true,
         [](const Craft& c, std::uint32_t sn) {
             const Bytes odd{0x71, 0, 3, 0, 0, 0, 1, 0, 0x01, 0, 0, 0};
             return std::vector<Bytes>{FirstDataFragment(c, sn, 2048), c.Message({c.Frag(kQ | kFragK, sn, 2, 1, 1024, 2048, odd, Key(1024, 1))})};
         }},
        {"then K fragment 2 of sample size 0", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{FirstDataFragment(c, sn, 2048), c.Message({c.Frag(kFragK, sn, 2, 1, 1024, 0, {}, Key(1024, 1))})};
         }},
        {"then K fragment 2 with octetsToInlineQos 16", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{FirstDataFragment(c, sn, 2048), c.Message({c.Frag(kFragK, sn, 2, 1, 1024, 2048, {}, Key(1024, 1), 16)})};
         }},
        {"then an over-long K|N fragment last", true,
         [](const Craft& c, std::uint32_t sn) {
             const std::uint32_t last = (kOverOneMiB + 1023) / 1024;
             return std::vector<Bytes>{FirstDataFragment(c, sn, kOverOneMiB),
                                c.Message({c.Frag(kFragK | kFragN, sn, last, 1, 1024, kOverOneMiB, {}, Bytes(1024, 1))})};
         }},
        {"data fragment 1 over 1 MiB, then an empty key-only last fragment", true,
         [](const Craft& c, std::uint32_t sn) {
             const std::uint32_t last = (kOverOneMiB + 1023) / 1024;
             return std::vector<Bytes>{FirstDataFragment(c, sn, kOverOneMiB), c.Message({c.Frag(kQ | kFragK, sn, last, 1, 1024, kOverOneMiB, DisposedSentinel(), {})})};
         }},
        {"over-long key-only first fragment, no payload", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{c.Message({c.Frag(kQ | kFragK, sn, 1, 1, 1024, kOverOneMiB, DisposedSentinel(), {})})};
         }},
        // What Fast DDS and the layers below already survived.
        {"claim of 4 GB", true, [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{FirstDataFragment(c, sn, 0xFFFFFFF0u)}; }},
        {"claim of 64 MiB", true, [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{FirstDataFragment(c, sn, 64u << 20)}; }},
        {"fragment number 0, past the end, count 65535, size 0, size over the sample", false,
         [](const Craft& c, std::uint32_t sn) {
             const Bytes p(1024, 3);
             return std::vector<Bytes>{c.Message({c.Frag(0, sn, 0, 1, 1024, 2048, {}, p)}), c.Message({c.Frag(0, sn + 1, 3, 1, 1024, 2048, {}, p)}),
                                c.Message({c.Frag(0, sn + 2, 1, 65535, 1024, 2048, {}, p)}), c.Message({c.Frag(0, sn + 3, 1, 1, 0, 2048, {}, p)}),
                                c.Message({c.Frag(0, sn + 4, 1, 1, 4096, 1000, {}, p)})};
         }},
        {"key-only DATA of 0 and 4 bytes", false,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{c.Message({c.Data(0x08, sn, {}, {})}), c.Message({c.Data(0x08, sn + 1, {}, Key(4, 1))})};
         }},
        {"over-long keys of any representation id", true,
         [](const Craft& c, std::uint32_t sn) {
             std::vector<Bytes> out;
             for (std::uint8_t id : {0x00, 0x01, 0x07, 0x0B, 0xFF})
                 out.push_back(c.Message({c.Frag(kFragK, sn + id, 1, 1, 1024, kOverOneMiB, {}, Key(1024, id))}));
             return out;
         }},
        {"data whose payload starts with 0x80", false,
         [](const Craft& c, std::uint32_t sn) {
             Bytes payload{0x80, 0x01, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0};
             return std::vector<Bytes>{c.Message({c.Data(0x04, sn, {}, payload)})};
         }},
    };
    return cases;
}

bool Seen(const RecordingListener& listener, const std::string& topic, std::int32_t id) {
    for (const auto& sample : listener.UserJsonOf(topic))
        if (sample["SampleData"]["id"] == id) return true;
    return false;
}

// Fragments of one sample of `size` bytes (NoteOfSize): the sample's bytes of fragments [first, first +
// count) of `fragmentSize`, the last one as short as the sample leaves it.
Bytes Fragments(const Craft& c, std::uint32_t sn, const Bytes& sample, std::uint16_t fragmentSize, std::uint32_t first,
                std::uint16_t count = 1) {
    const std::size_t from = std::size_t{first - 1} * fragmentSize;
    const std::size_t to = std::min(sample.size(), from + std::size_t{count} * fragmentSize);
    const Bytes payload(sample.begin() + static_cast<std::ptrdiff_t>(from), sample.begin() + static_cast<std::ptrdiff_t>(to));
    return c.Message({c.Frag(0, sn, first, count, fragmentSize, static_cast<std::uint32_t>(sample.size()), {}, payload)});
}

// A sample in crafted fragments, some of them hostile: a reader delivers it with the bytes sent, or not
// at all; a best-effort reader, to which the whole sample came too, delivers it.
struct FragmentCase {
    std::string test;  // the test's name
    std::uint32_t size;
    std::function<std::vector<Bytes>(const Craft&, std::uint32_t sn, const Bytes& sample)> datagrams;
};

void PrintTo(const FragmentCase& c, std::ostream* out) { *out << c.test; }

// Every fragment of `sample` in fragments of `fragmentSize`, one per datagram.
std::vector<Bytes> AllFragments(const Craft& c, std::uint32_t sn, const Bytes& sample, std::uint16_t fragmentSize) {
    std::vector<Bytes> out;
    for (std::uint32_t first = 1; std::size_t{first - 1} * fragmentSize < sample.size(); ++first)
        out.push_back(Fragments(c, sn, sample, fragmentSize, first));
    return out;
}

const std::vector<FragmentCase>& FragmentCases() {
    // Fragment 4 of a sample of 32 bytes in fragments of 8, for a sequence number whose first three
    // fragments were of 1024 bytes of a sample of 4096.
    const auto otherGeometry = [](const Craft& c, std::uint32_t sn, const Bytes& sample, bool behindMalformedData) {
        std::vector<Bytes> out;
        for (std::uint32_t first = 1; first <= 3; ++first) out.push_back(Fragments(c, sn, sample, 1024, first));
        const Bytes foreign = c.Frag(0, sn, 4, 1, 8, 32, {}, Bytes(8, 'Z'));
        out.push_back(behindMalformedData ? c.Message({c.Data(0x0C, sn + 1, {}, Bytes(8, 0)), foreign}) : c.Message({foreign}));
        out.push_back(Fragments(c, sn, sample, 1024, 4));
        return out;
    };
    static const std::vector<FragmentCase> cases = {
        // Fast DDS 2.9.1 keeps the index of a missing fragment at the fragment's offset rounded up to 4:
        // past the end of a sample whose last fragment is shorter than that (the whole sample in the
        // first fragment here).
        {"LastOf3BytesAfterOneOf4089", 4092,
         [](const Craft& c, std::uint32_t sn, const Bytes& sample) {
             return std::vector<Bytes>{c.Message({c.Frag(0, sn, 1, 1, 4089, 4092, {}, sample)}), Fragments(c, sn, sample, 4089, 2)};
         }},
        {"Of1024TheLastOf1Byte", 4097,
         [](const Craft& c, std::uint32_t sn, const Bytes& sample) { return AllFragments(c, sn, sample, 1024); }},
        {"Of1024TheLastOf2Bytes", 4098,
         [](const Craft& c, std::uint32_t sn, const Bytes& sample) { return AllFragments(c, sn, sample, 1024); }},
        {"Of1024TheLastOf3Bytes", 4099,
         [](const Craft& c, std::uint32_t sn, const Bytes& sample) { return AllFragments(c, sn, sample, 1024); }},
        // Fragment 4 of another sample size and fragment size.
        {"Fragment4OfAnotherGeometryBehindAMalformedData", 4096,
         [otherGeometry](const Craft& c, std::uint32_t sn, const Bytes& sample) { return otherGeometry(c, sn, sample, true); }},
        {"Fragment4OfAnotherGeometryAlone", 4096,
         [otherGeometry](const Craft& c, std::uint32_t sn, const Bytes& sample) { return otherGeometry(c, sn, sample, false); }},
    };
    return cases;
}

const std::vector<std::string> kTopics{"Reliable", "BestEffort"};

// The engine with its two readers, and an in-process peer that writes to both.
struct Monitored {
    explicit Monitored(std::int32_t domainId) : domain(domainId) {
        engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, kFolder));
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        peer = std::make_unique<Peer>(domain, kFolder + "/1_types.xml");
    }

    // A new writer of `topic`, matched and heard.
    std::shared_ptr<fastddspeer::DataWriter> Writer(const std::string& topic, std::int32_t id) {
        auto writer = peer->Writer(topic, "Hst::Note");
        EXPECT_TRUE(Eventually([&] { return writer->MatchedReaders() > 0; })) << topic;
        EXPECT_TRUE(Eventually([&] {
            writer->Write(Note(id));
            std::this_thread::sleep_for(20ms);
            return Seen(listener, topic, id);
        })) << topic;
        return writer;
    }

    std::int32_t domain;
    RecordingListener listener;
    Velorin::Tessalink engine;
    std::unique_ptr<Peer> peer;
};

TEST(HostileDatagrams, NoneEndsTheEngineAndTheWritersNextSampleIsDelivered) {
    Monitored m(84);
    std::map<std::string, std::shared_ptr<fastddspeer::DataWriter>> writers;
    for (const auto& topic : kTopics) writers[topic] = m.Writer(topic, 1);
    std::int32_t id = 2;
    std::uint32_t sn = 1000;
    for (const auto& c : Cases()) {
        // Named before it is sent: a case that ends the process leaves no other trace.
        std::fprintf(stderr, "case: %s\n", c.name.c_str());
        for (const auto& topic : kTopics) {
            Craft craft{writers[topic]->WriterGuid()};
            if (!c.asWriter) std::fill_n(craft.writer.begin(), 12, std::uint8_t{0x77});
            for (const auto& datagram : c.datagrams(craft, sn)) SendToDomain(m.domain, datagram);
            sn += 300;
        }
        for (const auto& topic : kTopics) writers[topic]->Write(Note(id));
        for (const auto& topic : kTopics)
            EXPECT_TRUE(Eventually([&] { return Seen(m.listener, topic, id); }, 10s)) << c.name << ", " << topic;
        ++id;
    }
    EXPECT_THAT(LogText(), testing::HasSubstr("dropped before the middleware read it"));
    m.engine.Shutdown();
}

class HostileFragments : public testing::TestWithParam<FragmentCase> {};

TEST_P(HostileFragments, TheSampleIsDeliveredWithTheBytesSentOrNotAtAll) {
    const FragmentCase& c = GetParam();
    Monitored m(85);
    constexpr std::int32_t id = 5000;
    const Bytes sample = NoteOfSize(id, c.size);
    const std::string text(c.size - 13, 'A');
    std::vector<std::shared_ptr<fastddspeer::DataWriter>> writers;
    for (const auto& topic : kTopics) {
        writers.push_back(m.Writer(topic, 1));
        for (const auto& datagram : c.datagrams(Craft{writers.back()->WriterGuid()}, 1000, sample)) SendToDomain(m.domain, datagram);
    }
    EXPECT_TRUE(Eventually([&] { return Seen(m.listener, "BestEffort", id); }, 10s));
    for (const auto& topic : kTopics) {
        for (const auto& delivered : m.listener.UserJsonOf(topic)) {
            if (delivered["SampleData"]["id"] != id) continue;
            EXPECT_EQ(delivered["SampleData"]["text"], text) << topic;
        }
    }
    m.engine.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFragments, testing::ValuesIn(FragmentCases()),
                         [](const testing::TestParamInfo<FragmentCase>& param) { return param.param.test; });

}  // namespace
}  // namespace activetest
