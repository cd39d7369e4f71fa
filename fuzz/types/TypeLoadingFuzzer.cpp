// A DDS-XML type document loaded, then every loaded type given a default sample, its serialized form
// decoded back and its type walk. A refusal (XmlTypeError, CdrError, ...) is expected; a crash, a
// sanitizer report or a leak is a finding.

#include <filesystem>
#include <memory>

#include "FuzzSupport.h"
#include "config/InternalEngineConfiguration.h"
#include "dissection/TypeProcessor.h"
#include "middleware/cdr/Cdr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Includes resolve against a folder that holds nothing.
    static const std::filesystem::path base = std::filesystem::temp_directory_path() / "vt-fuzz-no-includes";
    static const auto configuration = [] {
        auto c = std::make_shared<InternalEngineConfiguration>();
        c->enableJsonOutput = true;
        c->enableMapOutput = true;
        return c;
    }();
    mw::TypeRegistry registry;
    try {
        mw::LoadTypesFromString(vt_fuzz::AsText(data, size), registry, base);
    } catch (const std::exception&) {
    }
    for (const auto& name : registry.Names()) {
        try {
            const auto type = registry.Find(name);
            const mw::DynamicData sample(type);
            const auto wire = mw::ToCdrBuffer(sample, mw::Encoding{mw::CdrVersion::XCDR2, true});
            (void)mw::FromCdrBuffer(type, wire);
            TypeProcessor processor(name, type, configuration, nullptr);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
