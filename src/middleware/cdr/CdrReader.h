#pragma once

// Bounds-checked reading of CDR data. A reader is a window [pos, end) on the serialized body; a
// length-delimited part (DHEADER, EMHEADER, parameter) is read through a sub-reader that cannot pass its
// declared end, while the parent moves past it at once, whatever the part holds.

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "middleware/cdr/CdrError.h"
#include "middleware/types/DynamicType.h"

namespace mw {

class CdrReader {
public:
    CdrReader(std::span<const std::uint8_t> body, bool swap, std::size_t maxAlign)
        : data_(body.data()), end_(body.size()), swap_(swap), maxAlign_(maxAlign) {}

    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return end_ - pos_; }
    bool Swapped() const { return swap_; }
    std::size_t MaxAlign() const { return maxAlign_; }

    [[noreturn]] void Fail(const std::string& problem) const { throw CdrError(problem, pos_); }
    // A value read already is wrong: the error names where it starts.
    [[noreturn]] void FailAt(std::size_t offset, const std::string& problem) const { throw CdrError(problem, offset); }

    // Aligns to min(size, maxAlign) relative to the current alignment origin.
    void Align(std::size_t size) {
        const std::size_t a = size < maxAlign_ ? size : maxAlign_;
        if (a <= 1) return;
        // Sizes and alignments are powers of two.
        const std::size_t pad = (0 - (pos_ - origin_)) & (a - 1);
        if (pad > Remaining()) Fail("truncated data (alignment)");
        pos_ += pad;
    }

    // Alignment restarts here (XCDR1 parameter values).
    void ResetOrigin() { origin_ = pos_; }

    // 'what' names the value in the error; a TypeKind is named only when reading fails.
    template <class What> const std::uint8_t* Take(std::size_t n, What what) {
        if (n > Remaining()) Fail(std::string("truncated data reading ") + Describe(what));
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    void Skip(std::size_t n) { Take(n, "skipped bytes"); }

    template <class T, class What> [[gnu::always_inline]] inline T Read(What what) {
        return ReadAligned<T>(AlignMask(sizeof(T)), what);
    }

    // The mask that aligns a value of this size: min(size, maxAlign) - 1.
    std::size_t AlignMask(std::size_t size) const { return (size < maxAlign_ ? size : maxAlign_) - 1; }

    // Read with the alignment mask worked out by the caller (once for many values of one layout).
    template <class T, class What> [[gnu::always_inline]] inline T ReadAligned(std::size_t mask, What what) {
        static_assert(std::is_trivially_copyable_v<T>);
        // One bounds check covers the padding and the value; a failure goes the long way for its message.
        const std::size_t pad = (0 - (pos_ - origin_)) & mask;
        if (pad + sizeof(T) > Remaining()) {
            Align(sizeof(T));
            Take(sizeof(T), what);
        }
        const std::uint8_t* p = data_ + pos_ + pad;
        pos_ += pad + sizeof(T);
        T v;
        if (swap_) {
            std::uint8_t tmp[sizeof(T)];
            for (std::size_t i = 0; i < sizeof(T); ++i) tmp[i] = p[sizeof(T) - 1 - i];
            std::memcpy(&v, tmp, sizeof(T));
        } else {
            std::memcpy(&v, p, sizeof(T));
        }
        return v;
    }

    // The next n bytes as their own reader; this reader moves past them.
    CdrReader Sub(std::size_t n, const char* what) {
        if (n > Remaining()) Fail(std::string("length beyond the end of the data in ") + what);
        CdrReader child = *this;
        child.end_ = pos_ + n;
        pos_ += n;
        return child;
    }

    // A count of elements of at least minSize bytes each must fit in what remains; checked before
    // anything is allocated for them (the division cannot overflow).
    void CheckCount(std::uint64_t n, std::size_t minSize, const char* what) const {
        const std::size_t m = minSize == 0 ? 1 : minSize;
        if (Remaining() / m < n) Fail(std::string("count ") + std::to_string(n) + " of " + what + " exceeds the data");
    }

private:
    static const char* Describe(const char* what) { return what; }
    static const char* Describe(TypeKind kind) { return KindName(kind); }

    const std::uint8_t* data_;
    std::size_t pos_ = 0;
    std::size_t end_;
    std::size_t origin_ = 0;
    bool swap_;
    std::size_t maxAlign_;
};

}  // namespace mw
