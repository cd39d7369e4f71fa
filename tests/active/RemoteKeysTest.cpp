// ACTIVE_STATIC_MONITORING of the keys of remote instances under load and in unusual forms, with Cyclone
// DDS writers built from IDL (cyclone/keys_pub.c) and the in-process Fast DDS peer. Every sample without
// data must be delivered with its instance's key members and the instance handle of its key. A writer
// that leaves (keys_pub's end) unregisters the instances it wrote and did not dispose: each gets one more
// sample, without writers.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "ActiveTestSupport.h"
#include "support/ProcessMemory.h"
#include "middleware/cdr/Cdr.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;

const std::string kFolder = kDataDir + "/keys";
const char* const kGenerateKeyhash =
    "<CycloneDDS><Domain><Internal><GenerateKeyhash>true</GenerateKeyhash></Internal></Domain></CycloneDDS>";

// keys_pub in `mode` on `domain`, sending the key hash along with each sample if `keyhash`.
std::unique_ptr<PeerProcess> KeysWriter(std::int32_t domain, const std::string& mode, bool keyhash, const std::string& timeout) {
    if (keyhash) setenv("CYCLONEDDS_URI", kGenerateKeyhash, 1);
    auto writer = std::make_unique<PeerProcess>(std::vector<std::string>{"timeout", timeout, VT_KEYS_PUB, std::to_string(domain), mode});
    unsetenv("CYCLONEDDS_URI");
    return writer;
}

// What the engine delivered of each sample, without the members that are not asked about (a Big's
// 100 KB payload): thousands of samples stay small.
struct Delivery {
    std::string topic;
    nlohmann::json data;
    std::uint32_t state = 0;
    bool valid = false;
    std::string handle;
    std::string writer;  // the writer's GUID, as 32 hexadecimal digits after "0x"
};

class DeliveryListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        auto sample = nlohmann::json::parse(json);
        auto& data = sample["SampleData"];
        data.erase("payload");
        const auto& info = sample["SampleMetaData"]["DDSSampleInfo"];
        Delivery d{sample["SampleMetaData"]["CommonMetaData"]["topic_name"], std::move(data), info["instance_state"],
                   info["valid_data"] == 1, info["instance_handle"], info["publication_handle"]};
        std::lock_guard lock(mutex_);
        deliveries_.push_back(std::move(d));
    }
    std::vector<Delivery> Of(const std::string& topic) const {
        std::lock_guard lock(mutex_);
        std::vector<Delivery> found;
        for (const auto& d : deliveries_)
            if (d.topic == topic) found.push_back(d);
        return found;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return deliveries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

std::string Hex(const mw::KeyHash& hash) {
    std::string text = "0x";
    char digits[3];
    for (const auto byte : hash) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// The instance handle the engine files a key under: the key hash, as 32 hexadecimal digits.
std::string HandleOf(const mw::DynamicTypePtr& type, std::int32_t id, const std::string& name) {
    mw::DynamicData key(type);
    key.SetInt32("id", id);
    key.SetString("name", name);
    return Hex(mw::ComputeKeyHash(key));
}

// A sanitized build keeps freed memory aside and shadows what is used: its resident memory is not the
// program's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryIsOurs = false;
#else
constexpr bool kResidentMemoryIsOurs = true;
#endif

using testsupport::StatusBytes;

// An engine monitoring the topics of data/keys on a domain of its own.
struct Monitor {
    explicit Monitor(std::int32_t domain) {
        auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, kFolder);
        configuration.enableMapOutput = false;
        engine.Init(configuration);
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        mw::LoadTypesFromFile(kFolder + "/1_types.xml", registry);
    }
    mw::DynamicTypePtr Type(const std::string& name) const { return registry.Find(name); }

    DeliveryListener listener;
    Velorin::Tessalink engine;
    mw::TypeRegistry registry;
};

// One of an instance's samples: its instance state and whether it carries the writer's data.
struct Sample {
    std::uint32_t state;
    bool valid;
    bool operator==(const Sample&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Sample& s) {
        return out << "{state " << s.state << (s.valid ? ", data}" : ", no data}");
    }
};
const Sample kAlive{mw::ALIVE_INSTANCE, true};
const Sample kDisposed{mw::NOT_ALIVE_DISPOSED, false};
// A write-dispose: the whole sample with a dispose.
const Sample kWriteDisposed{mw::NOT_ALIVE_DISPOSED, true};
const Sample kNoWriters{mw::NOT_ALIVE_NO_WRITERS, false};

// An instance of Keys::Reading and its samples in order of arrival; `value`: what those with data hold.
struct Expected {
    std::int32_t id;
    std::string name;
    std::vector<Sample> samples;
    double value = 0.0;
};

std::size_t SamplesOf(const std::vector<Expected>& expected) {
    std::size_t n = 0;
    for (const auto& e : expected) n += e.samples.size();
    return n;
}

// The samples of a topic of Keys::Reading (but those of ignoredId) are those expected, each with its key
// members under its key's instance handle, and no other member where it has no data.
void ExpectReadings(const Monitor& monitor, const std::string& topic, const std::vector<Expected>& expected, int ignoredId = -1) {
    std::map<int, std::vector<Delivery>> byId;
    for (const auto& d : monitor.listener.Of(topic))
        if (d.data["id"] != ignoredId) byId[d.data["id"].get<int>()].push_back(d);
    const auto type = monitor.Type("Keys::Reading");
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const std::string handle = HandleOf(type, e.id, e.name);
        std::vector<Sample> samples;
        for (const auto& d : byId[e.id]) {
            samples.push_back({d.state, d.valid});
            const std::string name = d.data["name"];
            EXPECT_TRUE(name == e.name) << name.size() << " characters: " << name.substr(0, 40);
            EXPECT_EQ(d.data["value"], d.valid ? e.value : 0.0);
            EXPECT_EQ(d.handle, handle);
        }
        EXPECT_EQ(samples, e.samples);
        byId.erase(e.id);
    }
    for (const auto& [id, deliveries] : byId) ADD_FAILURE() << deliveries.size() << " unexpected samples of id " << id;
}

// 10,000 instances disposed as fast as Cyclone DDS sends them, each with its key sent along: every key
// reaches its sample, however far the reader's dissection lags behind the transport.
TEST(RemoteKeys, TenThousandFastDisposesOfDistinctInstancesAllArriveWithTheirKeys) {
    constexpr int kInstances = 10000;
    Monitor monitor(70);
    PeerProcess writer({"timeout", "100", VT_KEYS_PUB, "70", "flood", std::to_string(kInstances)});
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(Eventually([&] { return monitor.listener.Count() >= kInstances; }, 90s))
        << monitor.listener.Count() << "\n" << writer.Output() << LogText();
    EXPECT_EQ(writer.Wait(), 0) << writer.Output();

    const auto type = monitor.Type("Keys::Reading");
    std::map<std::string, int> ids;
    int withoutKey = 0;
    for (const auto& d : monitor.listener.Of("Readings")) {
        EXPECT_FALSE(d.valid);
        EXPECT_EQ(d.state, mw::NOT_ALIVE_DISPOSED);
        const int id = d.data["id"];
        if (id == 0) {
            ++withoutKey;
            continue;
        }
        EXPECT_EQ(d.data["name"], "r" + std::to_string(id));
        EXPECT_EQ(d.handle, HandleOf(type, id, "r" + std::to_string(id))) << id;
        ++ids[d.data["name"]];
    }
    EXPECT_EQ(withoutKey, 0);
    EXPECT_EQ(ids.size(), std::size_t{kInstances});
}

