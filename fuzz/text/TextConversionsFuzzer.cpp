// Texts through the conversions and typed parsers. A std::exception is a refusal; a crash or a
// sanitizer report is a finding. The first byte picks the conversion.

#include <cstring>
#include <locale>
#include <map>
#include <sstream>

#include "FuzzSupport.h"
#include "core/convert/JsonConversions.h"
#include "core/convert/Stol32.h"
#include "core/convert/TextConversions.h"
#include "core/convert/TextParsers.h"
#include "core/convert/TimeConversions.h"
#include "core/convert/UnicodeConversions.h"

namespace {

// "path=value" per line, as a field map.
std::map<std::string, std::string> FieldMap(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // A line with no '=' keeps the whole line as the path and maps it to an empty value. A
        // repeated path keeps its last value, so "a=1\na=2" gives {"a": "2"}.
        fields[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return fields;
}

void Convert(std::uint8_t selector, const std::string& text) {
    const std::string field = "f";
    // The selector is taken modulo 20, so byte 33 picks case 13, the split, as does byte 13.
    switch (selector % 20) {
    case 0: (void)ParseBool(text, field); break;
    case 1: (void)ParseUInt8(text, field); break;
    case 2: (void)ParseInt16(text, field); break;
    case 3: (void)ParseUInt16(text, field); break;
    case 4: (void)ParseInt32(text, field); break;
    case 5: (void)ParseUInt32(text, field); break;
    case 6: (void)ParseInt64(text, field); break;
    case 7: (void)ParseUInt64(text, field); break;
    case 8: (void)ParseFloat(text, field); break;
    case 9: (void)ParseDouble(text, field); break;
    case 10: (void)ParseChar(text, field); break;
    case 11: (void)Stol32(text); break;
    case 12: (void)IsNumericString(text); break;
    case 13: {
        // The delimiter (after the first line feed) must not be empty.
        const auto eq = text.find('\n');
        // With no line feed, eq is npos: substr(0, npos) keeps the whole text and it is split on
        // ",". "a;b\n;" splits "a;b" on ";".
        const std::string delimiter = eq == std::string::npos ? "" : text.substr(eq + 1);
        (void)SplitString(text.substr(0, eq), delimiter.empty() ? "," : delimiter);
        break;
    }
    case 14: (void)Utf16ToUtf8(Utf8ToUtf16(text)); break;
    case 15: {
        // An odd last byte is dropped: 5 bytes give 2 UTF-16 units from the first 4, read in host
        // byte order.
        std::u16string units(text.size() / 2, u'\0');
        std::memcpy(units.data(), text.data(), units.size() * 2);
        (void)Utf8ToUtf16(Utf16ToUtf8(units));
        break;
    }
    case 16: (void)FieldPathToJsonPointer(text); break;
    case 17: (void)FlatMapToJson(FieldMap(text)).dump(); break;
    // Text that is not JSON makes nlohmann::json::parse throw a parse_error, a std::exception,
    // which the caller treats as a refusal.
    case 18: (void)JsonScalarToString(nlohmann::json::parse(text), field); break;
    case 19: (void)ToUpper(text, std::locale::classic()); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte to read.
    if (size == 0) return 0;
    try {
        // A one-byte input converts an empty text.
        Convert(data[0], std::string(vt_fuzz::AsText(data + 1, size - 1)));
    } catch (const std::exception&) {
    }
    return 0;
}
