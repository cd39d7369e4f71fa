#include "dissection/JsonTextWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "dissection/GeneralFloatText.h"
#include "dissection/Utf8Text.h"

namespace {

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of eight bytes is a control character, '"' or '\\' (bit tricks on one 64-bit word).
bool AnyNeedsEscape(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below20 = (v - kOnes * 0x20) & ~v & kHigh;
    return (below20 | zeroByte(v ^ (kOnes * '"')) | zeroByte(v ^ (kOnes * '\\'))) != 0;
}

// The length of the leading part of the text that needs no escape, eight bytes at a time.
std::size_t PlainPrefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (AnyNeedsEscape(word)) break;
    }
    while (i < text.size() && !NeedsEscape(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}



}  // namespace

bool IsPlainJsonAscii(std::string_view text) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & kHigh) != 0 || AnyNeedsEscape(word)) return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || NeedsEscape(c)) return false;
    }
    return true;
}

namespace {

// Appends before + text + after in one step; the text needs no escape.
void AppendPlain(std::string& out, std::string_view before, std::string_view text, std::string_view after) {
    char buffer[128];
    const std::size_t size = before.size() + text.size() + after.size();
    if (size > sizeof buffer) {
        out.append(before);
        out.append(text);
        out.append(after);
        return;
    }
    std::memcpy(buffer, before.data(), before.size());
    std::memcpy(buffer + before.size(), text.data(), text.size());
    std::memcpy(buffer + before.size() + text.size(), after.data(), after.size());
    out.append(buffer, size);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    const std::size_t plain = PlainPrefix(text);
    if (plain == text.size()) {
        AppendPlain(out, "\"", text, "\"");
        return;
    }
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = plain; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!NeedsEscape(c)) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            static constexpr char kDigits[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::exception_ptr AppendCheckedJsonString(std::string& out, std::string_view text) {
    if (IsValidUtf8(text)) {
        AppendJsonString(out, text);
        return nullptr;
    }
    // Rare: the JSON library itself decides how the bytes are replaced and what a strict dump raises.
    const nlohmann::ordered_json value = std::string(text);
    out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    try {
        (void)value.dump();
    } catch (const nlohmann::ordered_json::type_error&) {
        return std::current_exception();
    }
    return nullptr;
}

namespace {

// The text of a whole number below 10^15 or a short binary fraction with at most 14 exact digits,
// read from the number's bits; nullptr for other values. Whole numbers print as their digits and
// ".0" in the shortest form. For a short binary fraction no other decimal of that many digits is
// within half a unit of its last place, so its exact digits are the shortest form; printed as the
// library does while its decimal point falls among or up to four places before them.
char* ShortJsonFloatChars(char* first, double value) {
    static constexpr std::uint64_t kPowersOf10[16] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000,
        1000000000000, 10000000000000, 100000000000000, 1000000000000000};
    BinaryFraction binary;
    if (!BinaryFractionOf(value, binary) || binary.fractionBits > kMaxExactFractionBits) return nullptr;
    const int decimals = binary.fractionBits;
    const std::uint64_t whole = binary.odd >> decimals;
    // Whole numbers below 10^15; with a fraction, at most 14 digits in all.
    if (whole >= kPowersOf10[decimals == 0 ? 15 : 14 - decimals]) return nullptr;
    // The digits past the point: odd's fraction times 5^decimals, below 10^decimals.
    const std::uint64_t fraction = (binary.odd & ((std::uint64_t{1} << decimals) - 1)) * kPowersOf5[decimals];
    // Below 1e-4 the library writes an exponent.
    if (whole == 0 && decimals > 4 && fraction < kPowersOf10[decimals - 4]) return nullptr;
    char* p = first;
    if (binary.negative) *p++ = '-';
    p = std::to_chars(p, p + 24, whole).ptr;
    *p++ = '.';
    if (decimals == 0) {
        *p++ = '0';
        return p;
    }
    // Zero-padded to their count.
    std::uint64_t rest = fraction;
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return p + decimals;
}

}  // namespace

char* JsonFloatChars(char* first, double value) {
    const auto put = [first](std::string_view text) {
        std::memcpy(first, text.data(), text.size());
        return first + text.size();
    };
    if (value == 0) return put(std::signbit(value) ? "-0.0" : "0.0");
    if (char* end = ShortJsonFloatChars(first, value)) return end;
    if (!std::isfinite(value)) return put("null");
    return nlohmann::detail::to_chars(first, first + 32, value);
}

void AppendJsonFloat(std::string& out, double value) {
    char buffer[64];
    out.append(buffer, JsonFloatChars(buffer, value));
}

void JsonTextWriter::Reset(std::string& text) {
    out = &text;
    length = text.size();
    // The room is zero-filled when it is made: a little at first, doubled as needed, so that no more
    // than about the text's size is filled, whatever the capacity.
    text.resize(length + 256);
    frames.clear();
    keys.clear();
}

void JsonTextWriter::Finish() { out->resize(length); }

void JsonTextWriter::Grow(std::size_t n) { out->resize(std::max(2 * out->size(), length + n + 4096)); }

template <class Fn> void JsonTextWriter::AppendThrough(Fn fn) {
    out->resize(length);
    fn(*out);
    length = out->size();
    out->resize(length + 256);
}

void JsonTextWriter::Null() {
    Separate();
    Put("null");
}

void JsonTextWriter::Bool(bool value) {
    Separate();
    Put(value ? "true" : "false");
}

void JsonTextWriter::Float(double value) {
    Separate();
    char* at = Room(32);
    length = static_cast<std::size_t>(JsonFloatChars(at, value) - out->data());
}

void JsonTextWriter::String(std::string_view text) {
    Separate();
    if (PlainPrefix(text) == text.size()) {
        char* at = Room(text.size() + 2);
        at[0] = '"';
        std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        return;
    }
    AppendThrough([text](std::string& s) { AppendJsonString(s, text); });
}

std::exception_ptr JsonTextWriter::CheckedString(std::string_view text) {
    Separate();
    std::exception_ptr error;
    AppendThrough([text, &error](std::string& s) { error = AppendCheckedJsonString(s, text); });
    return error;
}

void JsonTextWriter::Raw(std::string_view json) {
    Separate();
    Put(json);
}

// A frame's fields are written and read one by one: a frame copied whole right after its flags
// were written one byte at a time would wait for those writes to reach memory.
void JsonTextWriter::Open(bool object) {
    Separate();
    Frame& frame = frames.emplace_back();
    frame.open = length;
    frame.firstKey = keys.size();
    frame.keyBits = 0;
    frame.any = false;
    frame.object = object;
    Put(object ? '{' : '[');
}

namespace {

// The text of every octet with its comma, four bytes an entry ("7,\0\0", "255,"), and its length:
// a byte array, the most common large array, is written by table.
struct OctetTexts {
    char text[256][4];
    std::uint8_t size[256];
    constexpr OctetTexts() : text{}, size{} {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100) text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10) text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            text[v][n++] = ',';
            size[v] = static_cast<std::uint8_t>(n);
        }
    }
};
constexpr OctetTexts kOctetTexts;

