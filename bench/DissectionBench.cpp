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

    auto config = std::make_shared<InternalEngineConfiguration>();
    config->enableJsonOutput = config->enableMapOutput = true;
    config->outputKinds = static_cast<std::uint32_t>(OutputKind::MAP) | static_cast<std::uint32_t>(OutputKind::JSON);
    const auto processor = std::make_shared<TypeProcessor>(type->Name(), type, config);

    mw::DynamicData decoded(type);
    const double decodeRate = dissectOnly ? 1 : SamplesPerSecond([&] {
        mw::FromCdrBuffer(payload, decoded);
        g_sink = g_sink + decoded.MemberCount();
    });

    std::size_t fields = 0;
    std::size_t textBytes = 0;
    const double dissectRate = SamplesPerSecond([&] {
        mw::FromCdrBuffer(payload, decoded);
        auto metadata = std::make_shared<SampleMetadata>(std::make_shared<SampleInfo>(), "Reference", 0, nullptr);
        auto sample = std::make_shared<DDSSample>(processor->totalSize, metadata, processor->columns, config);
        DynamicDataDissector::DissectDynamicData(decoded, sample, config);
        SampleMetadataDissector::FeedOutputter(sample, config);
        const std::string text = sample->outputter.sampleJson.dump();
        fields = sample->outputter.mapOutput.size();
        textBytes = text.size();
        g_sink = g_sink + textBytes;
    });

    std::printf("reference sample: %zu bytes, %zu columns, %zu MAP fields, %zu bytes of JSON text\n", payload.size(),
                processor->columns->size(), fields, textBytes);
    std::printf("plain decode:                 %12.0f samples/s\n", decodeRate);
    std::printf("decode + dissect (JSON + MAP): %12.0f samples/s\n", dissectRate);
    std::printf("dissection costs %.2f times the plain decode\n", decodeRate / dissectRate);
    return 0;
}