// A dispose with the whole sample (write-dispose) of an instance never seen, delivered with its data, a
// key of 20,000 characters (longer than a message: sent in fragments), and keys with an 8-byte member
// whose key hash Cyclone DDS computes with XCDR1's alignment when it sends one.
TEST(RemoteKeys, WriteDisposeLongAndEightByteKeysArriveWithTheirKeysWithAndWithoutKeyHash) {
    for (const bool keyhash : {false, true}) {
        SCOPED_TRACE(keyhash ? "with key hash" : "without key hash");
        const std::int32_t domain = keyhash ? 71 : 72;
        Monitor monitor(domain);
        const auto writer = KeysWriter(domain, "cases", keyhash, "40");
        ASSERT_TRUE(writer->Started());
        const auto arrived = [&] { return monitor.listener.Of("Wides").size() >= 3 && monitor.listener.Of("Readings").size() >= 2; };
        ASSERT_TRUE(Eventually(arrived, 30s)) << writer->Output() << LogText();
        EXPECT_EQ(writer->Wait(), 0) << writer->Output();
        std::this_thread::sleep_for(300ms);

        const auto wides = monitor.listener.Of("Wides");
        ASSERT_EQ(wides.size(), 3u);
        const struct {
            std::int32_t id;
            std::int64_t serial;
            std::string name;
            std::uint32_t state;
        } expected[] = {{1, 1ll << 40, "one", mw::ALIVE_INSTANCE},
                        {1, 1ll << 40, "one", mw::NOT_ALIVE_DISPOSED},
                        {2, 2ll << 40, "two", mw::NOT_ALIVE_DISPOSED}};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(wides[i].data["id"], expected[i].id);
            EXPECT_EQ(wides[i].data["serial"], expected[i].serial);
            EXPECT_EQ(wides[i].data["name"], expected[i].name);
            EXPECT_EQ(wides[i].state, expected[i].state);
        }
        EXPECT_EQ(wides[1].handle, wides[0].handle);
        EXPECT_NE(wides[2].handle, wides[0].handle);

        ExpectReadings(monitor, "Readings",
                       {{21, "twenty-one", {kWriteDisposed}, 2.5}, {22, std::string(20000, 'k'), {kDisposed}}});
    }
}

// Keys of a type whose samples take 100 KB: thousands of key-only disposes, then as many instances
// written by a writer that then leaves. Only keys are kept (a few bytes each), and no longer than their
// instances have a writer: memory does not follow the samples' size. Bounds, not timings: the reader
// holds the samples that wait for dissection either way.
TEST(RemoteKeys, KeysOfALargeTypeCostTheirOwnSizeAndGoWithTheirWriter) {
    // Memory is only measured without a sanitizer; under one (ThreadSanitizer makes each sample many times
    // dearer) fewer instances show the same states within the deadlines.
    constexpr int kInstances = kResidentMemoryIsOurs ? 1500 : 150;
    constexpr std::size_t kMiB = 1 << 20;
    Monitor monitor(73);
    const auto go = std::filesystem::temp_directory_path() / ("vt-keys-go-" + std::to_string(getpid()));
    std::filesystem::remove(go);
    std::this_thread::sleep_for(500ms);
    const std::size_t before = StatusBytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    PeerProcess writer({"timeout", "280", VT_KEYS_PUB, "73", "big", std::to_string(kInstances), go.string()});
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(Eventually([&] { return monitor.listener.Count() >= kInstances; }, 80s)) << writer.Output() << LogText();
    const std::size_t disposesPeak = StatusBytes("VmHWM") - std::min(before, StatusBytes("VmHWM"));
    std::ofstream{go};
    ASSERT_TRUE(Eventually([&] { return monitor.listener.Count() >= 3 * kInstances; }, 180s))
        << monitor.listener.Count() << "\n" << writer.Output() << LogText();
    EXPECT_EQ(writer.Wait(), 0) << writer.Output();
    std::filesystem::remove(go);
    std::this_thread::sleep_for(300ms);
    const std::size_t after = StatusBytes("VmRSS");

    const auto type = monitor.Type("Keys::Big");
    std::map<std::uint32_t, int> states;
    for (const auto& d : monitor.listener.Of("Bigs")) {
        ++states[d.state];
        const int id = d.data["id"];
        EXPECT_EQ(d.data["name"], "b" + std::to_string(id));
        EXPECT_EQ(d.handle, HandleOf(type, id, "b" + std::to_string(id)));
        // Disposed: never written (ids above kInstances); without writers: written, then left.
        if (d.state == mw::NOT_ALIVE_DISPOSED) EXPECT_GT(id, kInstances);
        else EXPECT_LE(id, kInstances);
    }
    EXPECT_EQ(states[mw::NOT_ALIVE_DISPOSED], kInstances);
    EXPECT_EQ(states[mw::ALIVE_INSTANCE], kInstances);
    EXPECT_EQ(states[mw::NOT_ALIVE_NO_WRITERS], kInstances);
    if (kResidentMemoryIsOurs) {
        // A key source of the whole type would take 100 KB per dispose: 150 MB for these.
        EXPECT_LT(disposesPeak, 60 * kMiB);
        // The last sample of every instance would keep 150 MB after the writer left.
        EXPECT_LT(after - std::min(before, after), 60 * kMiB);
    }
    std::cout << "peak growth during the disposes " << disposesPeak / kMiB << " MiB, growth kept after the writer left "
              << (after - std::min(before, after)) / kMiB << " MiB\n";
}

