// Finding the configured DDS XML files and loading them into the main provider, with their type-file
// documentation, QoS profile names and the participant file.

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "config/EngineDDSConfig.h"
#include "config/PlainError.h"
#include "config/QuotedPath.h"
#include "config/XMLParser.h"
#include "config/XmlEscape.h"
#include "core/log/EngineLog.h"

namespace fs = std::filesystem;

namespace {

// Profile text that stands in for the type files while none is loaded, both in the initial policy
// and after a reload that finds none.
constexpr const char* kEmptyTypes = "<dds><types></types></dds>";

// Loading touches the process-wide schema validators and must not interleave between engines.
std::mutex& LoadingMutex() {
    // A function-local static, constructed on first use and shared by every EngineDDSConfig in the
    // process.
    static std::mutex mutex;
    return mutex;
}

// The path is XML-escaped because it lands inside an attribute value of generated profile text.
std::string IncludeLine(const fs::path& file) { return "<include file=\"" + XmlEscaped(file.string()) + "\"/>"; }

// Depth first, each folder's entries in name order so that the load order does not depend on the file
// system; symbolic links to folders are not entered.
void WalkSorted(const fs::path& folder, const std::function<void(const fs::path&)>& onFile) {
    // Paths compare element by element, so a folder "a" holding "z.xml" sorts before the file
    // "b.xml" beside it, and "a/z.xml" loads first.
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
        // is_directory follows links, so only the is_symlink test keeps a linked folder out; a
        // link to a regular file still passes is_regular_file and is loaded.
        if (entry.is_directory() && !entry.is_symlink()) {
            WalkSorted(entry.path(), onFile);
        } else if (entry.is_regular_file()) {
            onFile(entry.path());
        }
    }
}

// The document kind: the root's name, except that a dds root holding nothing after its first types
// element is a type file.
std::string KindOf(const pugi::xml_node& root) {
    const std::string name = root.name();
    if (name == "dds") {
        const pugi::xml_node types = root.child("types");
        // For example, <dds><types/></dds> gives "types", <dds><types/><qos_library/></dds> gives
        // "dds", and a root <types> gives "types" as written.
        if (types && !types.next_sibling()) {
            return "types";
        }
    }
    return name;
}

void RequireValidSchema(const fs::path& path, bool rootIsDds) {
    // The second argument is 1 for a dds root and 0 for a bare types root; the error lines are
    // joined without separators into one message.
    const SchemaValidationResult validation = XMLParser::ValidateXMLScheme(path, rootIsDds ? 1 : 0);
    if (!validation.valid) {
        std::string lines;
        for (const auto& line : validation.errorLines) {
            lines += line;
        }
        throw std::runtime_error("Errors in xml file " + path.string() + " : " + lines);
    }
}

}  // namespace

mw::ProfilePolicy EngineDDSConfig::CurrentPolicy() const {
    if (mainQosProvider) {
        return mainQosProvider->GetPolicy();
    }
    mw::ProfilePolicy policy;
    policy.stringProfiles = {kEmptyTypes};
    // Includes resolve against the folder each file was loaded under, as against a working directory.
    policy.fileIncludes = mw::IncludeResolution::FIXED_BASE;
    return policy;
}

void EngineDDSConfig::RebuildMainProvider(const mw::ProfilePolicy& policy) {
    // The new provider gets its policy before it replaces the current one, so a SetPolicy that
    // raises leaves mainQosProvider as it was.
    auto provider = std::make_shared<mw::QosProvider>();
    provider->SetPolicy(policy);
    mainQosProvider = std::move(provider);
}

void EngineDDSConfig::LoadDDSConfigurationFiles() {
    std::lock_guard lock(LoadingMutex());
    try {
        // Dropping the provider first makes CurrentPolicy start from the empty policy, so DDS
        // files from an earlier load are not carried over.
        mainQosProvider.reset();
        RebuildMainProvider(CurrentPolicy());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Cannot set DDS QOS provider basic params. Error = ") + e.what());
    }
    const fs::path workingFolder = fs::current_path();
    for (const auto& entry : ddsConfigurationPaths) {
        LoadConfiguredPath(entry, workingFolder);
    }
}

void EngineDDSConfig::LoadConfiguredPath(const fs::path& entry, const fs::path& workingFolder) {
    // Joining keeps an absolute entry as it is: with working folder /run, "cfg" becomes /run/cfg,
    // while "/etc/dds" stays /etc/dds.
    const fs::path absolute = workingFolder / entry;
    const fs::file_status status = fs::status(absolute);
    if (!fs::exists(status)) {
        throw std::runtime_error("Path " + absolute.string() + " Doesn't exist.");
    }
    if (fs::is_directory(status)) {
        // Every file found under the folder, however deep, resolves its includes against the
        // configured folder itself, not against its own subfolder.
        WalkSorted(absolute, [&](const fs::path& file) { LoadXMLFile(file, absolute); });
    } else if (fs::is_regular_file(status)) {
        LoadXMLFile(absolute, absolute.parent_path());
    } else {
        throw std::runtime_error("Path " + absolute.string() + " is not a file or directory");
    }
    // The type files gathered by this entry join the main provider before the next entry is
    // loaded.
    ReloadTypeFiles();
}

