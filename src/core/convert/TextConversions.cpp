/*
 * Splits text on a delimiter and tests text for a plain decimal number, each in one pass by
 * position.
 */
#include "core/convert/TextConversions.h"

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t found = text.find(delimiter); found != std::string::npos;
         found = text.find(delimiter, start)) {
        parts.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    // The part after the last delimiter is always added: 'a,b,' split on ',' gives 'a', 'b' and
    // ''.
    parts.push_back(text.substr(start));
    return parts;
}

bool IsNumericString(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() == 1) {
        return isDigit(text[0]);
    }
    // A sign is skipped; digits and one point may then follow in any order, so '-12.5', '.5' and
    // '7.' pass while '1.2.3' fails.
    std::size_t position = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    bool pointSeen = false;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c == '.') {
            if (pointSeen) {
                return false;
            }
            pointSeen = true;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}
