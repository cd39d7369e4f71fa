/*
 * Provides the shared set-up for the dissection tests, in the order an engine builds it.
 * MakeConfiguration turns a Formats choice into an engine configuration, and TypeFromXml loads one
 * named type from DDS-XML text. MakeProcessor builds that type's processor, MakeSample sizes and
 * lays out a sample from the processor, and Dissect runs a value through DynamicDataDissector into
 * the sample. Dissected then reads back the sample's "SampleData" JSON member and its field map.
 */
#pragma once

// Shared set-up of the dissection tests: engine configurations with chosen output formats, types from
// DDS-XML texts, and samples run through the data walk.

#include <memory>
#include <string>

#include "config/InternalEngineConfiguration.h"
#include "dissection/DataProcessor.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleRecords.h"
#include "dissection/TypeFilesMetadataMaps.h"
#include "dissection/TypeProcessor.h"
#include "middleware/data/DynamicData.h"
#include "middleware/xml/TypeLoader.h"

// Output choices for one test. The defaults turn both outputs on, write booleans as numbers, write
// character and byte arrays element by element, write enumerations by value, and allow blobs up to
// the largest 32-bit size.
struct Formats {
    bool json = true;
    bool map = true;
    Velorin::BooleanFormat boolean = Velorin::BooleanFormat::NUMERIC;
    Velorin::CharArrayFormat chars = Velorin::CharArrayFormat::BYTE;
    Velorin::ByteArrayFormat bytes = Velorin::ByteArrayFormat::ELEMENT;
    Velorin::EnumFormat enums = Velorin::EnumFormat::VALUE;
    std::uint32_t blobOutputMaxSize = 4294967295u;
};

inline std::shared_ptr<InternalEngineConfiguration> MakeConfiguration(const Formats& f = {}) {
    auto c = std::make_shared<InternalEngineConfiguration>();
    c->enableJsonOutput = f.json;
    c->enableMapOutput = f.map;
    // The kinds word mirrors the two flags as bits: 4 when map output is on and 8 when JSON is on,
    // so the defaults give 12 and both off gives 0.
    c->outputKinds = (f.map ? 4u : 0u) | (f.json ? 8u : 0u);
    c->booleanOutputFormat = f.boolean;
    c->charArrayOutputFormat = f.chars;
    c->byteArrayOutputFormat = f.bytes;
    c->enumOutputFormat = f.enums;
    c->blobOutputMaxSize = f.blobOutputMaxSize;
    return c;
}

// An unknown name throws instead of returning an empty pointer, so a test fails at the lookup and
// not later.
inline mw::DynamicTypePtr TypeFromXml(const std::string& xml, const std::string& name) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromString(xml, registry);
    auto type = registry.Find(name);
    if (!type) throw std::runtime_error("no type " + name);
    return type;
}

// A processor of the type, built as the engines build theirs.
inline std::shared_ptr<TypeProcessor> MakeProcessor(const mw::DynamicTypePtr& type,
                                                    const std::shared_ptr<InternalEngineConfiguration>& config,
                                                    const TypeFilesMetadata* metadata = nullptr) {
    return std::make_shared<TypeProcessor>(type->Name(), type, config, metadata);
}

inline std::shared_ptr<DDSSample> MakeSample(const TypeProcessor& processor,
                                             const std::shared_ptr<InternalEngineConfiguration>& config,
                                             std::shared_ptr<RTPSUserDataMessage> message = nullptr,
                                             std::optional<std::int32_t> domain = 7) {
    // Each sample gets fresh sample info and the topic "Topic". The domain is 7 unless the caller
    // passes another value or nullopt, and a given message is moved into the metadata.
    auto metadata = std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), "Topic", domain, std::move(message));
    // The sample is sized by the processor's total size and laid out by its columns.
    return std::make_shared<DDSSample>(processor.totalSize, metadata, processor.columns, config);
}

struct Dissected {
    std::shared_ptr<DDSSample> sample;
    Json SampleData() const { return sample->outputter.Document().at("SampleData"); }
    const FieldMap& Map() const { return sample->outputter.mapOutput; }
};

// Builds a new configuration, processor and sample on every call, so calls share no state; the
// processor comes from the value's own type.
inline Dissected Dissect(const mw::DynamicData& value, const Formats& formats = {}) {
    auto config = MakeConfiguration(formats);
    auto processor = MakeProcessor(value.TypePtr(), config);
    auto sample = MakeSample(*processor, config);
    DynamicDataDissector::DissectDynamicData(value, sample, config);
    return {sample};
}
