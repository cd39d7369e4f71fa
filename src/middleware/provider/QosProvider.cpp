/*
 * Builds a full snapshot of types, DDS definitions and QoS profiles from a policy and swaps it in
 * under a mutex. Load uses only objects it creates itself, so a throw leaves policy_ and content_
 * untouched. SetPolicy replaces both together once loading succeeds. Every accessor copies
 * content_ under the lock through Current and reads from that copy, so a caller keeps a consistent
 * snapshot while another thread swaps or unloads.
 */
#include "middleware/provider/QosProvider.h"

#include <set>

#include "middleware/provider/DdsDocumentParser.h"
#include "middleware/xml/XmlSource.h"

namespace mw {

namespace fs = std::filesystem;

namespace {

fs::path EntryBase(const std::vector<fs::path>& entryBases, std::size_t index, const fs::path& base) {
    // For example, with urlBaseFolders {"", "cfg"}, entry 0 uses base, entry 1 uses absolute
    // "cfg", and entry 2 uses base.
    return index < entryBases.size() && !entryBases[index].empty() ? fs::absolute(entryBases[index]) : base;
}

}  // namespace

std::shared_ptr<const QosProvider::Content> QosProvider::Load(const ProfilePolicy& policy) {
    // Resolved once per load, so later changes of the current directory do not move it.
    const fs::path policyBase = policy.baseFolder.empty() ? fs::current_path() : fs::absolute(policy.baseFolder);
    auto types = std::make_shared<TypeRegistry>();
    auto definitions = std::make_shared<DdsDefinitions>();
    for (std::size_t i = 0; i < policy.stringProfiles.size(); ++i) {
        // Labels count from one: the first text is "<string profile 1>".
        const XmlSource source(policy.stringProfiles[i], "<string profile " + std::to_string(i + 1) + ">");
        LoadTypesFromSource(source, *types, EntryBase(policy.stringBaseFolders, i, policyBase), policy.fileIncludes);
        ParseDdsDefinitions(source, *definitions);
    }
    std::set<fs::path> urlFiles;
    for (std::size_t i = 0; i < policy.urlProfiles.size(); ++i) {
        const auto& url = policy.urlProfiles[i];
        const fs::path base = EntryBase(policy.urlBaseFolders, i, policyBase);
        // Normalized so that "x/../a.xml" and "a.xml" count as one file. A repeated file is
        // skipped entirely, definitions included.
        const auto file = fs::weakly_canonical(base / url);
        if (!urlFiles.insert(file).second) continue;
        const auto source = XmlSource::FromFile(file);
        // Types of a file also reached through an include are loaded once; its other content here.
        const bool fixedBase = policy.fileIncludes == IncludeResolution::FIXED_BASE;
        if (types->MarkFileLoaded(file))
            LoadTypesFromSource(source, *types, fixedBase ? base : file.parent_path(), policy.fileIncludes);
        ParseDdsDefinitions(source, *definitions);
    }
    auto content = std::make_shared<Content>();
    content->types = std::move(types);
    // Built before definitions is moved from, and it shares ownership of it. Its constructor's
    // checks can throw, which abandons the whole load.
    content->qos = std::make_shared<QosProfiles>(definitions);
    content->definitions = std::move(definitions);
    return content;
}

ProfilePolicy QosProvider::GetPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void QosProvider::SetPolicy(ProfilePolicy policy) {
    // Loading happens before locking, so file reading stays outside the lock and a failure changes
    // nothing.
    auto content = Load(policy);
    std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
    content_ = std::move(content);
}

void QosProvider::UnloadProfiles() {
    std::lock_guard lock(mutex_);
    content_.reset();
}

std::shared_ptr<const QosProvider::Content> QosProvider::Current() const {
    std::lock_guard lock(mutex_);
    return content_;
}

std::vector<std::string> QosProvider::TypeLibraries() const {
    // Without loaded content no library is listed; with it, only kTypeLibrary is.
    if (!Current()) return {};
    return {std::string(kTypeLibrary)};
}

DynamicTypePtr QosProvider::GetType(std::string_view library, std::string_view typeName) const {
    const auto content = Current();
    if (!content || library != kTypeLibrary) throw QosProviderError("no type library '" + std::string(library) + "'");
    auto type = content->types->Find(typeName);
    if (!type)
        throw QosProviderError("no type '" + std::string(typeName) + "' in type library '" + std::string(library) +
                               "'");
    return type;
}

std::shared_ptr<const TypeRegistry> QosProvider::Types() const {
    const auto content = Current();
    return content ? content->types : nullptr;
}

std::shared_ptr<const DdsDefinitions> QosProvider::Definitions() const {
    const auto content = Current();
    return content ? content->definitions : nullptr;
}

std::shared_ptr<const QosProfiles> QosProvider::Qos() const {
    const auto content = Current();
    return content ? content->qos : nullptr;
}

}  // namespace mw
