#pragma once

// Names one member of a structure or union, or one element of a collection: by name, by member id,
// or by 1-based position (declaration order for structures and unions, element order for collections).

#include <cstdint>
#include <string>
#include <string_view>

namespace mw {

class MemberRef {
public:
    enum class By : std::uint8_t { NAME, ID, POSITION };

    MemberRef(std::string_view name) : by_(By::NAME), name_(name) {}
    MemberRef(const char* name) : by_(By::NAME), name_(name) {}
    MemberRef(const std::string& name) : by_(By::NAME), name_(name) {}
    static MemberRef Id(std::uint32_t id) { return MemberRef(By::ID, id); }
    static MemberRef Position(std::uint32_t oneBased) { return MemberRef(By::POSITION, oneBased); }

    By Kind() const { return by_; }
    std::string_view Name() const { return name_; }
    std::uint32_t Number() const { return number_; }

private:
    MemberRef(By by, std::uint32_t number) : by_(by), number_(number) {}

    By by_;
    std::string_view name_;
    std::uint32_t number_ = 0;
};

inline MemberRef ById(std::uint32_t id) { return MemberRef::Id(id); }
inline MemberRef AtPosition(std::uint32_t oneBased) { return MemberRef::Position(oneBased); }

}  // namespace mw
