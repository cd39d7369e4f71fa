/*
 * Loads type documents into a registry: a LoadSession parses a document, hands each <types>
 * element to a TypeBuilder, and the builder's include callback resolves the path and loads that
 * file through the same session, depth first. stack_ holds the files currently being loaded, so
 * meeting one of them again is a cycle, while the registry's loaded-file set skips files finished
 * earlier. Errors from nested files are rethrown with the include location appended, giving a
 * chain back to the top document.
 */
#include "middleware/xml/TypeLoader.h"

#include <algorithm>
#include <vector>

#include "middleware/xml/TypeBuilder.h"
#include "middleware/xml/XmlSource.h"

namespace mw {

namespace {

namespace fs = std::filesystem;

// One load: follows includes depth first and refuses a file that includes itself, directly or not.
class LoadSession {
public:
    // With a fixed base, every relative include of the load resolves against it, as against a working
    // directory; otherwise against the folder of the file that holds it.
    LoadSession(TypeRegistry& registry, fs::path fixedBase = {})
        : registry_(registry), fixedBase_(std::move(fixedBase)) {}

    void LoadFile(const fs::path& file) {
        // Normalising lets "dir/../a.xml" and "a.xml" match, both for the cycle check and for the
        // registry's loaded-file set.
        const auto normalised = fs::weakly_canonical(fs::absolute(file));
        // The cycle check comes before MarkFileLoaded because a file on the stack is already
        // marked; in the other order a cycle would be silently skipped.
        if (std::find(stack_.begin(), stack_.end(), normalised) != stack_.end())
            throw XmlTypeError(normalised.string() + ": include cycle");
        if (!registry_.MarkFileLoaded(normalised)) return;
        stack_.push_back(normalised);
        const auto source = XmlSource::FromFile(normalised);
        LoadDocument(source, fixedBase_.empty() ? normalised.parent_path() : fixedBase_);
        stack_.pop_back();
    }

    void LoadDocument(const XmlSource& source, const fs::path& includeBase) {
        // The lambda holds includeBase by reference, which is valid because the builder is used
        // only within this call.
        TypeBuilder builder(registry_, [&](const XmlSource& from, const pugi::xml_node& include) {
            Include(from, include, includeBase);
        });
        const auto root = source.Root();
        const std::string_view rootName = root.name();
        if (rootName == "types") {
            builder.Build(source, root);
        } else if (rootName == "dds") {
            // A <dds> root without <types> children loads nothing and raises no error.
            for (const auto& types : root.children("types")) builder.Build(source, types);
        } else {
            source.Fail(root, "the root element must be <types> or <dds>");
        }
    }

private:
    void Include(const XmlSource& from, const pugi::xml_node& include, const fs::path& includeBase) {
        const std::string_view file = include.attribute("file").as_string();
        if (file.empty()) from.Fail(include, "missing attribute 'file'");
        // Absolute include paths ignore the base.
        const fs::path target = fs::path(file).is_absolute() ? fs::path(file) : includeBase / file;
        std::error_code ec;
        // The error_code overload does not throw; any failure to query the path is reported as a
        // missing file.
        if (!fs::is_regular_file(target, ec))
            from.Fail(include, "included file " + target.string() + " does not exist");
        try {
            LoadFile(target);
        } catch (const XmlTypeError& e) {
            // Each nesting level appends its own line, so an error three includes deep carries
            // three "included from" locations.
            throw XmlTypeError(std::string(e.what()) + "\n  included from " + from.Where(include));
        }
    }

    TypeRegistry& registry_;
    fs::path fixedBase_;
    std::vector<fs::path> stack_;
};

}  // namespace

void LoadTypesFromFile(const std::filesystem::path& file, TypeRegistry& registry) {
    LoadSession(registry).LoadFile(file);
}

void LoadTypesFromString(std::string_view xml, TypeRegistry& registry, const std::filesystem::path& baseDir) {
    const XmlSource source{std::string(xml), "<string>"};
    // An empty baseDir falls back to the current directory.
    LoadTypesFromSource(source, registry, baseDir.empty() ? fs::current_path() : fs::absolute(baseDir));
}

void LoadTypesFromSource(const XmlSource& source, TypeRegistry& registry, const std::filesystem::path& includeBase,
                         IncludeResolution resolution) {
    // Without FIXED_BASE the session keeps no base, so nested files resolve against their own
    // folders, while this document itself still uses includeBase.
    LoadSession session(registry, resolution == IncludeResolution::FIXED_BASE ? includeBase : fs::path());
    session.LoadDocument(source, includeBase);
}

}  // namespace mw
