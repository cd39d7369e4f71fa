/*
 * Keeps a thread's field-map entries between samples so that the next sample of the same kind
 * overwrites them in place instead of rebuilding the tree. A FieldMapSegments fills one segment at
 * a time in its own map, merges it into the caller's map at EndSegment and records the iterators
 * it wrote. The destructor takes the caller's map apart again, one map per recorded segment, and
 * hands each to the thread's cache. BeginSegment takes back the newest cached entries of its kind,
 * and Insert replays them key by key until a key differs.
 */
#include "dissection/FieldMapSegments.h"

#include <algorithm>
#include <utility>

namespace {

// The entries of released samples' segments, by kind; a few kinds per thread.
struct KeptSegment {
    // Matched by address against the kind given to BeginSegment.
    const void* kind;
    FieldMap entries;
    // Iterators into entries in writing order; Keep refuses a list whose size differs from the
    // map's.
    std::vector<FieldMap::iterator> order;
};

// A ninth kind evicts the oldest kept segment, the front of the vector.
constexpr std::size_t kKeptKinds = 8;

thread_local bool tKeptGone = false;

struct KeptSegments {
    // Set once the thread-local cache is destroyed at thread exit, so later calls from other
    // destructors get null instead of touching a destroyed object.
    ~KeptSegments() { tKeptGone = true; }
    std::vector<KeptSegment> segments;
};

KeptSegments* ThreadKept() {
    if (tKeptGone) return nullptr;
    static thread_local KeptSegments kept;
    return &kept;
}

// Without a cache, or with an order list that does not cover exactly the map's entries, the nodes
// go straight back to the pool.
void Keep(const void* kind, FieldMap&& entries, std::vector<FieldMap::iterator>&& order) {
    KeptSegments* kept = ThreadKept();
    if (!kept || order.size() != entries.size()) {
        OutputBuffers::GiveNodes(entries);
        return;
    }
    auto& segments = kept->segments;
    if (segments.size() >= kKeptKinds) {
        OutputBuffers::GiveNodes(segments.front().entries);
        segments.erase(segments.begin());
    }
    segments.push_back({kind, std::move(entries), std::move(order)});
}

}  // namespace

FieldMapSegments::~FieldMapSegments() {
    if (open) EndSegment();
    OutputBuffers::GiveNode(std::move(node));
    // The recorded iterators must account for every entry of the map; a foreign entry, a count
    // mismatch or no segment at all means the map is released, not kept.
    std::size_t inSegments = 0;
    const auto begin = done.begin();
    const auto end = done.begin() + static_cast<std::ptrdiff_t>(doneCount);
    for (auto d = begin; d != end; ++d) inSegments += d->written.size();
    if (foreign || inSegments != target.size() || doneCount == 0) {
        OutputBuffers::GiveNodes(target);
        return;
    }
    // Every segment but the largest moves out of the map; the largest keeps the map's tree.
    const auto largest = std::max_element(begin, end, [](const Done& a, const Done& b) {
        return a.written.size() < b.written.size();
    });
    // Extracting and reinserting moves nodes without copying keys or values, and the order list
    // gets their positions in the new map.
    for (auto d = begin; d != end; ++d) {
        if (d == largest) continue;
        FieldMap entries;
        std::vector<FieldMap::iterator> order;
        order.reserve(d->written.size());
        for (FieldMap::iterator it : d->written) order.push_back(entries.insert(target.extract(it)).position);
        Keep(d->kind, std::move(entries), std::move(order));
    }
    // The caller's map is moved out, so it ends up empty; clear makes that definite, since a
    // moved-from map's state is unspecified.
    Keep(largest->kind, std::move(target), std::move(largest->written));
    target.clear();
}

void FieldMapSegments::BeginSegment(const void* kind) {
    if (open) EndSegment();
    open = true;
    segment.kind = kind;
    segment.entries.clear();
    segment.order.clear();
    segment.next = 0;
    segment.replaying = false;
    KeptSegments* kept = ThreadKept();
    if (!kept) return;
    auto& segments = kept->segments;
    // Searching from the back finds the most recently kept segment of this kind; the erase turns
    // the reverse iterator into the forward iterator of the same element.
    const auto found = std::find_if(segments.rbegin(), segments.rend(),
                                    [&](const KeptSegment& s) { return s.kind == kind; });
    if (found == segments.rend()) return;
    segment.entries = std::move(found->entries);
    segment.order = std::move(found->order);
    segment.replaying = true;
    segments.erase(std::next(found).base());
}

void FieldMapSegments::EndReplay() {
    if (!segment.replaying) return;
    segment.replaying = false;
    // Kept entries the sample did not reach are dropped, so the segment holds only what was
    // written, and order ends at next, where new inserts append.
    for (std::size_t i = segment.next; i < segment.order.size(); ++i)
        OutputBuffers::GiveNode(segment.entries.extract(segment.order[i]));
    segment.order.resize(segment.next);
}

