// ACTIVE_STATIC_MONITORING with a reliable and a best-effort reader of a keyed type, sent crafted RTPS
// datagrams from a plain UDP socket, to the participants' user and discovery ports: malformed
// submessages, fragments of no payload, key-only fragments among a writer's data fragments, claims of
// huge samples, odd keys, sequence numbers at the top of their range. The legitimate writers are Cyclone
// DDS writers in peer processes, writing on a pace throughout; the datagrams come in their name or a
// stranger's. After each case the engine lives and delivers the writers' next samples; in the end each
// writer's samples were delivered with the bytes written, in order, once (on the reliable reader none
// missing), memory stayed bounded and Shutdown returns promptly. Samples in crafted fragments
// (fragments of one sample claiming two geometries, last fragments of a few bytes) are delivered with the
// bytes sent or not at all.

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <limits>

#include "ActiveTestSupport.h"
#include "HostileCraft.h"
#include "HostileWriters.h"
#include "support/HangWatchdog.h"
#include "support/ProcessMemory.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/hostile";

using namespace hostile;
using testsupport::StatusBytes;

constexpr std::uint8_t kQ = 0x02;      // inline QoS
constexpr std::uint8_t kFragK = 0x04;  // DATA_FRAG: key
constexpr std::uint8_t kFragN = 0x08;  // DATA_FRAG: non-standard payload
constexpr std::uint32_t kOverOneMiB = (1u << 20) + 4096;
// Crafted sequence numbers in a writer's name start here, far ahead of the writer's own, which never reach
// them in a test: a reliable reader holds a crafted sample there and delivers each of the writer's own.
constexpr std::uint32_t kAhead = 1u << 24;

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
        // The last of three fragments, of 1 byte, in a submessage not padded to a multiple of 4 bytes.
        {"an unpadded last fragment of 1 byte", true,
         [](const Craft& c, std::uint32_t sn) {
             Bytes last = c.Message({c.Frag(0, sn, 3, 1, 1024, 2049, {}, {0x5A})});
             last.resize(last.size() - 3);
             last[22] = static_cast<std::uint8_t>(last.size() - 24);
             return std::vector<Bytes>{FirstDataFragment(c, sn, 2049), c.Message({c.Frag(0, sn, 2, 1, 1024, 2049, {}, Bytes(1024, 0x5A))}), last};
         }},
        {"data whose payload starts with 0x80", false,
         [](const Craft& c, std::uint32_t sn) {
             Bytes payload{0x80, 0x01, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0};
             return std::vector<Bytes>{c.Message({c.Data(0x04, sn, {}, payload)})};
         }},
    };
    return cases;
}

// A writer of hostile_pub: its topic and key.
struct Writer {
    std::string topic;
    std::int32_t key;
    std::string qos;  // hostile_pub's: "r" reliable, "b" best-effort
    bool impersonated;  // datagrams are crafted in its name
    std::string Argument() const { return topic + ",Hst::Note," + std::to_string(key) + "," + qos; }
};

