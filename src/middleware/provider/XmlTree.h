#pragma once

// An XML element kept as parsed. QoS policies stay in this form until a transport maps them onto
// its own QoS values, so that no policy element is lost on the way.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace mw {

struct XmlTree {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Text content with surrounding white space removed; empty for elements with child elements.
    std::string text;
    std::vector<XmlTree> children;

    // Elements nested deeper than this below the copied one are refused (std::length_error): the copy
    // recurses once per level.
    static constexpr std::size_t kMaxDepth = 64;
    static XmlTree From(const pugi::xml_node& element);

    // First child of that name, or nullptr.
    const XmlTree* Child(std::string_view childName) const;
    XmlTree* Child(std::string_view childName);
    // The attribute's value, or "" when absent.
    std::string_view Attribute(std::string_view attributeName) const;
    // The text of the child of that name ("" when absent): policy values read this way.
    std::string_view ChildText(std::string_view childName) const;

    // Lays `over` on top of this element: its attributes and leaf values replace these, child elements
    // of the same name merge recursively, new ones are appended. A list (children named "element")
    // replaces the list it lands on as a whole.
    void Overlay(const XmlTree& over);

    bool operator==(const XmlTree&) const = default;
};

}  // namespace mw
