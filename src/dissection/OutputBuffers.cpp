/*
 * Keeps per-thread pools of spare JSON texts and field-map nodes so their capacity is reused.
 * TakeText and TakeNode hand out a pooled buffer emptied but with its capacity kept, or a fresh
 * one when the pool is empty; GiveText, GiveNode and GiveNodes return buffers within the caps
 * below. Once the thread's pool is destroyed, ThreadSpare answers null: later gives drop their
 * buffers and takes make fresh ones.
 */
#include "dissection/OutputBuffers.h"

#include <vector>

namespace {

// Enough for the outputs of a few large samples; larger texts and further nodes go back to the allocator.
constexpr std::size_t kMaxTexts = 16;
constexpr std::size_t kMaxTextCapacity = std::size_t{16} << 20;
constexpr std::size_t kMaxNodes = std::size_t{1} << 17;

// Set once the thread's spare buffers are destroyed (thread or process exit): samples released later
// give their buffers back to the allocator.
thread_local bool tSpareGone = false;

struct Spare {
    ~Spare() { tSpareGone = true; }
    std::vector<std::string> texts;
    std::vector<FieldMap::node_type> nodes;
};

Spare* ThreadSpare() {
    // Checked before the static is touched, so buffers released during thread exit are never
    // pushed into a destroyed pool.
    if (tSpareGone) return nullptr;
    static thread_local Spare spare;
    return &spare;
}

}  // namespace

namespace OutputBuffers {

std::string TakeText(std::size_t wanted) {
    Spare* spare = ThreadSpare();
    if (!spare || spare->texts.empty()) return {};
    auto& texts = spare->texts;
    std::size_t best = 0;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const std::size_t have = texts[i].capacity();
        const std::size_t bestHave = texts[best].capacity();
        const bool fits = have >= wanted;
        const bool bestFits = bestHave >= wanted;
        // Prefers the smallest capacity that fits, else the largest. For wanted 100 and capacities
        // 50, 200, 120: 200 replaces 50 because it fits, then 120 replaces 200 because it is
        // smaller. kLargeText lets nothing fit, so the largest is taken.
        if (fits ? !bestFits || have < bestHave : !bestFits && have > bestHave) best = i;
    }
    std::string text = std::move(texts[best]);
    // Moves the last spare into the hole so pop_back removes exactly one; the pool's order is not
    // kept.
    if (best + 1 != texts.size()) texts[best] = std::move(texts.back());
    texts.pop_back();
    // clear empties the text but keeps its capacity.
    text.clear();
    return text;
}

void GiveText(std::string&& text) {
    Spare* spare = ThreadSpare();
    if (!spare || text.capacity() <= 15 || text.capacity() > kMaxTextCapacity || spare->texts.size() >= kMaxTexts)
        return;
    spare->texts.push_back(std::move(text));
}

FieldMap::node_type TakeNode() {
    Spare* spare = ThreadSpare();
    if (!spare || spare->nodes.empty()) {
        // A node with content can only come out of a map, so a fresh one is inserted into a
        // temporary map and extracted.
        FieldMap one;
        one.try_emplace(std::string());
        return one.extract(one.begin());
    }
    auto& nodes = spare->nodes;
    FieldMap::node_type node = std::move(nodes.back());
    nodes.pop_back();
    // Clearing rather than replacing keeps the key's and the value's capacity.
    node.key().clear();
    node.mapped().clear();
    return node;
}

void GiveNode(FieldMap::node_type&& node) {
    Spare* spare = ThreadSpare();
    if (!spare || node.empty() || spare->nodes.size() >= kMaxNodes) return;
    spare->nodes.push_back(std::move(node));
}

void GiveNodes(FieldMap& map) {
    Spare* spare = ThreadSpare();
    if (spare) {
        while (!map.empty() && spare->nodes.size() < kMaxNodes) spare->nodes.push_back(map.extract(map.begin()));
    }
    map.clear();
}

}  // namespace OutputBuffers
