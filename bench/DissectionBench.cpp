// Samples per second for dissecting the reference sample from its serialized bytes into JSON text and
// field map (decode, data walk, metadata, JSON dump), next to the plain decode of the same bytes, in one
// run. Each path runs for about a second, three times; the best run counts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ReferenceSample.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleMetadataDissector.h"
#include "dissection/SampleRecords.h"
#include "dissection/TypeProcessor.h"
#include "middleware/cdr/Cdr.h"

namespace {

volatile std::size_t g_sink = 0;

double SamplesPerSecond(const std::function<void()>& once) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t n = 0;
        double elapsed = 0;
        do {
            once();
            ++n;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 1.0);
        best = std::max(best, static_cast<double>(n) / elapsed);
    }
    return best;
}

}  // namespace

// With the argument "dissect" only the dissection runs (for a profiler).
int main(int argc, char** argv) {
    const bool dissectOnly = argc > 1 && std::string(argv[1]) == "dissect";
    EngineLog::SetThreshold(Velorin::error);
    const mw::DynamicTypePtr type = ReferenceType();
    const std::vector<std::uint8_t> payload = ReferencePayload();

    const auto configuration = [](bool json, bool map) {
        auto c = std::make_shared<InternalEngineConfiguration>();
        c->enableJsonOutput = json;
        c->enableMapOutput = map;
        c->outputKinds = (map ? static_cast<std::uint32_t>(OutputKind::MAP) : 0u) |
                         (json ? static_cast<std::uint32_t>(OutputKind::JSON) : 0u);
        return c;
    };
    const auto config = configuration(true, true);
    const auto processor = std::make_shared<TypeProcessor>(type->Name(), type, config);

    mw::DynamicData decoded(type);
    const double decodeRate = dissectOnly ? 1 : SamplesPerSecond([&] {
        mw::FromCdrBuffer(payload, decoded);
        g_sink = g_sink + decoded.MemberCount();
    });

    std::size_t fields = 0;
    std::size_t textBytes = 0;
    const auto dissect = [&](const std::shared_ptr<InternalEngineConfiguration>& c) {
        mw::FromCdrBuffer(payload, decoded);
        auto metadata = std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), "Reference", 0, nullptr);
        auto sample = std::make_shared<DDSSample>(processor->totalSize, metadata, processor->columns, c);
        DynamicDataDissector::DissectDynamicData(decoded, sample, c);
        SampleMetadataDissector::FeedOutputter(sample, c);
        const std::string text = c->enableJsonOutput ? sample->outputter.sampleJson.dump() : std::string();
        fields = std::max(fields, sample->outputter.mapOutput.size());
        textBytes = std::max(textBytes, text.size());
        g_sink = g_sink + text.size() + sample->outputter.mapOutput.size();
    };
    const double dissectRate = SamplesPerSecond([&] { dissect(config); });
    if (dissectOnly) return 0;
    const auto jsonOnly = configuration(true, false);
    const double jsonRate = SamplesPerSecond([&] { dissect(jsonOnly); });
    const auto mapOnly = configuration(false, true);
    const double mapRate = SamplesPerSecond([&] { dissect(mapOnly); });

    std::printf("reference sample: %zu bytes, %zu columns, %zu MAP fields, %zu bytes of JSON text\n", payload.size(),
                processor->columns->size(), fields, textBytes);
    std::printf("plain decode:                   %10.0f samples/s\n", decodeRate);
    std::printf("decode + dissect, JSON and MAP: %10.0f samples/s (%.2f times the decode)\n", dissectRate,
                decodeRate / dissectRate);
    std::printf("decode + dissect, JSON only:    %10.0f samples/s (%.2f times the decode)\n", jsonRate,
                decodeRate / jsonRate);
    std::printf("decode + dissect, MAP only:     %10.0f samples/s (%.2f times the decode)\n", mapRate,
                decodeRate / mapRate);
    return 0;
}
