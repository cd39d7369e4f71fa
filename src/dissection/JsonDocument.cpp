/*
 * Keeps the document as a flat vector of nodes, each pointing at its parent by index (-1 for the
 * top object), so Place finds or adds a path by linear scans and nodes never move. Replaced
 * subtrees are marked removed rather than erased, which keeps every index valid. AppendText and
 * PlaceInto walk the tree recursively from -1 in vector order, the order members were first added.
 * Node texts come from the OutputBuffers pool and go back to it.
 */
#include "dissection/JsonDocument.h"

#include <stdexcept>

#include "dissection/JsonTextWriter.h"
#include "dissection/OutputBuffers.h"

JsonDocument::~JsonDocument() {
    // Each node's text buffer goes back to the pool for later samples.
    for (Node& node : nodes) OutputBuffers::GiveText(std::move(node.text));
}

int JsonDocument::Find(int parent, std::string_view key) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        // Removed nodes are skipped, so a member placed again after removal is added anew at the
        // end.
        if (node.parent == parent && !node.removed && node.key == key) return static_cast<int>(i);
    }
    return -1;
}

int JsonDocument::Add(int parent, std::string_view key, bool object) {
    // A sample's document has a handful of parts.
    if (nodes.empty()) nodes.reserve(8);
    nodes.push_back({std::string(key), parent, object, false, OutputBuffers::TakeText()});
    return static_cast<int>(nodes.size()) - 1;
}

void JsonDocument::RemoveChildren(int parent) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].parent == parent && !nodes[i].removed) {
            nodes[i].removed = true;
            RemoveChildren(static_cast<int>(i));
        }
    }
}

std::string& JsonDocument::Place(const std::string_view* path, std::size_t size) {
    // An empty path would leave parent at -1 and index the vector with it.
    if (size == 0) throw std::invalid_argument("a document path has at least one member");
    int parent = -1;
    for (std::size_t depth = 0; depth < size; ++depth) {
        const std::string_view key = path[depth];
        const bool last = depth + 1 == size;
        int at = Find(parent, key);
        if (at < 0) {
            at = Add(parent, key, !last);
        } else if (last) {
            Node& node = nodes[static_cast<std::size_t>(at)];
            // The old subtree is removed so that it cannot reappear if this member later turns
            // into an object again.
            if (node.object) RemoveChildren(at);
            node.object = false;
        } else if (!nodes[static_cast<std::size_t>(at)].object) {
            Node& node = nodes[static_cast<std::size_t>(at)];
            // Only a member whose text is null may become an object; its text is then ignored.
            if (node.text != "null")
                throw std::domain_error("cannot place a value under member '" + node.key + "', which is not an object");
            node.object = true;
        }
        parent = at;
    }
    std::string& text = nodes[static_cast<std::size_t>(parent)].text;
    text.clear();
    return text;
}

bool JsonDocument::Empty() const { return nodes.empty(); }

void JsonDocument::AppendMembers(int parent, std::string& out) const {
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        if (node.parent != parent || node.removed) continue;
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, node.key);
        out += ':';
        if (node.object) AppendMembers(static_cast<int>(i), out);
        else out += node.text;
    }
    out += '}';
}

std::size_t JsonDocument::TextSizeBound() const {
    std::size_t size = 2;
    for (const Node& node : nodes) {
        // A comma, the key escaped at worst ("\u0001" for a byte), quotes, colon; braces or the value.
        size += 1 + 6 * node.key.size() + 3 + (node.object ? 2 : node.text.size());
    }
    return size;
}

void JsonDocument::AppendText(std::string& out) const {
    if (nodes.empty()) return;
    // Large samples' texts are copied in once, without regrowing on the way.
    out.reserve(out.size() + TextSizeBound());
    AppendMembers(-1, out);
}

void JsonDocument::PlaceMembers(int parent, nlohmann::ordered_json& object) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        if (node.parent != parent || node.removed) continue;
        // operator[] adds the member or replaces an existing one; parse raises on text that is not
        // JSON.
        nlohmann::ordered_json& member = object[node.key];
        if (node.object) PlaceMembers(static_cast<int>(i), member);
        else member = nlohmann::ordered_json::parse(node.text);
    }
}

void JsonDocument::PlaceInto(nlohmann::ordered_json& document) const { PlaceMembers(-1, document); }
