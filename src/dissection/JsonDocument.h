#pragma once

// The JSON document of a sample as the compact texts of its parts: every writer places the text of
// one value under a path of member objects ("SampleData"; "SampleMetaData" -> "DDSSampleInfo"), and
// the document's text is those texts joined in the order their paths were first placed. Placing a
// path again replaces its value in place.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class JsonDocument {
public:
    JsonDocument() = default;
    // Gives the texts back for the thread's next samples.
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // The empty text of the value at the path, for the caller to write the value into. A missing
    // member is added at the end of its object; a member on the way that holds null becomes an object.
    // Raises std::domain_error where a member on the way holds another value.
    std::string& Place(std::initializer_list<std::string_view> path) { return Place(path.begin(), path.size()); }
    std::string& Place(const std::string_view* path, std::size_t size);

    bool Empty() const;
    // "{...}" with every placed value; nothing when nothing was placed.
    void AppendText(std::string& out) const;
    // At least the size of that text.
    std::size_t TextSizeBound() const;
    // Sets every placed value into a copy of the given document, at its path.
    void PlaceInto(nlohmann::ordered_json& document) const;

private:
    struct Node {
        std::string key;
        int parent;
        bool object;
        bool removed;
        std::string text;
    };
    int Find(int parent, std::string_view key) const;
    int Add(int parent, std::string_view key, bool object);
    void RemoveChildren(int parent);
    void AppendMembers(int parent, std::string& out) const;
    void PlaceMembers(int parent, nlohmann::ordered_json& object) const;

    std::vector<Node> nodes;
};
