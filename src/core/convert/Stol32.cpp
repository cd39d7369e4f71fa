/*
 * Parses a signed decimal through strtoll and narrows it to 32 bits, so the range check is the
 * same whether long is 32 or 64 bits wide.
 */
#include "core/convert/Stol32.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

std::int32_t Stol32(const std::string& text, std::size_t* position) {
    const char* const begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) {
        throw std::invalid_argument("invalid stol argument");
    }
    // ERANGE covers texts past 64 bits; the comparisons catch the rest, such as 3000000000.
    if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range("stol argument out of range");
    }
    if (position != nullptr) {
        *position = static_cast<std::size_t>(end - begin);
    }
    return static_cast<std::int32_t>(value);
}
