#pragma once

// Our DDS-XML QoS provider: created empty, given a profile policy (XML texts and files) from which
// it loads its types, QoS profiles and domain and participant definitions at once.

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "middleware/provider/DdsDefinitions.h"
#include "middleware/provider/QosProfiles.h"
#include "middleware/xml/TypeLoader.h"

namespace mw {

// A lookup the provider cannot answer (no such type library or type).
class QosProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProfilePolicy {
    // XML documents given as text (<dds> or <types>), loaded first, in order.
    std::vector<std::string> stringProfiles;
    // XML files (<dds> or <types>), loaded after the texts, in order.
    std::vector<std::string> urlProfiles;
    // We never load profile files of our own accord; the flags are kept for whoever reads the policy.
    bool ignoreUserProfile = true;
    bool ignoreEnvironmentProfile = true;
    bool ignoreResourceProfile = true;
    // Folder against which relative url entries and the texts' includes resolve; the current
    // directory when empty.
    std::filesystem::path baseFolder;
    // How the includes of files resolve: against the including file's folder, or all against baseFolder.
    IncludeResolution fileIncludes = IncludeResolution::INCLUDING_FILE;
    // Per entry of stringProfiles / urlProfiles (same index): the folder that entry uses in place of
    // baseFolder, for files loaded under different working folders. Missing or empty: baseFolder.
    std::vector<std::filesystem::path> stringBaseFolders;
    std::vector<std::filesystem::path> urlBaseFolders;
};

class QosProvider {
public:
    // The one type library a provider with a policy lists.
    static constexpr std::string_view kTypeLibrary = "types";

    QosProvider() = default;
    QosProvider(const QosProvider&) = delete;
    QosProvider& operator=(const QosProvider&) = delete;

    ProfilePolicy GetPolicy() const;
    // Loads everything the policy names into a new content that replaces the old one. A failure
    // throws (XmlTypeError, XmlConfigError) and leaves the provider and its policy as they were.
    void SetPolicy(ProfilePolicy policy);
    // Drops the loaded content; the provider then lists no type library.
    void UnloadProfiles();

    std::vector<std::string> TypeLibraries() const;
    // Throws QosProviderError for an unknown library or type; never returns nullptr.
    DynamicTypePtr GetType(std::string_view library, std::string_view typeName) const;

    // Snapshots of the loaded content; they stay valid after the provider changes. nullptr before
    // a policy is set and after UnloadProfiles.
    std::shared_ptr<const TypeRegistry> Types() const;
    std::shared_ptr<const DdsDefinitions> Definitions() const;
    std::shared_ptr<const QosProfiles> Qos() const;

private:
    struct Content {
        std::shared_ptr<const TypeRegistry> types;
        std::shared_ptr<const DdsDefinitions> definitions;
        std::shared_ptr<const QosProfiles> qos;
    };
    static std::shared_ptr<const Content> Load(const ProfilePolicy& policy);
    std::shared_ptr<const Content> Current() const;

    mutable std::mutex mutex_;
    ProfilePolicy policy_;
    std::shared_ptr<const Content> content_;
};

}  // namespace mw