// Keys too long for one DATA submessage once reassembled (over 64 KiB), from a reliable and from a
// best-effort writer: both disposes arrive with their keys, and the writer's next sample follows (a
// reliable writer is not held up).
TEST(RemoteKeys, KeysOverSixtyFourKiBArriveWithTheirKeysAndTheWriterGoesOn) {
    for (const bool reliable : {true, false}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        const std::string domain = reliable ? "76" : "77";
        const std::string topic = reliable ? "Readings" : "BestEffortReadings";
        Monitor monitor(std::stoi(domain));
        PeerProcess writer({"timeout", "40", VT_KEYS_PUB, domain, "long", reliable ? "reliable" : "best-effort"});
        ASSERT_TRUE(writer.Started());
        const std::vector<Expected> expected = {{41, std::string(65600, 'l'), {kDisposed}},
                                                {42, std::string(70000, 'm'), {kDisposed}},
                                                {43, "after", {kAlive, kNoWriters}, 4.5}};
        ASSERT_TRUE(Eventually([&] { return monitor.listener.Of(topic).size() >= SamplesOf(expected); }, 20s))
            << monitor.listener.Of(topic).size() << "\n" << writer.Output() << LogText();
        EXPECT_EQ(writer.Wait(), 0) << writer.Output();
        std::this_thread::sleep_for(300ms);
        ExpectReadings(monitor, topic, expected);
    }
}

// A write-dispose whose sample is sent in fragments is a dispose with its data, as one sent whole is.
TEST(RemoteKeys, WriteDisposesSentInFragmentsArriveDisposedWithTheirData) {
    Monitor monitor(78);
    PeerProcess writer({"timeout", "40", VT_KEYS_PUB, "78", "writedispose"});
    ASSERT_TRUE(writer.Started());
    const std::vector<Expected> expected = {{51, std::string(14000, 'w'), {kWriteDisposed}, 5.5},
                                            {52, std::string(20000, 'x'), {kWriteDisposed}, 5.5},
                                            {53, "after", {kAlive, kNoWriters}, 5.5}};
    ASSERT_TRUE(Eventually([&] { return monitor.listener.Of("Readings").size() >= SamplesOf(expected); }, 20s))
        << writer.Output() << LogText();
    EXPECT_EQ(writer.Wait(), 0) << writer.Output();
    std::this_thread::sleep_for(300ms);
    ExpectReadings(monitor, "Readings", expected);
}

