// Serialized data of a recording's type decoded, keyed and dissected as a received sample is. Refusals
// (CdrError, a dissection error) are expected; a crash, a sanitizer report or a leak is a finding.

#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>

#include "FuzzSupport.h"
#include "config/InternalEngineConfiguration.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleRecords.h"
#include "dissection/TypeProcessor.h"
#include "middleware/cdr/Cdr.h"

namespace {

// Options byte: bit 0 four-byte wide characters, bits 1-4 the output formats.
std::shared_ptr<InternalEngineConfiguration> Configuration(std::uint8_t options) {
    // Turns both JSON and map output on so each input drives both builders. Bit 1 picks string
    // booleans, bit 2 string char arrays, bit 3 buffer byte arrays and bit 4 enum value with name;
    // options 0x0a, for example, gives STRING booleans and BUFFER byte arrays and leaves the rest
    // at their defaults.
    auto c = std::make_shared<InternalEngineConfiguration>();
    c->enableJsonOutput = true;
    c->enableMapOutput = true;
    c->outputKinds = 4u | 8u;
    c->booleanOutputFormat = (options & 2) ? Velorin::BooleanFormat::STRING : Velorin::BooleanFormat::NUMERIC;
    c->charArrayOutputFormat = (options & 4) ? Velorin::CharArrayFormat::STRING : Velorin::CharArrayFormat::BYTE;
    c->byteArrayOutputFormat = (options & 8) ? Velorin::ByteArrayFormat::BUFFER : Velorin::ByteArrayFormat::ELEMENT;
    c->enumOutputFormat = (options & 16) ? Velorin::EnumFormat::VALUE_AND_NAME : Velorin::EnumFormat::VALUE;
    return c;
}

// Holds the configuration next to the processor built from it, so both live as long as the cache
// entry.
struct Dissection {
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<TypeProcessor> processor;
};

const Dissection& DissectionOf(const mw::DynamicTypePtr& type, std::uint8_t options) {
    // Builds one TypeProcessor per pair of type and options byte and reuses it for every later
    // input with the same pair; entries are never removed.
    static std::map<std::pair<const mw::DynamicType*, std::uint8_t>, Dissection> cache;
    auto [it, added] = cache.try_emplace({type.get(), options});
    if (added) {
        it->second.configuration = Configuration(options);
        it->second.processor =
            std::make_shared<TypeProcessor>(type->Name(), type, it->second.configuration, nullptr);
    }
    return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An input is a type's scoped name, a NUL, an options byte and then the payload; inputs
    // without a NUL, or with nothing after it, are skipped.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (nul == nullptr || nul + 1 == data + size) return 0;
    const auto type = vt_fuzz::FixtureTypes().Find(vt_fuzz::AsText(data, static_cast<std::size_t>(nul - data)));
    // An unknown type name returns -1, which tells libFuzzer to keep the input out of its corpus.
    if (!type) return -1;
    // Masking keeps the five option bits, so 0xff becomes 0x1f.
    const std::uint8_t options = nul[1] & 0x1f;
    const std::span<const std::uint8_t> payload(nul + 2, data + size);

    mw::CdrOptions cdr;
    cdr.wcharSize = (options & 1) ? 4 : 2;
    try {
        const mw::DynamicData sample = mw::FromCdrBuffer(type, payload, cdr);
        (void)mw::ComputeKeyHash(sample);
        const Dissection& d = DissectionOf(type, options);
        auto metadata = std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), "Topic", 0, nullptr);
        // Sizes the output sample from the cached processor's total size and columns, as a
        // received sample would be.
        auto out = std::make_shared<DDSSample>(d.processor->totalSize, metadata, d.processor->columns, d.configuration);
        DynamicDataDissector::DissectDynamicData(sample, out, d.configuration);
        (void)out->outputter.sampleJson.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
    }
    return 0;
}
