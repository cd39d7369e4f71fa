/*
 * Appends CDR-encoded values to a byte vector the caller owns. Write pads to min(sizeof(T),
 * maxAlign) measured from origin_, copies the value's host bytes and reverses them when swap_ is
 * set. Patch32 and Patch16 later overwrite placeholders, such as lengths, using the same byte
 * order. BodySize counts from the vector's size at construction, and SetOrigin moves the point
 * that alignment is measured from.
 */
#pragma once

// Appends CDR data with alignment relative to an origin (the body start, or an XCDR1 parameter value).

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace mw {

class CdrWriter {
public:
    // Bytes already in the vector, such as an encapsulation header, are outside the body: both the
    // body start and the alignment origin begin after them.
    CdrWriter(std::vector<std::uint8_t>& out, bool swap, std::size_t maxAlign)
        : out_(out), base_(out.size()), origin_(out.size()), swap_(swap), maxAlign_(maxAlign) {}

    std::size_t Size() const { return out_.size(); }
    std::size_t BodySize() const { return out_.size() - base_; }
    bool Swapped() const { return swap_; }
    std::size_t MaxAlign() const { return maxAlign_; }
    std::size_t Origin() const { return origin_; }
    void SetOrigin(std::size_t origin) { origin_ = origin; }

    void Align(std::size_t size) {
        const std::size_t a = size < maxAlign_ ? size : maxAlign_;
        if (a <= 1) return;
        // Example: 5 bytes past the origin with a = 4 gives pad (0 - 5) & 3 = 3, which reaches
        // offset 8; an already aligned position gives 0.
        const std::size_t pad = (0 - (out_.size() - origin_)) & (a - 1);
        out_.insert(out_.end(), pad, 0);
    }

    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }

    template <class T> void Write(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        Align(sizeof(T));
        std::uint8_t tmp[sizeof(T)];
        std::memcpy(tmp, &v, sizeof(T));
        if (swap_)
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(tmp[i], tmp[sizeof(T) - 1 - i]);
        Bytes(tmp, sizeof(T));
    }

    // Overwrites a uint32 written earlier (a length placeholder).
    void Patch32(std::size_t at, std::uint32_t v) {
        std::uint8_t tmp[4];
        std::memcpy(tmp, &v, 4);
        if (swap_) {
            std::swap(tmp[0], tmp[3]);
            std::swap(tmp[1], tmp[2]);
        }
        // 'at' is an absolute index into the vector, not a body offset, and four bytes must
        // already exist there.
        std::memcpy(out_.data() + at, tmp, 4);
    }

    void Patch16(std::size_t at, std::uint16_t v) {
        std::uint8_t tmp[2];
        std::memcpy(tmp, &v, 2);
        if (swap_) std::swap(tmp[0], tmp[1]);
        std::memcpy(out_.data() + at, tmp, 2);
    }

    std::vector<std::uint8_t>& Buffer() { return out_; }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t base_;
    std::size_t origin_;
    bool swap_;
    std::size_t maxAlign_;
};

}  // namespace mw
