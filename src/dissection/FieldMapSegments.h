#pragma once

// Builds a sample's field map in segments, one per writer (the data walk of a type, the metadata
// output). Samples of one type write the same keys in the same order again and again, so a segment
// starts from the entries this thread kept from the last released sample's segment of the same kind
// and overwrites their values in order: while the keys repeat, an entry costs one key comparison and
// no tree operation. A key that differs ends the replay: the kept entries not yet written go, and the
// segment goes on inserting. Whatever the replay does, the map holds exactly the entries written, the
// first value of a key staying, at the end of every segment.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dissection/OutputBuffers.h"

class FieldMapSegments {
public:
    explicit FieldMapSegments(FieldMap& map) : target(map) {}
    // Keeps the segments' entries for the thread's next samples (a map written otherwise is not kept).
    ~FieldMapSegments();
    FieldMapSegments(const FieldMapSegments&) = delete;
    FieldMapSegments& operator=(const FieldMapSegments&) = delete;

    // Entries written until EndSegment belong to a segment of that kind; one segment at a time.
    void BeginSegment(const void* kind);
    // Moves the segment's entries into the map: an entry whose key the map holds already is dropped.
    void EndSegment();

    // The key buffer of the next entry: write the key, then Insert its value.
    std::string& NextKey();
    // False when the key is present (the first value stays).
    bool Insert(std::string_view value);
    // The same for the key prefix + "." + name, made only when the replay does not find it next.
    bool Insert(std::string_view prefix, std::string_view name, std::string_view value);
    // An entry outside any segment.
    bool Insert(std::string key, std::string value);

private:
    struct Segment {
        const void* kind = nullptr;
        FieldMap entries;
        // The entries in the order they were written. While the replay lasts, the kept entries from
        // `next` on follow them, still to be compared.
        std::vector<FieldMap::iterator> order;
        std::size_t next = 0;
        bool replaying = false;
    };
    struct Done {
        const void* kind;
        std::vector<FieldMap::iterator> written;
    };
    void EndReplay();
    bool ReplayMatches(std::string_view prefix, std::string_view name) const;
    bool AssignNext(std::string_view value);
    bool InsertNew(FieldMap& into, std::vector<FieldMap::iterator>* written);

    FieldMap& target;
    std::string key;
    FieldMap::node_type node;
    bool open = false;
    Segment segment;
    // A sample has a segment or two (its data and its metadata); a third makes the map not kept.
    static constexpr std::size_t kMaxSegments = 3;
    std::array<Done, kMaxSegments> done{};
    std::size_t doneCount = 0;
    // Entries of the map that no segment wrote.
    bool foreign = false;
};
