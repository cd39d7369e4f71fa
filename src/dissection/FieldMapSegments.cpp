#include "dissection/FieldMapSegments.h"

#include <algorithm>
#include <utility>

namespace {

// The entries of released samples' segments, by kind; a few kinds per thread.
struct KeptSegment {
    const void* kind;
    FieldMap entries;
    std::vector<FieldMap::iterator> order;
};

constexpr std::size_t kKeptKinds = 8;

thread_local bool tKeptGone = false;

struct KeptSegments {
    ~KeptSegments() { tKeptGone = true; }
    std::vector<KeptSegment> segments;
};

KeptSegments* ThreadKept() {
    if (tKeptGone) return nullptr;
    static thread_local KeptSegments kept;
    return &kept;
}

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
    std::size_t inSegments = 0;
    for (const Done& d : done) inSegments += d.written.size();
    if (foreign || inSegments != target.size() || done.empty()) {
        OutputBuffers::GiveNodes(target);
        return;
    }
    // Every segment but the largest moves out of the map; the largest keeps the map's tree.
    const auto largest = std::max_element(done.begin(), done.end(), [](const Done& a, const Done& b) {
        return a.written.size() < b.written.size();
    });
    for (auto d = done.begin(); d != done.end(); ++d) {
        if (d == largest) continue;
        FieldMap entries;
        std::vector<FieldMap::iterator> order;
        order.reserve(d->written.size());
        for (FieldMap::iterator it : d->written) order.push_back(entries.insert(target.extract(it)).position);
        Keep(d->kind, std::move(entries), std::move(order));
    }
    Keep(largest->kind, std::move(target), std::move(largest->written));
    target.clear();
}

void FieldMapSegments::BeginSegment(const void* kind) {
    if (open) EndSegment();
    open = true;
    segment.kind = kind;
    segment.entries.clear();
    segment.kept.clear();
    segment.next = 0;
    segment.written.clear();
    KeptSegments* kept = ThreadKept();
    if (!kept) return;
    auto& segments = kept->segments;
    const auto found = std::find_if(segments.rbegin(), segments.rend(),
                                    [&](const KeptSegment& s) { return s.kind == kind; });
    if (found == segments.rend()) return;
    segment.entries = std::move(found->entries);
    segment.kept = std::move(found->order);
    segments.erase(std::next(found).base());
}

void FieldMapSegments::DropKeptFromNext() {
    for (std::size_t i = segment.next; i < segment.kept.size(); ++i)
        OutputBuffers::GiveNode(segment.entries.extract(segment.kept[i]));
    segment.kept.clear();
    segment.next = 0;
}

void FieldMapSegments::EndSegment() {
    if (!open) return;
    open = false;
    DropKeptFromNext();
    Done record{segment.kind, std::move(segment.written)};
    const auto disjoint = [&] {
        return std::none_of(target.begin(), target.end(),
                            [&](const auto& entry) { return segment.entries.count(entry.first) != 0; });
    };
    if (target.empty()) {
        target.swap(segment.entries);
    } else if (target.size() < segment.entries.size() && disjoint()) {
        // The smaller side moves: a few earlier entries join a large segment.
        FieldMap earlier;
        earlier.swap(target);
        target.swap(segment.entries);
        target.merge(earlier);
    } else {
        target.merge(segment.entries);
        if (!segment.entries.empty()) {
            // Keys another segment wrote first: their first values stay, and the record forgets the
            // entries that stayed behind.
            std::erase_if(record.written, [&](FieldMap::iterator it) {
                const auto left = segment.entries.find(it->first);
                return left != segment.entries.end() && &*left == &*it;
            });
            OutputBuffers::GiveNodes(segment.entries);
        }
    }
    done.push_back(std::move(record));
}

std::string& FieldMapSegments::NextKey() {
    key.clear();
    return key;
}

bool FieldMapSegments::InsertNew(FieldMap& into, std::vector<FieldMap::iterator>* written) {
    if (node.empty()) node = OutputBuffers::TakeNode();
    node.key().swap(key);
    auto result = into.insert(std::move(node));
    if (!result.inserted) {
        node = std::move(result.node);
        node.key().swap(key);
        return false;
    }
    if (written) written->push_back(result.position);
    return true;
}

bool FieldMapSegments::Insert(std::string_view value) {
    if (!open) {
        foreign = true;
        if (node.empty()) node = OutputBuffers::TakeNode();
        node.mapped().assign(value);
        return InsertNew(target, nullptr);
    }
    if (segment.next < segment.kept.size()) {
        const FieldMap::iterator candidate = segment.kept[segment.next];
        if (candidate->first == key) {
            candidate->second.assign(value);
            segment.written.push_back(candidate);
            ++segment.next;
            return true;
        }
        DropKeptFromNext();
    }
    if (node.empty()) node = OutputBuffers::TakeNode();
    node.mapped().assign(value);
    return InsertNew(segment.entries, &segment.written);
}

bool FieldMapSegments::Insert(std::string entryKey, std::string value) {
    if (open) {
        key = std::move(entryKey);
        return Insert(std::string_view(value));
    }
    foreign = true;
    return target.try_emplace(std::move(entryKey), std::move(value)).second;
}