void FieldMapSegments::EndSegment() {
    if (!open) return;
    open = false;
    EndReplay();
    // A fourth segment is merged without a record: foreign makes the destructor release the map,
    // and keys already present leave their nodes behind to be given back.
    if (doneCount == kMaxSegments) {
        foreign = true;
        target.merge(segment.entries);
        OutputBuffers::GiveNodes(segment.entries);
        return;
    }
    Done& record = done[doneCount++];
    record = {segment.kind, std::move(segment.order)};
    const auto disjoint = [&] {
        return std::none_of(target.begin(), target.end(),
                            [&](const auto& entry) { return segment.entries.count(entry.first) != 0; });
    };
    // An empty map just takes the segment's tree.
    if (target.empty()) {
        target.swap(segment.entries);
    } else if (target.size() < segment.entries.size() && disjoint()) {
        // The smaller side moves: a few earlier entries join a large segment.
        FieldMap earlier;
        // The swap is allowed only for disjoint keys: merge keeps the destination's value, so with
        // a shared key the later value would win and an earlier record would point into the
        // discarded map.
        earlier.swap(target);
        target.swap(segment.entries);
        target.merge(earlier);
    } else {
        // Merge leaves any key the map already holds in segment.entries; iterators to the moved
        // nodes stay valid and now point into target.
        target.merge(segment.entries);
        if (!segment.entries.empty()) {
            // Keys another segment wrote first: their first values stay, and the record forgets the
            // entries that stayed behind.
            std::erase_if(record.written, [&](FieldMap::iterator it) {
                const auto left = segment.entries.find(it->first);
                // A node that stayed behind is told apart by address from the map's own entry with
                // the same key.
                return left != segment.entries.end() && &*left == &*it;
            });
            OutputBuffers::GiveNodes(segment.entries);
        }
    }
}

std::string& FieldMapSegments::NextKey() {
    // The one buffer is reused, so its capacity carries over from entry to entry.
    key.clear();
    return key;
}

bool FieldMapSegments::InsertNew(FieldMap& into, std::vector<FieldMap::iterator>* order) {
    if (node.empty()) node = OutputBuffers::TakeNode();
    // The key is swapped into a pooled node instead of copied; on a refused insert it is swapped
    // back, so key holds the text again and the node is kept for the next entry.
    node.key().swap(key);
    auto result = into.insert(std::move(node));
    if (!result.inserted) {
        node = std::move(result.node);
        node.key().swap(key);
        return false;
    }
    if (order) {
        order->push_back(result.position);
        // Outside a replay next follows the end of order, so no kept entry remains to compare.
        segment.next = order->size();
    }
    return true;
}

bool FieldMapSegments::AssignNext(std::string_view value) {
    // Overwrites the kept entry's value in place: no key is built and the tree is not touched.
    const FieldMap::iterator next = segment.order[segment.next++];
    next->second.assign(value);
    return true;
}

bool FieldMapSegments::ReplayMatches(std::string_view prefix, std::string_view name) const {
    const std::string& k = segment.order[segment.next]->first;
    // Checks the key as prefix, dot, name without building it; prefix "pose" and name "x" match
    // only "pose.x", whose size is 4 + 1 + 1 = 6.
    return k.size() == prefix.size() + 1 + name.size() && k.compare(prefix.size() + 1, name.size(), name) == 0 &&
           k[prefix.size()] == '.' && k.compare(0, prefix.size(), prefix) == 0;
}

bool FieldMapSegments::Insert(std::string_view value) {
    // Outside a segment the entry goes straight into the map and marks it foreign, so the
    // destructor does not keep it.
    if (!open) {
        foreign = true;
        if (node.empty()) node = OutputBuffers::TakeNode();
        node.mapped().assign(value);
        return InsertNew(target, nullptr);
    }
    if (segment.replaying) {
        // Any key other than the next kept one ends the replay for the rest of the segment.
        if (segment.next < segment.order.size() && segment.order[segment.next]->first == key) return AssignNext(value);
        EndReplay();
    }
    if (node.empty()) node = OutputBuffers::TakeNode();
    node.mapped().assign(value);
    return InsertNew(segment.entries, &segment.order);
}

bool FieldMapSegments::Insert(std::string_view prefix, std::string_view name, std::string_view value) {
    // On a miss the built key goes through the same path, which then ends the replay.
    if (open && segment.replaying && segment.next < segment.order.size() && ReplayMatches(prefix, name))
        return AssignNext(value);
    std::string& k = NextKey();
    k.reserve(prefix.size() + 1 + name.size());
    k.append(prefix);
    k += '.';
    k.append(name);
    return Insert(value);
}

bool FieldMapSegments::Insert(std::string entryKey, std::string value) {
    if (open) {
        key = std::move(entryKey);
        return Insert(std::string_view(value));
    }
    foreign = true;
    // Outside a segment try_emplace keeps an existing value, as segments do.
    return target.try_emplace(std::move(entryKey), std::move(value)).second;
}
