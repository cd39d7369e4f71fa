#include "middleware/transport/udp/PaddingInFlight.h"

#include <algorithm>
#include <vector>

namespace mw {

namespace {

// A message holds few samples padded; the list keeps its capacity from message to message.
thread_local std::vector<PaddedSize> inFlight;
thread_local int scopes = 0;

}  // namespace

PaddingInFlight::Scope::Scope()
{
    if (scopes++ == 0) inFlight.clear();
}

PaddingInFlight::Scope::~Scope()
{
    if (--scopes == 0) inFlight.clear();
}

void PaddingInFlight::Note(PaddedSize padded)
{
    if (scopes > 0) inFlight.push_back(padded);
}

std::vector<std::uint32_t> PaddingInFlight::TrueSizes(std::uint32_t told)
{
    std::vector<std::uint32_t> sizes;
    for (const auto& padded : inFlight)
        if (padded.told == told && std::find(sizes.begin(), sizes.end(), padded.trueSize) == sizes.end())
            sizes.push_back(padded.trueSize);
    return sizes;
}

}  // namespace mw