// The engine with its two readers; the writers' samples checked as they come.
struct Monitored {
    explicit Monitored(std::int32_t domainId) : domain(domainId) {
        engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, kFolder));
        engine.BindListener(&streams, Velorin::ON_USER_DATA_JSON);
        engine.Run();
    }

    // Writer `index` of `pub` starts writing 50 samples a second; returns once the engine delivered one.
    void Start(HostilePub& pub, int index, const Writer& writer) {
        const auto reader = pub.Match(index);
        ASSERT_NE(reader, mw::Guid{}) << pub.Output();
        engineParticipant.assign(reader.begin(), reader.begin() + 12);
        pub.Pace(index, 50);
        ASSERT_TRUE(streams.Beyond(writer.topic, writer.key, std::nullopt)) << writer.topic << pub.Output();
    }

    // The writer's samples written after now are delivered: one numbered 10 (0.2 s) past the last one seen.
    bool GoesOn(const Writer& writer) const {
        const auto last = streams.Last(writer.topic, writer.key);
        return streams.Beyond(writer.topic, writer.key, last ? std::optional(*last + 10) : std::nullopt, 10s);
    }

    // Stops the writer and waits for its every sample; how many it wrote.
    std::uint32_t Stop(HostilePub& pub, int index, const Writer& writer) {
        pub.Pace(index, 0);
        const auto written = pub.Acknowledged(index);
        EXPECT_TRUE(written) << pub.Output();
        if (!written) return 0;
        if (writer.qos == "r") {
            EXPECT_TRUE(streams.Reaches(writer.topic, writer.key, *written - 1)) << writer.topic;
        }
        return *written;
    }

    // Once the crafted datagrams are sent: each writer's later samples are delivered, then every sample of
    // each is checked (of a reliable one none missing), and the engine shuts down.
    void Finish(HostilePub& pub, const std::vector<Writer>& writers) {
        for (const auto& writer : writers) {
            if (writer.qos == "r" || !writer.impersonated) {
                EXPECT_TRUE(GoesOn(writer)) << writer.topic << " " << writer.key;
            }
        }
        for (std::size_t i = 0; i < writers.size(); ++i) {
            const auto written = Stop(pub, static_cast<int>(i), writers[i]);
            const bool reliable = writers[i].qos == "r";
            EXPECT_EQ(streams.Faults(writers[i].topic, writers[i].key, reliable ? std::optional(written - 1) : std::nullopt), "");
        }
        Shutdown();
    }

    void Shutdown() {
        const auto start = std::chrono::steady_clock::now();
        {
            testsupport::HangWatchdog watchdog(30s, "Shutdown after crafted datagrams");
            engine.Shutdown();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 5s) << "Shutdown took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }

    std::int32_t domain;
    WriterStreams streams;
    Velorin::Tessalink engine;
    Bytes engineParticipant;  // the engine's GUID prefix
};

// A reliable reader holds a crafted sample far ahead of its writer and delivers each of the writer's own. A
// best-effort reader takes the newest number a writer's name claims: once a crafted sample far ahead is
// whole, it leaves the impersonated writer's own out until they pass it (as the protocol has it), so
// there a writer nobody impersonates shows that the reader goes on.
const std::vector<Writer> kWriters{{"Reliable", 1, "r", true}, {"BestEffort", 2, "b", true}, {"BestEffort", 3, "b", false}};

std::vector<std::string> Arguments(const std::vector<Writer>& writers) {
    std::vector<std::string> arguments;
    for (const auto& w : writers) arguments.push_back(w.Argument());
    return arguments;
}