// The room one element's text and comma may take.
template <class T> constexpr std::size_t ElementRoom() {
    if constexpr (std::is_floating_point_v<T>) return 32 + 1;
    else return std::numeric_limits<T>::digits10 + 1 + (std::is_signed_v<T> ? 1 : 0) + 1;
}

}  // namespace

template <class T> void JsonTextWriter::NumberArray(std::span<const T> values) {
    Separate();
    // One reservation for the whole array, of its longest text; the text then ends where the array does.
    char* p = Room(2 + values.size() * ElementRoom<T>());
    *p++ = '[';
    for (const T value : values) {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            std::memcpy(p, kOctetTexts.text[value], 4);
            p += kOctetTexts.size[value];
            continue;
        } else if constexpr (std::is_floating_point_v<T>) {
            p = JsonFloatChars(p, static_cast<double>(value));
        } else {
            p = std::to_chars(p, p + 20, value).ptr;
        }
        *p++ = ',';
    }
    // The last comma becomes the closing bracket (an empty array has none to replace).
    if (values.empty()) *p++ = ']';
    else p[-1] = ']';
    length = static_cast<std::size_t>(p - out->data());
}

template void JsonTextWriter::NumberArray(std::span<const std::uint8_t>);
template void JsonTextWriter::NumberArray(std::span<const std::int16_t>);
template void JsonTextWriter::NumberArray(std::span<const std::uint16_t>);
template void JsonTextWriter::NumberArray(std::span<const std::int32_t>);
template void JsonTextWriter::NumberArray(std::span<const std::uint32_t>);
template void JsonTextWriter::NumberArray(std::span<const std::int64_t>);
template void JsonTextWriter::NumberArray(std::span<const std::uint64_t>);
template void JsonTextWriter::NumberArray(std::span<const float>);
template void JsonTextWriter::NumberArray(std::span<const double>);

