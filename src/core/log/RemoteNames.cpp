/*
 * Copies a name byte by byte, writing each control byte, DEL and backslash as \xHH, so a newline
 * becomes the four characters \x0a.
 */
#include "core/log/RemoteNames.h"

#include <cstdio>

std::string EscapedRemoteName(const std::string& name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}
