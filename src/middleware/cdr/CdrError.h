#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace mw {

// Serialized data that does not match its type, or is truncated or malformed. The message names the
// byte offset (from the start of the data after the encapsulation header) and the member path.
class CdrError : public std::runtime_error {
public:
    CdrError(std::string problem, std::size_t offset, std::string path = {})
        : std::runtime_error(Compose(problem, offset, path)), problem_(std::move(problem)), offset_(offset),
          path_(std::move(path)) {}

    const std::string& Problem() const { return problem_; }
    std::size_t Offset() const { return offset_; }
    const std::string& Path() const { return path_; }

    // The same error seen from the enclosing member.
    CdrError Within(const std::string& member) const {
        std::string p = member;
        if (!path_.empty()) p += (path_.front() == '[' ? "" : ".") + path_;
        return CdrError(problem_, offset_, p);
    }

private:
    static std::string Compose(const std::string& problem, std::size_t offset, const std::string& path) {
        std::string s = problem + " at byte " + std::to_string(offset);
        if (!path.empty()) s += " in '" + path + "'";
        return s;
    }

    std::string problem_;
    std::size_t offset_;
    std::string path_;
};

}  // namespace mw
