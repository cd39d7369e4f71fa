// ACTIVE_STATIC_MONITORING with a reliable and a best-effort reader of a keyed type, sent crafted RTPS
// datagrams from a plain UDP socket, to the participants' user and discovery ports: malformed
// submessages, fragments of no payload, key-only fragments among a real writer's data fragments, claims
// of huge samples, odd keys. After each case the process lives and the real writer's next sample is
// delivered to both readers.

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "ActiveTestSupport.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/hostile";

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kQ = 0x02;      // inline QoS
constexpr std::uint8_t kFragK = 0x04;  // DATA_FRAG: key
constexpr std::uint8_t kFragN = 0x08;  // DATA_FRAG: non-standard payload
constexpr std::uint32_t kOverOneMiB = (1u << 20) + 4096;

void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Sentinel() { return {0x01, 0, 0, 0}; }
Bytes DisposedSentinel() { return {0x71, 0, 4, 0, 0, 0, 0, 1, 0x01, 0, 0, 0}; }

// Little-endian submessages from `writer`'s entity; the message header carries the prefix.
struct Craft {
    mw::Guid writer;

    Bytes Header() const {
        Bytes m{'R', 'T', 'P', 'S', 2, 3, 0x01, 0x0F};
        m.insert(m.end(), writer.begin(), writer.begin() + 12);
        return m;
    }

    Bytes Ids(std::uint32_t sn) const {
        Bytes b{0, 0, 0, 0};  // any reader
        b.insert(b.end(), writer.begin() + 12, writer.end());
        Put32(b, 0);
        Put32(b, sn);
        return b;
    }

    Bytes Frag(std::uint8_t flags, std::uint32_t sn, std::uint32_t first, std::uint16_t count, std::uint16_t size,
               std::uint32_t sampleSize, const Bytes& inlineQos, const Bytes& payload, std::uint16_t toInlineQos = 28) const {
        Bytes body;
        Put16(body, 0);
        Put16(body, toInlineQos);
        const Bytes ids = Ids(sn);
        body.insert(body.end(), ids.begin(), ids.end());
        Put32(body, first);
        Put16(body, count);
        Put16(body, size);
        Put32(body, sampleSize);
        body.insert(body.end(), inlineQos.begin(), inlineQos.end());
        body.insert(body.end(), payload.begin(), payload.end());
        Bytes sub{0x16, static_cast<std::uint8_t>(0x01 | flags)};
        Put16(sub, static_cast<std::uint16_t>(body.size()));
        sub.insert(sub.end(), body.begin(), body.end());
        return sub;
    }

    Bytes Data(std::uint8_t flags, std::uint32_t sn, const Bytes& inlineQos, const Bytes& payload) const {
        Bytes body{0, 0, 16, 0};
        const Bytes ids = Ids(sn);
        body.insert(body.end(), ids.begin(), ids.end());
        body.insert(body.end(), inlineQos.begin(), inlineQos.end());
        body.insert(body.end(), payload.begin(), payload.end());
        Bytes sub{0x15, static_cast<std::uint8_t>(0x01 | flags)};
        Put16(sub, static_cast<std::uint16_t>(body.size()));
        sub.insert(sub.end(), body.begin(), body.end());
        return sub;
    }

    Bytes Message(std::initializer_list<Bytes> subs) const {
        Bytes m = Header();
        for (const auto& s : subs) m.insert(m.end(), s.begin(), s.end());
        return m;
    }