// Keys of over 1 MiB (their samples, disposes and unregisters come in fragments), with and without the
// key hash sent along: each sample keeps its own instance and its own state, with its key members.
TEST(RemoteKeys, KeysOverAMebibyteKeepTheirOwnInstancesStatesAndMembers) {
    for (const bool keyhash : {false, true}) {
        SCOPED_TRACE(keyhash ? "with key hash" : "without key hash");
        const std::int32_t domain = keyhash ? 80 : 81;
        Monitor monitor(domain);
        const auto writer = KeysWriter(domain, "overlong", keyhash, "90");
        ASSERT_TRUE(writer->Started());
        constexpr std::size_t kLength = 1048600;
        // 91 is unregistered, 94 left without writers as the writer leaves.
        const std::vector<Expected> expected = {
            {91, std::string(kLength, 'o'), {kAlive, kDisposed, kAlive, kNoWriters}, 9.5},
            {92, std::string(kLength, 'p'), {kDisposed}},
            {93, std::string(kLength, 'q'), {kDisposed}},
            {94, "after", {kAlive, kNoWriters}, 9.5},
        };
        ASSERT_TRUE(Eventually([&] { return monitor.listener.Of("Readings").size() >= SamplesOf(expected); }, 60s))
            << monitor.listener.Of("Readings").size() << "\n" << writer->Output() << LogText();
        EXPECT_EQ(writer->Wait(), 0) << writer->Output();
        std::this_thread::sleep_for(300ms);
        ExpectReadings(monitor, "Readings", expected);
    }
}

// Datagrams a forger sends to the engine's participant in the name of a real writer.
class Forger {
public:
    // `writerHex`: the writer's GUID as the engine prints it; the engine's participant is the first of
    // the domain on this host (the Cyclone DDS peer takes ports of its own).
    Forger(std::int32_t domain, const std::string& writerHex) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        for (std::size_t i = 0; i < 16; ++i) guid_[i] = static_cast<std::uint8_t>(std::stoi(writerHex.substr(2 + 2 * i, 2), nullptr, 16));
        to_.sin_family = AF_INET;
        to_.sin_port = htons(static_cast<std::uint16_t>(7400 + 250 * domain + 10));
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Forger() { ::close(socket_); }

    // A dispose of (id, name) carrying its key serialized, as sequence number `sequence`.
    void KeyOnlyData(std::uint32_t sequence, std::int32_t id, const std::string& name) {
        Bytes body = Fixed(16, sequence);
        Append(body, {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0x01, 0x00, 0x00, 0x00});  // status: disposed; sentinel
        const Bytes key = KeyOf(id, name);
        body.insert(body.end(), key.begin(), key.end());
        Send(0x15, 0x01 | 0x02 | 0x08, body);
    }
    // The first fragment of key-only data of `sampleSize` bytes in fragments of 1,024, as `sequence`.
    void KeyFragment(std::uint32_t sequence, std::uint32_t sampleSize) {
        Bytes body = Fixed(28, sequence);
        Append(body, {1, 0, 0, 0, 1, 0, 0x00, 0x04});  // fragment 1, one fragment of 1,024 bytes
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(sampleSize >> (8 * i)));
        Append(body, {0x00, 0x01, 0x00, 0x00});
        body.resize(body.size() + 1020, 0x33);
        Send(0x16, 0x01 | 0x04, body);
    }

private:
    using Bytes = std::vector<std::uint8_t>;
    static void Append(Bytes& b, std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); }
    static void Put32(Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    static Bytes KeyOf(std::int32_t id, const std::string& name) {
        Bytes key = {0x00, 0x01, 0x00, 0x00};
        Put32(key, static_cast<std::uint32_t>(id));
        Put32(key, static_cast<std::uint32_t>(name.size() + 1));
        key.insert(key.end(), name.begin(), name.end());
        key.push_back(0);
        while (key.size() % 4 != 0) key.push_back(0);
        return key;
    }
    // Extra flags, octets to inline QoS, any reader, the writer and the sequence number.
    Bytes Fixed(std::uint16_t toInlineQos, std::uint32_t sequence) const {
        Bytes b = {0, 0, static_cast<std::uint8_t>(toInlineQos), 0, 0, 0, 0, 0};
        b.insert(b.end(), guid_.begin() + 12, guid_.end());
        Put32(b, 0);
        Put32(b, sequence);
        return b;
    }
    void Send(std::uint8_t id, std::uint8_t flags, const Bytes& body) {
        Bytes message;
        message.reserve(24 + body.size());
        Append(message, {'R', 'T', 'P', 'S', 2, 3, 0x01, 0x10});
        message.insert(message.end(), guid_.begin(), guid_.begin() + 12);
        Append(message, {id, flags, static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8)});
        message.insert(message.end(), body.begin(), body.end());
        ::sendto(socket_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }

    int socket_;
    std::array<std::uint8_t, 16> guid_{};
    sockaddr_in to_{};
};

