#pragma once

// One parsed XML document together with what error messages need: the name of its source and the
// line of every node.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace mw {

class XmlSource {
public:
    // Parses the text; a malformed document throws XmlTypeError naming the source and line.
    XmlSource(std::string text, std::string sourceName);
    // Reads and parses a file; an unreadable or malformed file throws XmlTypeError.
    static XmlSource FromFile(const std::filesystem::path& file);

    XmlSource(const XmlSource&) = delete;
    XmlSource& operator=(const XmlSource&) = delete;
    XmlSource(XmlSource&&) = default;

    const pugi::xml_document& Document() const { return document_; }
    pugi::xml_node Root() const { return document_.document_element(); }
    const std::string& SourceName() const { return sourceName_; }

    // 1-based line of a node; 0 when unknown.
    std::size_t Line(const pugi::xml_node& node) const;
    // "source:line: <element>: what", the prefix every message about a node carries.
    std::string Where(const pugi::xml_node& node) const;
    [[noreturn]] void Fail(const pugi::xml_node& node, const std::string& what) const;

private:
    std::size_t LineOfOffset(std::ptrdiff_t offset) const;

    std::string text_;
    std::string sourceName_;
    std::vector<std::size_t> lineStarts_;
    pugi::xml_document document_;
};

}  // namespace mw