    // The first of a sample's fragments of 1024 bytes, as data.
    Bytes FirstDataFragment(std::uint32_t sn, std::uint32_t sampleSize) const {
        Bytes payload{0, 1, 0, 0};
        payload.resize(1024, 0x5A);
        return Message({Frag(0, sn, 1, 1, 1024, sampleSize, {}, payload)});
    }
};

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
             return std::vector<Bytes>{c.FirstDataFragment(sn, 2048), c.Message({c.Frag(kFragK | kFragN, sn, 2, 1, 1024, 2048, {}, Bytes(1024, 1))})};
         }},
        {"then K|N fragment 2 without payload", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{c.FirstDataFragment(sn, 2048), c.Message({c.Frag(kFragK | kFragN, sn, 2, 1, 1024, 2048, {}, {})})};
         }},
        {"then K fragment 2 with a parameter of odd length", true,
         [](const Craft& c, std::uint32_t sn) {
             const Bytes odd{0x71, 0, 3, 0, 0, 0, 1, 0, 0x01, 0, 0, 0};
             return std::vector<Bytes>{c.FirstDataFragment(sn, 2048), c.Message({c.Frag(kQ | kFragK, sn, 2, 1, 1024, 2048, odd, Key(1024, 1))})};
         }},
        {"then K fragment 2 of sample size 0", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{c.FirstDataFragment(sn, 2048), c.Message({c.Frag(kFragK, sn, 2, 1, 1024, 0, {}, Key(1024, 1))})};
         }},
        {"then K fragment 2 with octetsToInlineQos 16", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{c.FirstDataFragment(sn, 2048), c.Message({c.Frag(kFragK, sn, 2, 1, 1024, 2048, {}, Key(1024, 1), 16)})};
         }},
        {"then an over-long K|N fragment last", true,
         [](const Craft& c, std::uint32_t sn) {
             const std::uint32_t last = (kOverOneMiB + 1023) / 1024;
             return std::vector<Bytes>{c.FirstDataFragment(sn, kOverOneMiB),
                                c.Message({c.Frag(kFragK | kFragN, sn, last, 1, 1024, kOverOneMiB, {}, Bytes(1024, 1))})};
         }},
        {"data fragment 1 over 1 MiB, then an empty key-only last fragment", true,
         [](const Craft& c, std::uint32_t sn) {
             const std::uint32_t last = (kOverOneMiB + 1023) / 1024;
             return std::vector<Bytes>{c.FirstDataFragment(sn, kOverOneMiB), c.Message({c.Frag(kQ | kFragK, sn, last, 1, 1024, kOverOneMiB, DisposedSentinel(), {})})};
         }},
        {"over-long key-only first fragment, no payload", true,
         [](const Craft& c, std::uint32_t sn) {
             return std::vector<Bytes>{c.Message({c.Frag(kQ | kFragK, sn, 1, 1, 1024, kOverOneMiB, DisposedSentinel(), {})})};
         }},
        // What Fast DDS and the layers below already survived.
        {"claim of 4 GB", true, [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.FirstDataFragment(sn, 0xFFFFFFF0u)}; }},
        {"claim of 64 MiB", true, [](const Craft& c, std::uint32_t sn) { return std::vector<Bytes>{c.FirstDataFragment(sn, 64u << 20)}; }},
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

// To every port of the first participants of a domain on loopback: discovery (multicast and unicast)
// and user traffic (unicast).
void SendToDomain(std::int32_t domain, const Bytes& message) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    std::vector<int> ports{7400 + 250 * domain, 7401 + 250 * domain};
    for (int participant = 0; participant < 3; ++participant) {
        ports.push_back(7410 + 250 * domain + 2 * participant);
        ports.push_back(7411 + 250 * domain + 2 * participant);
    }
    for (const int port : ports) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

Bytes Note(std::int32_t id) {
    Bytes out{0, 1, 0, 0};
    Put32(out, static_cast<std::uint32_t>(id));
    Put32(out, 2);
    out.insert(out.end(), {'n', 0});
    return out;
}

bool Seen(const RecordingListener& listener, const std::string& topic, std::int32_t id) {
    for (const auto& sample : listener.UserJsonOf(topic))
        if (sample["SampleData"]["id"] == id) return true;
    return false;
}

TEST(HostileDatagrams, NoneEndsTheEngineAndTheWritersNextSampleIsDelivered) {
    constexpr std::int32_t kDomain = 84;
    RecordingListener listener;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    Peer peer(kDomain, kFolder + "/1_types.xml");
    const std::vector<std::string> topics{"Reliable", "BestEffort"};
    std::map<std::string, std::shared_ptr<mw::DataWriter>> writers;
    for (const auto& topic : topics) {
        writers[topic] = peer.Writer(topic, "Hst::Note");
        ASSERT_TRUE(Eventually([&] { return writers[topic]->MatchedReaders() > 0; })) << topic;
        ASSERT_TRUE(Eventually([&] {
            writers[topic]->Write(Note(1));
            std::this_thread::sleep_for(20ms);
            return Seen(listener, topic, 1);
        })) << topic;
    }
    std::int32_t id = 2;
    std::uint32_t sn = 1000;
    for (const auto& c : Cases()) {
        // Named before it is sent: a case that ends the process leaves no other trace.
        std::fprintf(stderr, "case: %s\n", c.name.c_str());
        for (const auto& topic : topics) {
            Craft craft{writers[topic]->WriterGuid()};
            if (!c.asWriter) std::fill_n(craft.writer.begin(), 12, std::uint8_t{0x77});
            for (const auto& datagram : c.datagrams(craft, sn)) SendToDomain(kDomain, datagram);
            sn += 300;
        }
        for (const auto& topic : topics) writers[topic]->Write(Note(id));
        for (const auto& topic : topics)
            EXPECT_TRUE(Eventually([&] { return Seen(listener, topic, id); }, 10s)) << c.name << ", " << topic;
        ++id;
    }
    EXPECT_THAT(LogText(), testing::HasSubstr("dropped before the middleware read it"));
    engine.Shutdown();
}

}  // namespace
}  // namespace activetest
