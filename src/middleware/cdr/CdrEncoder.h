#pragma once

// The type walk of encoding. In key mode it writes only the key members (by member id; a key member
// of structure type contributes its own key members, or all of them when it has none) without any
// DHEADER, EMHEADER or parameter header: the layout of the XTypes key hash input.

#include <cstdint>
#include <string>

#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/CdrWriter.h"

namespace mw {

class CdrEncoder {
public:
    CdrEncoder(CdrWriter& w, CdrVersion version, const CdrOptions& options, bool keyOnly);

    void Value(const DynamicData& d, int depth);

private:
    [[noreturn]] void Fail(const std::string& problem) const;
    int Deeper(int depth) const;
    void Scalar(const DynamicType& t, const unsigned char* src);
    void Integer(const DynamicType& t, std::int64_t v);
    void WString(const std::u16string& s);
    void Structure(const DynamicData& d, int depth);
    void Union(const DynamicData& d, int depth);
    void Collection(const DynamicData& d, int depth);
    bool InKey(const MemberDescriptor& m, bool typeKeyed) const;
    std::size_t BeginDHeader();
    void EndDHeader(std::size_t at);
    void Parameter(std::uint32_t id, bool mustUnderstand, const DynamicData& value, int depth);
    template <class F> void ParameterWith(std::uint32_t id, bool mustUnderstand, F&& body);
    void EmMember(std::uint32_t id, bool mustUnderstand, const DynamicData& value, int depth);
    template <class F> void EmWith(std::uint32_t id, bool mustUnderstand, std::uint32_t lc, F&& body);
    std::uint32_t LengthCode(const DynamicType& t) const;

    CdrWriter& w_;
    CdrVersion version_;
    const CdrOptions& options_;
    bool keyOnly_;
};

}  // namespace mw