TEST(HostileDatagrams, NoneEndsTheEngineAndEachWritersSamplesAreDeliveredOnceInOrder) {
    Monitored m(84);
    HostilePub pub(m.domain, Arguments(kWriters));
    for (std::size_t i = 0; i < kWriters.size(); ++i) m.Start(pub, static_cast<int>(i), kWriters[i]);
    const std::size_t residentAtStart = StatusBytes("VmRSS");
    std::uint32_t sn = kAhead;
    for (const auto& c : Cases()) {
        // Named before it is sent: a case that ends the process leaves no other trace.
        std::fprintf(stderr, "case: %s\n", c.name.c_str());
        for (std::size_t i = 0; i < kWriters.size(); ++i) {
            if (!kWriters[i].impersonated) continue;
            Craft craft{pub.WriterGuid(static_cast<int>(i))};
            if (!c.asWriter) std::fill_n(craft.writer.begin(), 12, std::uint8_t{0x77});
            for (const auto& datagram : c.datagrams(craft, sn)) SendToDomain(m.domain, datagram);
            sn += 300;
        }
        for (const auto& writer : kWriters) {
            if (writer.qos == "r" || !writer.impersonated) {
                EXPECT_TRUE(m.GoesOn(writer)) << c.name << ", " << writer.topic;
            }
        }
    }
    const std::size_t resident = StatusBytes("VmRSS");
    EXPECT_LT(resident, residentAtStart + (std::size_t{100} << 20))
        << "resident memory grew from " << (residentAtStart >> 20) << " MB to " << (resident >> 20) << " MB";
    m.Finish(pub, kWriters);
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
        // A last fragment shorter than the 4 bytes a receiver may round a fragment's offset up to: the
        // whole sample in the first fragment here.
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

class HostileFragments : public testing::TestWithParam<FragmentCase> {};

TEST_P(HostileFragments, TheSampleIsDeliveredWithTheBytesSentOrNotAtAll) {
    const FragmentCase& c = GetParam();
    Monitored m(85);
    constexpr std::int32_t id = 5000;
    const Bytes sample = NoteOfSize(id, c.size);
    const std::string text(c.size - 13, 'A');
    HostilePub pub(m.domain, Arguments(kWriters));
    for (std::size_t i = 0; i < kWriters.size(); ++i) {
        m.Start(pub, static_cast<int>(i), kWriters[i]);
        if (!kWriters[i].impersonated) continue;
        for (const auto& datagram : c.datagrams(Craft{pub.WriterGuid(static_cast<int>(i))}, kAhead, sample))
            SendToDomain(m.domain, datagram);
    }
    EXPECT_TRUE(Eventually([&] { return m.streams.Count("BestEffort", id) > 0; }, 10s));
    for (const auto& topic : {"Reliable", "BestEffort"})
        for (const auto& delivered : m.streams.Of(topic, id)) EXPECT_EQ(delivered.text, text) << topic;
    m.Finish(pub, kWriters);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFragments, testing::ValuesIn(FragmentCases()),
                         [](const testing::TestParamInfo<FragmentCase>& param) { return param.param.test; });

// The top sequence number, 2^63 - 1, in every submessage that names one, in the name of two impersonated
// writers (one reliable, one best-effort) whose own samples the datagrams may cut short, beside a reliable
// writer in another process that nobody impersonates: the engine runs on (also under AddressSanitizer and
// UBSan, which see any arithmetic on the number wrap) and delivers that writer's every sample.
constexpr std::uint64_t kTop = (std::uint64_t{1} << 63) - 1;
constexpr std::int32_t kForgedKey = 999;
// The engine's discovery writer of its readers, and the reader of a peer's participant that it sends to.
constexpr std::uint32_t kSubscriptionsWriter = 0x000004c2;
constexpr std::uint32_t kSubscriptionsReader = 0x000004c7;

struct TopCase {
    std::string test;  // the test's name
    // In an impersonated writer's name (`c`), to the engine's participant (`engine`, its GUID prefix).
    std::function<std::vector<Bytes>(const Craft& c, const Bytes& engine)> datagrams;
};

void PrintTo(const TopCase& c, std::ostream* out) { *out << c.test; }

Bytes TopFragment(const Craft& c) {
    Bytes payload{0, 1, 0, 0};
    payload.resize(1024, 0x5A);
    return c.Frag(0, kTop, 1, 1, 1024, 0x80000000u, {}, payload);
}

const std::vector<TopCase>& TopCases() {
    static const std::vector<TopCase> cases = {
        {"DataFragClaimingTwoGiB", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({TopFragment(c)})}; }},
        {"Data", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({c.Data(0x04, kTop, {}, Note(kForgedKey))})}; }},
        {"HeartbeatFirstAndLast", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({c.Heartbeat(kTop, kTop, 0x7FFFFFF0)})}; }},
        {"HeartbeatLast", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({c.Heartbeat(1, kTop, 0x7FFFFFF0)})}; }},
        {"GapStartAndBase", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({c.Gap(kTop, kTop)})}; }},
        // A bitmap of 256 numbers from the top one: all but the first past the range.
        {"GapBaseWithAFullBitmap", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({c.Gap(kTop, kTop, 256)})}; }},
        {"HeartbeatFrag", [](const Craft& c, const Bytes&) { return std::vector<Bytes>{c.Message({c.HeartbeatFrag(kTop, 2097152, 0x7FFFFFF0)})}; }},
        // From the impersonated writer's participant to the engine's discovery writer, which has samples:
        // every number below the top acknowledged.
        {"AckNackBaseToADiscoveryWriter",
         [](const Craft& c, const Bytes& engine) {
             return std::vector<Bytes>{c.Message({Craft::InfoDst(engine), c.AckNack(kSubscriptionsReader, kSubscriptionsWriter, kTop, 0, 0x7FFFFFF0)})};
         }},
        {"NackFragToADiscoveryWriter",
         [](const Craft& c, const Bytes& engine) {
             return std::vector<Bytes>{c.Message({Craft::InfoDst(engine), c.NackFrag(kSubscriptionsReader, kSubscriptionsWriter, kTop, 256, 0x7FFFFFF0)})};
         }},
        // The HEARTBEAT first: a reader then expects the top number next, and takes the DATA as its next sample.
        {"AllInOneMessageTheHeartbeatFirst",
         [](const Craft& c, const Bytes&) {
             return std::vector<Bytes>{c.Message({c.Heartbeat(kTop, kTop, 0x7FFFFFF0), c.Data(0x04, kTop, {}, Note(kForgedKey)), TopFragment(c),
                                                  c.Gap(kTop, kTop, 256), c.HeartbeatFrag(kTop, 2097152, 0x7FFFFFF1)})};
         }},
    };
    return cases;
}

