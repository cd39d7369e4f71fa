// Samples per second for dissecting a sample from its serialized bytes as an engine delivers it
// (decode, data walk, full sample metadata, then the JSON text a listener receives and the field map),
// next to the plain decode of the same bytes, in one run. Three samples: the reference sample (large),
// a small keyed sample of ddsperf's KeyedSeq type with the metadata of a captured packet, and the same
// type carrying 16 KiB of baggage (a sequence of 16,384 octets, a JSON array of numbers). Each
// output choice (JSON only, MAP only, JSON and MAP) runs for about a second of this thread's processor
// time, five times; the best run counts (processor time, so that other processes on a shared machine
// weigh less). Printed as samples per second and as the multiple of the plain decode's time.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ReferenceSample.h"
#include "config/InternalEngineConfiguration.h"
#include "core/engine/SampleJsonText.h"
#include "core/log/EngineLog.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleMetadataDissector.h"
#include "dissection/SampleRecords.h"
#include "dissection/TypeProcessor.h"
#include "middleware/cdr/Cdr.h"

namespace {

volatile std::size_t g_sink = 0;

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double SamplesPerSecond(const std::function<void()>& once, double seconds) {
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const double start = ThreadSeconds();
        std::uint64_t n = 0;
        std::uint64_t batch = 1;
        double elapsed = 0;
        do {
            // The clock is read once per batch, and batches grow to about a millisecond.
            for (std::uint64_t i = 0; i < batch; ++i) once();
            n += batch;
            const double now = ThreadSeconds() - start;
            if (now - elapsed < 1e-3) batch *= 2;
            elapsed = now;
        } while (elapsed < seconds);
        best = std::max(best, static_cast<double>(n) / elapsed);
    }
    return best;
}

std::shared_ptr<InternalEngineConfiguration> Configuration(bool json, bool map) {
    auto c = std::make_shared<InternalEngineConfiguration>();
    c->enableJsonOutput = json;
    c->enableMapOutput = map;
    c->outputKinds = (map ? static_cast<std::uint32_t>(OutputKind::MAP) : 0u) |
                     (json ? static_cast<std::uint32_t>(OutputKind::JSON) : 0u);
    return c;
}

mw::DynamicTypePtr KeyedSeqType() {
    using mw::DynamicType;
    using mw::TypeKind;
    return DynamicType::Structure(
        "KeyedSeq", {{.name = "seq", .type = DynamicType::Primitive(TypeKind::UINT32)},
                     {.name = "keyval", .type = DynamicType::Primitive(TypeKind::UINT32), .isKey = true},
                     {.name = "baggage", .type = DynamicType::Sequence(DynamicType::Primitive(TypeKind::BYTE))}});
}

// With baggage, its octets run through every value from 0 to 255.
std::vector<std::uint8_t> KeyedSeqPayload(const mw::DynamicTypePtr& type, std::size_t baggage = 0) {
    mw::DynamicData sample(type);
    sample.SetUInt32("seq", 123456);
    sample.SetUInt32("keyval", 7);
    if (baggage > 0) {
        std::vector<std::uint8_t> bytes(baggage);
        for (std::size_t i = 0; i < baggage; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        sample.SetValues<std::uint8_t>("baggage", bytes);
    }
    return mw::ToCdrBuffer(sample, {mw::CdrVersion::XCDR1, true});
}

constexpr std::size_t kLargeBaggage = 16384;

// The captured message of a passive sample: every metadata group is written.
std::shared_ptr<RTPSUserDataMessage> CapturedMessage() {
    auto message = std::make_shared<RTPSUserDataMessage>();
    message->packetHeader = std::make_shared<PacketHeader>();
    message->packetHeader->ts_sec = 1700000000;
    message->packetHeader->ts_usec = 123456;
    auto ip = std::make_shared<IPHeader>();
    ip->version = 4;
    ip->header_length = 20;
    ip->total_len = 120;
    ip->identification = 4321;
    ip->dont_fragment_flag = 1;
    ip->ttl = 64;
    ip->crc = 0xBEEF;
    ip->src_ip = "127.0.0.1";
    ip->dst_ip = "239.255.0.1";
    message->ipHeader = ip;
    auto udp = std::make_shared<UDPHeader>();
    udp->src_port = 40000;
    udp->dst_port = 7401;
    udp->length = 100;
    udp->crc = 0x1234;
    message->udpHeader = udp;
    auto rtps = std::make_shared<RTPSMessageHeader>();
    for (std::uint8_t i = 0; i < 12; ++i) rtps->guidPrefix[i] = static_cast<std::uint8_t>(0x10 + i);
    rtps->hasTimestamp = true;
    rtps->timestamp = 1700000000500000000ll;
    message->rtpsHeader = rtps;
    message->header = std::make_shared<RTPSUserDataMessageHeader>();
    message->header->writerId = 0x102;
    message->header->sequenceNumberLow = 99;
    return message;
}

struct Rates {
    double decode = 0, json = 0, map = 0, both = 0;
    std::size_t fields = 0, textBytes = 0;
};

// A fixed count of samples instead of a timed run: instruction counts under a profiler compare
// between builds.
struct FixedCount {
    bool json = true, map = true;
    std::uint64_t samples = 0;
};

Rates Measure(const mw::DynamicTypePtr& type, const std::vector<std::uint8_t>& payload,
              const std::shared_ptr<RTPSUserDataMessage>& message, double seconds, bool dissectOnly,
              const FixedCount& fixed = {}) {
    Rates rates;
    const auto both = Configuration(true, true);
    const auto processor = std::make_shared<TypeProcessor>(type->Name(), type, both);
    mw::DynamicData decoded(type);
    if (!dissectOnly) {
        rates.decode = SamplesPerSecond([&] {
            mw::FromCdrBuffer(payload, decoded);
            g_sink = g_sink + decoded.MemberCount();
        }, seconds);
    }
    // As a processor makes, fills and delivers one sample: the listener takes the JSON text and reads
    // the field map; nobody keeps the sample.
    const auto dissect = [&](const std::shared_ptr<InternalEngineConfiguration>& c) {
        mw::FromCdrBuffer(payload, decoded);
        auto metadata = std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), "DDSPerfRDataKS", 0, message);
        if (message) FillSampleInfoFromRTPSMessage(*metadata, message);
        auto sample = std::make_shared<DDSSample>(processor->totalSize, metadata, processor->columns, c);
        DynamicDataDissector::DissectDynamicData(decoded, sample, c);
        SampleMetadataDissector::FeedOutputter(sample, c);
        std::size_t textBytes = 0;
        if (c->enableJsonOutput)
            textBytes = DeliveryJsonText(*sample, Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING).size();
        const std::size_t fields = sample->outputter.mapOutput.size();
        rates.fields = std::max(rates.fields, fields);
        rates.textBytes = std::max(rates.textBytes, textBytes);
        g_sink = g_sink + textBytes + fields;
    };
    if (fixed.samples > 0) {
        const auto c = Configuration(fixed.json, fixed.map);
        for (std::uint64_t i = 0; i < fixed.samples; ++i) dissect(c);
        return rates;
    }
    rates.both = SamplesPerSecond([&] { dissect(both); }, seconds);
    if (dissectOnly) return rates;
    const auto jsonOnly = Configuration(true, false);
    rates.json = SamplesPerSecond([&] { dissect(jsonOnly); }, seconds);
    const auto mapOnly = Configuration(false, true);
    rates.map = SamplesPerSecond([&] { dissect(mapOnly); }, seconds);
    return rates;
}

