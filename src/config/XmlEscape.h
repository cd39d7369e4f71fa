/*
 * Escapes the five characters XML reserves into their predefined entities and copies every other
 * byte unchanged, so the result fits between double or single attribute quotes.
 */
#pragma once

// Text placed inside an XML attribute value.

#include <string>
#include <string_view>

inline std::string XmlEscaped(std::string_view text) {
    std::string escaped;
    // Only a lower bound: each escaped character adds three to five bytes.
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}