class TopSequenceNumber : public testing::TestWithParam<TopCase> {};

TEST_P(TopSequenceNumber, TheEngineRunsOnAndDeliversAWriterNobodyImpersonates) {
    Monitored m(87);
    const std::vector<Writer> legitimate{{"Reliable", 1, "r", false}};
    const std::vector<Writer> impersonated{{"Reliable", 2, "r", true}, {"BestEffort", 3, "b", true}};
    HostilePub legitimatePub(m.domain, Arguments(legitimate));
    HostilePub impersonatedPub(m.domain, Arguments(impersonated));
    m.Start(legitimatePub, 0, legitimate[0]);
    for (std::size_t i = 0; i < impersonated.size(); ++i) m.Start(impersonatedPub, static_cast<int>(i), impersonated[i]);
    for (std::size_t i = 0; i < impersonated.size(); ++i)
        for (const auto& datagram : GetParam().datagrams(Craft{impersonatedPub.WriterGuid(static_cast<int>(i))}, m.engineParticipant))
            SendToDomain(m.domain, datagram);
    EXPECT_TRUE(m.GoesOn(legitimate[0]));
    // A forged sample the engine delivers keeps its number.
    for (const auto& topic : {"Reliable", "BestEffort"})
        for (const auto& forged : m.streams.Of(topic, kForgedKey)) EXPECT_EQ(forged.sn, std::numeric_limits<std::int64_t>::max()) << topic;
    const auto written = m.Stop(legitimatePub, 0, legitimate[0]);
    EXPECT_EQ(m.streams.Faults("Reliable", legitimate[0].key, written - 1), "");
    // An impersonated writer's samples that came (the datagrams may end them): its own bytes, in order, once.
    for (std::size_t i = 0; i < impersonated.size(); ++i) {
        impersonatedPub.Pace(static_cast<int>(i), 0);
        EXPECT_EQ(m.streams.Faults(impersonated[i].topic, impersonated[i].key), "");
    }
    m.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Cases, TopSequenceNumber, testing::ValuesIn(TopCases()),
                         [](const testing::TestParamInfo<TopCase>& param) { return param.param.test; });

}  // namespace
}  // namespace activetest