void Print(const char* name, std::size_t bytes, const Rates& r) {
    std::printf("%s: %zu bytes, %zu MAP fields, %zu bytes of JSON text\n", name, bytes, r.fields, r.textBytes);
    std::printf("  plain decode:  %10.0f samples/s\n", r.decode);
    const auto line = [&](const char* what, double rate) {
        std::printf("  %-13s %10.0f samples/s  %7.2f x the decode\n", what, rate, r.decode / rate);
    };
    line("JSON only:", r.json);
    line("MAP only:", r.map);
    line("JSON and MAP:", r.both);
}

}  // namespace

// With the argument "dissect" only the JSON and MAP dissection of both samples runs (for a profiler).
// With "count <json|map|both> <reference|keyed|keyed16k> N" one output choice dissects one sample N
// times.
int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "count") {
        const std::string outputs = argv[2];
        FixedCount fixed{.json = outputs != "map", .map = outputs != "json", .samples = std::stoull(argv[4])};
        EngineLog::SetThreshold(Velorin::error);
        const std::string sample = argv[3];
        if (sample == "keyed" || sample == "keyed16k") {
            const mw::DynamicTypePtr keyed = KeyedSeqType();
            Measure(keyed, KeyedSeqPayload(keyed, sample == "keyed" ? 0 : kLargeBaggage), CapturedMessage(), 0, true,
                    fixed);
        } else {
            Measure(ReferenceType(), ReferencePayload(), nullptr, 0, true, fixed);
        }
        return 0;
    }
    const bool dissectOnly = argc > 1 && std::string(argv[1]) == "dissect";
    const double seconds = dissectOnly ? 2.0 : 0.6;
    EngineLog::SetThreshold(Velorin::error);

    const mw::DynamicTypePtr reference = ReferenceType();
    const std::vector<std::uint8_t> referencePayload = ReferencePayload();
    const Rates large = Measure(reference, referencePayload, nullptr, seconds, dissectOnly);

    const mw::DynamicTypePtr keyed = KeyedSeqType();
    const std::vector<std::uint8_t> keyedPayload = KeyedSeqPayload(keyed);
    const Rates small = Measure(keyed, keyedPayload, CapturedMessage(), seconds, dissectOnly);
    const std::vector<std::uint8_t> baggagePayload = KeyedSeqPayload(keyed, kLargeBaggage);
    const Rates baggage = Measure(keyed, baggagePayload, CapturedMessage(), seconds, dissectOnly);
    if (dissectOnly) return 0;

    Print("reference sample", referencePayload.size(), large);
    Print("small keyed sample (KeyedSeq) with captured-packet metadata", keyedPayload.size(), small);
    Print("keyed sample with 16 KiB baggage (KeyedSeq, 16,384 octets) with captured-packet metadata",
          baggagePayload.size(), baggage);
    return 0;
}