void JsonTextWriter::BeginObject() { Open(true); }

void JsonTextWriter::EndObject(bool nullWhenEmpty) {
    const Frame& frame = frames.back();
    const std::size_t open = frame.open;
    const bool empty = !frame.any;
    keys.resize(frame.firstKey);
    frames.pop_back();
    if (empty && nullWhenEmpty) {
        length = open;
        Put("null");
    } else {
        Put('}');
    }
}

void JsonTextWriter::BeginArray() { Open(false); }

void JsonTextWriter::EndArray() {
    frames.pop_back();
    Put(']');
}

std::string JsonMemberKey(std::string_view key) {
    std::string text = ",";
    AppendJsonString(text, key);
    text += ':';
    return text;
}

JsonTextWriter::Member JsonTextWriter::BeginMember(std::string_view key) { return BeginMember(key, {}); }

JsonTextWriter::Member JsonTextWriter::BeginMember(std::string_view key, std::string_view keyText) {
    Frame& frame = frames.back();
    // Keys of one object rarely repeat: most are told apart by their length or last character, so
    // the object's keys are compared only when one with the same of both (as a bit of 64) came before.
    const std::uint64_t bit = std::uint64_t{1}
                              << ((key.size() * 7 + (key.empty() ? 0u : static_cast<unsigned char>(key.back()))) & 63);
    const auto same = [key](std::string_view k) {
        return k.size() == key.size() && (k.empty() || k.back() == key.back()) && k == key;
    };
    const Member member{length, (frame.keyBits & bit) != 0 &&
                                    std::any_of(keys.begin() + static_cast<std::ptrdiff_t>(frame.firstKey),
                                                keys.end(), same)};
    frame.keyBits |= bit;
    if (!member.duplicate) {
        if (keyText.empty()) {
            PutKey(frame, key);
        } else {
            Put(keyText.substr(frame.any ? 0 : 1));
            frame.any = true;
        }
        keys.push_back(key);
    }
    return member;
}

void JsonTextWriter::PutKey(Frame& frame, std::string_view key) {
    if (frame.any) Put(',');
    frame.any = true;
    if (PlainPrefix(key) == key.size()) {
        char* at = Room(key.size() + 3);
        at[0] = '"';
        std::memcpy(at + 1, key.data(), key.size());
        at[key.size() + 1] = '"';
        at[key.size() + 2] = ':';
    } else {
        AppendThrough([key](std::string& s) {
            AppendJsonString(s, key);
            s += ':';
        });
    }
}

void JsonTextWriter::EndMember(const Member& member) {
    if (member.duplicate) length = member.position;
}
