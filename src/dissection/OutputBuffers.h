#pragma once

// Buffers of finished samples kept for the next samples made on the same thread: a JSON text or a
// field-map node that is reused keeps its capacity, so a steady stream of samples stops asking the
// allocator (and, for large texts, the kernel) for the same memory again and again. A sample that is
// kept (queued for the caller) keeps its own buffers until it is released. Per thread and bounded;
// nothing here changes how the process allocates.

#include <cstddef>
#include <map>
#include <string>

using FieldMap = std::map<std::string, std::string>;

namespace OutputBuffers {

// An empty text, with the capacity of a text given back before when there is one: the smallest
// spare of at least `wanted` bytes, else the largest (kLargeText: the largest), so that the large
// texts of large samples go where large texts are written.
inline constexpr std::size_t kLargeText = static_cast<std::size_t>(-1);
std::string TakeText(std::size_t wanted = 0);
void GiveText(std::string&& text);

// A map node with empty key and value, recycled when there is one.
FieldMap::node_type TakeNode();
void GiveNode(FieldMap::node_type&& node);
// Every node of the map; the map is left empty.
void GiveNodes(FieldMap& map);

}  // namespace OutputBuffers
