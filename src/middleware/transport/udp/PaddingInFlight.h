#pragma once

// The samples of the message that Fast DDS reads on this thread which the check hands on padded
// (FragmentGeometry.h): each one's size as handed on and its true size. Fast DDS 2.9.1 computes the key of
// a received sample on the thread that hands it the fragment completing the sample, inside that call
// (DataReaderHistory::received_change), so the key can be read from the sample's true bytes alone.

#include <cstdint>
#include <vector>

namespace mw {

struct PaddedSize {
    std::uint32_t told;
    std::uint32_t trueSize;
};

class PaddingInFlight {
public:
    // While it lasts, what Note records on this thread is what TrueSizes answers; nothing before or after.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static void Note(PaddedSize padded);
    // The true sizes of the samples of the message being read that were handed on as `told` bytes (one,
    // unless last fragments of samples of several sizes padded to one size come in one message).
    static std::vector<std::uint32_t> TrueSizes(std::uint32_t told);
};

}  // namespace mw
