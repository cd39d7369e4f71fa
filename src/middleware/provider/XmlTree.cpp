/*
 * Copies a pugixml element into a self-contained XmlTree and merges such trees for QoS
 * inheritance. Copy recurses once per child element with a depth count, keeps attributes in order
 * and joins text and CDATA, storing text only on leaf elements. Child, Attribute and ChildText
 * each return the first match of a linear search. Overlay merges attributes by name, replaces
 * lists as a whole and merges other children recursively by name.
 */
#include "middleware/provider/XmlTree.h"

#include <algorithm>
#include <stdexcept>

namespace mw {

namespace {

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    // Strips spaces, tabs, CR and LF from both ends: "  5 \n" becomes "5", and all white space
    // becomes "".
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool IsList(const XmlTree& tree) {
    return std::any_of(tree.children.begin(), tree.children.end(),
                       [](const XmlTree& c) { return c.name == "element"; });
}

XmlTree Copy(const pugi::xml_node& element, std::size_t depth) {
    // The copied element is depth 0, so descendants down to depth 64 are copied and one at depth
    // 65 throws.
    if (depth > XmlTree::kMaxDepth)
        throw std::length_error("elements nested deeper than " + std::to_string(XmlTree::kMaxDepth) + " levels");
    XmlTree tree;
    tree.name = element.name();
    for (const auto& attribute : element.attributes())
        tree.attributes.emplace_back(attribute.name(), attribute.value());
    std::string text;
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_element)
            tree.children.push_back(Copy(child, depth + 1));
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    // Text mixed in among child elements is dropped.
    if (tree.children.empty()) tree.text = Trimmed(text);
    return tree;
}

}  // namespace

XmlTree XmlTree::From(const pugi::xml_node& element) { return Copy(element, 0); }

const XmlTree* XmlTree::Child(std::string_view childName) const {
    for (const auto& child : children)
        if (child.name == childName) return &child;
    return nullptr;
}

XmlTree* XmlTree::Child(std::string_view childName) {
    // Reuses the const search; the cast is sound because this object is non-const.
    return const_cast<XmlTree*>(std::as_const(*this).Child(childName));
}

std::string_view XmlTree::Attribute(std::string_view attributeName) const {
    for (const auto& [key, value] : attributes)
        if (key == attributeName) return value;
    // An absent attribute and an empty value both give "".
    return {};
}

std::string_view XmlTree::ChildText(std::string_view childName) const {
    const auto* child = Child(childName);
    return child ? std::string_view(child->text) : std::string_view();
}

void XmlTree::Overlay(const XmlTree& over) {
    for (const auto& attribute : over.attributes) {
        auto it = std::find_if(attributes.begin(), attributes.end(),
                               [&](const auto& a) { return a.first == attribute.first; });
        if (it == attributes.end())
            attributes.push_back(attribute);
        else
            it->second = attribute.second;
    }
    // A list replaces this element's children wholesale: a base list of three entries overlaid by
    // one entry leaves one.
    if (IsList(over)) {
        text.clear();
        children = over.children;
        return;
    }
    if (over.children.empty()) {
        // An empty element (<reliability/>) names the policy without changing what it inherits.
        if (!over.text.empty() || children.empty()) {
            text = over.text;
            children.clear();
        }
        return;
    }
    // A structured value replaces leaf text.
    text.clear();
    for (const auto& child : over.children) {
        // Merging by name goes to the first child of that name only.
        if (auto* mine = Child(child.name))
            mine->Overlay(child);
        else
            children.push_back(child);
    }
}

}  // namespace mw
