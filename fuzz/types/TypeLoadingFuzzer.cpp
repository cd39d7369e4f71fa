// A DDS-XML type document loaded, then every loaded type given a default sample, its serialized form
// decoded back and its type walk. A refusal (XmlTypeError, CdrError, ...) is expected; a crash, a
// sanitizer report or a leak is a finding.

#include <algorithm>
#include <filesystem>
#include <memory>

#include "FuzzSupport.h"
#include "config/InternalEngineConfiguration.h"
#include "dissection/TypeProcessor.h"
#include "middleware/cdr/Cdr.h"

namespace {

// Columns of the type walk, saturating: it writes one per array element. A type may lawfully declare
// arrays of millions of elements; its walk and sample are then as large as it says, which is no finding.
std::uint64_t Columns(const mw::DynamicType& type) {
    constexpr std::uint64_t kMany = 1u << 20;
    const mw::DynamicType& t = *mw::ResolveType(&type);
    std::uint64_t n = 1;
    switch (t.Kind()) {
    case mw::TypeKind::STRUCTURE:
    case mw::TypeKind::UNION:
        for (const auto& m : t.AllMembers()) n = std::min(kMany, n + Columns(*m.type));
        return n;
    case mw::TypeKind::ARRAY: {
        const std::uint64_t each = Columns(*t.ElementType());
        return t.TotalElementCount() > kMany / each ? kMany : std::min(kMany, 1 + each * t.TotalElementCount());
    }
    case mw::TypeKind::SEQUENCE: return std::min(kMany, 1 + Columns(*t.ElementType()));
    default: return 1;
    }
}

}  // namespace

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
            if (Columns(*type) > 100000 || mw::DefaultValueMemory(*type) > (64u << 20)) continue;
            const mw::DynamicData sample(type);
            const auto wire = mw::ToCdrBuffer(sample, mw::Encoding{mw::CdrVersion::XCDR2, true});
            (void)mw::FromCdrBuffer(type, wire);
            TypeProcessor processor(name, type, configuration, nullptr);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