void EngineDDSConfig::LoadXMLFile(fs::path path, const fs::path& baseFolder) {
    try {
        // Normalising here gives the exact key the duplicate checks compare; an absolute path
        // ignores baseFolder.
        path = (baseFolder / path).lexically_normal();
        // The test is exact and case-sensitive, so a file named "a.XML", or any non-XML file met
        // in a walked folder, raises and ends the load.
        if (path.extension().string() != ".xml") {
            throw std::runtime_error("File " + path.string() + " is not an XML file");
        }
        pugi::xml_document document;
        if (!document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto)) {
            throw std::runtime_error("File " + path.string() + " is corrupted.");
        }
        const pugi::xml_node root = document.document_element();
        const std::string kind = KindOf(root);
        if (kind == "types") {
            LoadTypeFile(path, baseFolder, std::string_view(root.name()) == "dds");
        } else if (kind == "dds") {
            LoadDdsFile(path, baseFolder, root);
        } else {
            VT_LOG(Velorin::warning, " file " + QuotedPath(path) +
                                         " is not a OMG-DDS compatible file (should be document of kind <types> or "
                                         "<dds>). Skipping file");
        }
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "Error processing " + QuotedPath(path) +
                                   " (Might be due to files' load ordering/dependencies or non-DDS compliant XML. "
                                   "Skipping file). error: " +
                                   e.what());
        throw PlainError(e.what());
    }
}

void EngineDDSConfig::LoadTypeFile(const fs::path& path, const fs::path& baseFolder, bool rootIsDds) {
    // Validation comes before the duplicate check, so a file seen twice is validated both times.
    RequireValidSchema(path, rootIsDds);
    if (loadedTypeFiles_.contains(path.string())) {
        VT_LOG(Velorin::debug, "File " + QuotedPath(path) + " already loaded by engine . Skipping file");
        return;
    }
    // ExtractTypeFilesInfo runs before the file is marked loaded, so a failure there leaves the
    // file unrecorded and it can be tried again.
    XMLParser::ExtractTypeFilesInfo(TypeFileRecord{path, baseFolder}, *this);
    loadedTypeFiles_.insert(path.string());
    typeFilesIncludeText += IncludeLine(path);
    typeFiles.push_back(TypeFileRecord{path, baseFolder});
    VT_LOG(Velorin::info, "Successfully loaded DDS xml configuration file: " + QuotedPath(path));
}

void EngineDDSConfig::LoadDdsFile(const fs::path& path, const fs::path& baseFolder, const pugi::xml_node& root) {
    RequireValidSchema(path, true);
    // A relative include resolves against baseFolder, the folder the file was loaded under; for a
    // file found inside a configured folder, that is the configured folder and not the file's own.
    for (const auto& child : root.child("types").children("include")) {
        const std::string file = child.attribute("file").as_string();
        if (file.empty()) {
            continue;
        }
        const fs::path included = baseFolder / fs::path(file);
        if (!fs::exists(fs::status(included))) {
            throw std::runtime_error("DDS type file: " + included.string() + " from file " + path.string() +
                                     " doesn't exist");
        }
        // The key is normalised the same way LoadXMLFile does it, so "dir/../a.xml" matches an
        // already loaded "a.xml".
        if (loadedTypeFiles_.contains(included.lexically_normal().string())) {
            VT_LOG(Velorin::debug, "File " + QuotedPath(included) + " already loaded by engine . Skipping file");
        } else {
            LoadXMLFile(included, baseFolder);
        }
    }
    XMLParser::ExtractTypeFilesInfo(TypeFileRecord{path, baseFolder}, *this);
    XMLParser::MapQosProfiles(root, this);
    if (root.child("domain_library")) {
        // Only one participant file is accepted per load; a second file with a domain_library
        // raises.
        if (participantFileLoaded) {
            throw std::runtime_error("Cannot load more than two <dds> domain participant configuration files - " +
                                     path.string());
        }
        domainInfo =
            std::make_shared<DomainInfo>(XMLParser::ParseDDSParticipantConfigFile(path, this, domainParticipantName));
        VT_LOG(Velorin::info, "Mapped DDS Domain Configuration" + QuotedPath(path));
        participantFileLoaded = true;
    }
    // Read now, so that DDS files loaded through the includes above keep their entries.
    mw::ProfilePolicy policy = CurrentPolicy();
    // Pads the folder list to the length of the profile list, so the new file's folder sits at the
    // same index as its URL.
    policy.urlBaseFolders.resize(policy.urlProfiles.size());
    policy.urlProfiles.push_back(path.string());
    policy.urlBaseFolders.push_back(baseFolder);
    RebuildMainProvider(policy);
    VT_LOG(Velorin::info, "Successfully loaded DDS xml configuration file: " + QuotedPath(path));
}

void EngineDDSConfig::ReloadTypeFiles() {
    try {
        mw::ProfilePolicy policy = CurrentPolicy();
        // The placeholder and any earlier texts are discarded; the texts are rebuilt from
        // typeFiles alone.
        policy.stringProfiles.clear();
        policy.stringBaseFolders.clear();
        // One text per run of files loaded under the same folder, so each file's own includes resolve
        // against the folder it was loaded under.
        for (const auto& record : typeFiles) {
            // Only consecutive files share a text: files under the folders /x, /x, /y, /x give
            // three texts, the first of them with two includes.
            if (policy.stringBaseFolders.empty() || policy.stringBaseFolders.back() != record.baseFolder) {
                policy.stringProfiles.emplace_back();
                policy.stringBaseFolders.push_back(record.baseFolder);
            }
            policy.stringProfiles.back() += IncludeLine(record.filePath);
        }
        for (auto& text : policy.stringProfiles) {
            text = "<dds><types>" + text + "</types></dds>";
        }
        if (policy.stringProfiles.empty()) {
            // No base folder is added for this placeholder, as it holds no includes.
            policy.stringProfiles.emplace_back(kEmptyTypes);
        }
        RebuildMainProvider(policy);
    } catch (const std::exception& e) {
        throw std::runtime_error("Error loading Type files : " + typeFilesIncludeText +
                                 " to engine. Error: " + e.what());
    }
}