// What a forger sends in a real writer's name once the reader has taken the writer's first samples.
enum class Forgery {
    REPEATS,        // disposes under the sequence numbers the reader already took
    NEXT_FRAGMENT,  // a fragment claiming the writer's next sample, with another size
};

// Forged key-only data in a real writer's name: none is delivered; the writer's next dispose (a key in
// fragments) still arrives with its key and the writer is not held up; a second writer's disposes (keys
// longer than a key hash) keep their keys. RTPS without DDS-Security authenticates no sender: a fragment
// forged under the writer's next number is taken for that sample (the reassembly keeps the size of the
// first fragment it got), so that one sample of the writer is lost, as it is to any reader; nothing else.
void ExpectForgeryTakesNoKeyFromAnyone(std::int32_t domain, Forgery forgery) {
    // Fewer under a sanitizer, which makes the dissection of each sample many times dearer.
    constexpr int kWritten = kResidentMemoryIsOurs ? 2500 : 500;
    Monitor monitor(domain);
    const auto go = std::filesystem::temp_directory_path() / ("vt-keys-replay-" + std::to_string(getpid()));
    std::filesystem::remove(go);
    PeerProcess writer({"timeout", "100", VT_KEYS_PUB, std::to_string(domain), "replay", std::to_string(kWritten), go.string()});
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(Eventually([&] { return monitor.listener.Of("Readings").size() >= kWritten; }, 60s)) << writer.Output() << LogText();
    std::this_thread::sleep_for(300ms);
    {
        Forger forger(domain, monitor.listener.Of("Readings").front().writer);
        if (forgery == Forgery::REPEATS) {
            // Long keys, then short ones.
            for (std::uint32_t sequence = 1; sequence <= kWritten; ++sequence) {
                const std::size_t length = sequence + 200 <= kWritten ? 60000 : 200;
                forger.KeyOnlyData(sequence, 90, std::string(length, 'z') + std::to_string(sequence));
                std::this_thread::sleep_for(1ms);  // one at a time fits the engine socket's receive buffer
            }
        } else {
            forger.KeyFragment(kWritten + 1, 5000);
        }
    }
    std::this_thread::sleep_for(300ms);
    std::ofstream{go};
    std::vector<Expected> expected = {{82, "after", {kAlive, kNoWriters}}};
    if (forgery == Forgery::REPEATS) expected.push_back({81, std::string(20000, 'f'), {kDisposed}});
    for (int id = 71; id <= 78; ++id)
        expected.push_back({id, "second writer " + std::to_string(id) + " " + std::string(1000, '.'), {kDisposed}});
    // The first writer's samples of 60, and 60 without writers as it leaves.
    const std::size_t all = kWritten + 1 + SamplesOf(expected);
    // Not asserted: what is missing is told below.
    EXPECT_TRUE(Eventually([&] { return monitor.listener.Of("Readings").size() >= all; }, 20s))
        << monitor.listener.Of("Readings").size() << " of " << all << " samples\n" << writer.Output();
    EXPECT_EQ(writer.Wait(), 0) << writer.Output();
    std::filesystem::remove(go);
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(monitor.listener.Of("Readings").size(), all);
    ExpectReadings(monitor, "Readings", expected, 60);
}

TEST(RemoteKeys, ForgedRepeatsInARealWritersNameTakeNoKeyFromAnyone) {
    ExpectForgeryTakesNoKeyFromAnyone(79, Forgery::REPEATS);
}

TEST(RemoteKeys, AForgedFragmentOfARealWritersNextSampleCostsThatSampleAlone) {
    ExpectForgeryTakesNoKeyFromAnyone(83, Forgery::NEXT_FRAGMENT);
}

// A Cyclone DDS writer deleted sends no dispose or unregister of its instances, only its own removal:
// its instances are delivered not alive with their keys, disposed where the writer's QoS disposes what it
// unregisters, else without writers.
TEST(RemoteKeys, InstancesOfADeletedCycloneWriterArriveNotAliveWithTheirKeys) {
    for (const bool autodispose : {true, false}) {
        SCOPED_TRACE(autodispose ? "autodispose" : "keep");
        const std::int32_t domain = autodispose ? 74 : 82;
        Monitor monitor(domain);
        PeerProcess writer({"timeout", "40", VT_KEYS_PUB, std::to_string(domain), "delete", autodispose ? "autodispose" : "keep"});
        ASSERT_TRUE(writer.Started());
        const Sample gone = autodispose ? kDisposed : kNoWriters;
        const std::vector<Expected> expected = {{31, "thirty-one", {kAlive, gone}, 3.5}, {32, "thirty-two", {kAlive, gone}, 3.5}};
        ASSERT_TRUE(Eventually([&] { return monitor.listener.Of("Readings").size() >= SamplesOf(expected); }, 20s))
            << writer.Output() << LogText();
        EXPECT_EQ(writer.Wait(), 0) << writer.Output();
        std::this_thread::sleep_for(300ms);
        ExpectReadings(monitor, "Readings", expected);
    }
}

// A structure in the key whose own key is one of its members: the not-alive sample holds that member
// and the defaults of the others, whether the key comes from the writer (Cyclone DDS) or from the
// instance's alive sample (a Fast DDS writer sends only the key hash).
TEST(RemoteKeys, NonKeyMembersOfAStructureInTheKeyHoldTheirDefaults) {
    Monitor monitor(75);
    Peer peer(75, kFolder + "/1_types.xml");
    auto writer = peer.Writer("Places", "Keys::Place");
    const auto place = [&](std::int32_t x, std::int32_t y, const std::string& label) {
        mw::DynamicData d(peer.Type("Keys::Place"));
        auto& spot = d.Loan("spot");
        spot.SetInt32("x", x);
        spot.SetInt32("y", y);
        spot.SetString("label", label);
        d.SetInt32("count", 9);
        return mw::test::Serialize(d);
    };
    ASSERT_TRUE(Eventually([&] { return writer->MatchedReaders() > 0; }, 15s));
    // The engine's reader learns of the writer a moment after the writer matched it.
    ASSERT_TRUE(Eventually([&] {
        writer->Write(place(99, 1, "probe"));
        std::this_thread::sleep_for(20ms);
        return !monitor.listener.Of("Places").empty();
    }, 15s));
    writer->Write(place(1, 2, "here"));
    writer->Dispose(place(1, 2, "here"));
    ASSERT_TRUE(Eventually([&] { return monitor.listener.Of("Places").size() >= 2 && monitor.listener.Of("Places").back().state != mw::ALIVE_INSTANCE; }, 15s));
    std::this_thread::sleep_for(200ms);

    const auto places = monitor.listener.Of("Places");
    const auto disposed = std::find_if(places.begin(), places.end(), [](const auto& d) { return d.state == mw::NOT_ALIVE_DISPOSED; });
    ASSERT_NE(disposed, places.end());
    EXPECT_EQ(disposed->data["spot"]["x"], 1);
    EXPECT_EQ(disposed->data["spot"]["y"], 0);
    EXPECT_EQ(disposed->data["spot"]["label"], "");
    EXPECT_EQ(disposed->data["count"], 0);
}

}  // namespace
}  // namespace activetest
