#pragma once

// Compact JSON text written straight into a string, byte for byte what the JSON library's compact
// dump gives for the same values: no whitespace, non-ASCII text as it is, control characters escaped,
// floating numbers in their shortest round-trip form (non-finite ones as null). Objects keep their
// members in first-insertion order and the first value of a key.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Appends text as a JSON string; the text must be valid UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// Appends text as a JSON string whatever it holds: invalid UTF-8 becomes U+FFFD as in the delivered
// JSON text. Answers the error a strict dump of the text raises, or null when the text is valid.
std::exception_ptr AppendCheckedJsonString(std::string& out, std::string_view text);

// Whether the text is ASCII without a character that JSON escapes: such text (most text on the wire)
// is valid UTF-8 and written as it is.
bool IsPlainJsonAscii(std::string_view text);

// The key as written before a member's value: a comma (left out before an object's first member), the
// JSON string and its colon.
std::string JsonMemberKey(std::string_view key);

// The JSON text of a floating number.
void AppendJsonFloat(std::string& out, double value);
// The same written at first (at least 32 bytes of room); answers the end of the text.
char* JsonFloatChars(char* first, double value);

class JsonTextWriter {
public:
    // Writes at the end of out; the text and the writer's stacks keep their capacity between uses.
    // Until Finish the text is the writer's working buffer: its size is not the text's.
    void Reset(std::string& text);
    // Gives the text its written size.
    void Finish();

    void Null();
    void Bool(bool value);
    void Int(std::int64_t value) { Integer(value); }
    void UInt(std::uint64_t value) { Integer(value); }
    void Float(double value);
    // Valid UTF-8 only.
    void String(std::string_view text);
    // Any text: see AppendCheckedJsonString.
    std::exception_ptr CheckedString(std::string_view text);
    // A value already in JSON form.
    void Raw(std::string_view json);

    // A whole array of numbers (integers or floating numbers, not booleans) in one step: the same text
    // as BeginArray, each value, EndArray.
    template <class T> void NumberArray(std::span<const T> values);

    void BeginObject();
    // Ends the object; an object without members becomes null when nullWhenEmpty.
    void EndObject(bool nullWhenEmpty);
    void BeginArray();
    void EndArray();

    // Valid UTF-8 needing no escape: written without looking at it again.
    void PlainString(std::string_view text) {
        Separate();
        char* at = Room(text.size() + 2);
        at[0] = '"';
        Copy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
    }

    // The next value is the member key of the open object, which the caller knows the object has not
    // had yet (the members of a structure whose names its type keeps distinct): neither looked for
    // nor kept. keyText as in BeginMember. An object's members are all written either this way or
    // through BeginMember.
    void Key(std::string_view key, std::string_view keyText) {
        Frame& frame = frames.back();
        if (keyText.empty()) {
            PutKey(frame, key);
            return;
        }
        // The key's text starts with its separator: written from the second member on.
        const std::size_t skip = frame.any ? 0 : 1;
        frame.any = true;
        const std::size_t n = keyText.size() - skip;
        Copy(Room(n), keyText.data() + skip, n);
    }

    // The next value is the member key of the open object (key must outlive the object). When the
    // object has that key already, the value written before EndMember is dropped: the first stays.
    struct Member {
        std::size_t position;
        bool duplicate;
    };
    Member BeginMember(std::string_view key);
    // The same with the key's text already made (JsonMemberKey of key), or empty to make it here.
    Member BeginMember(std::string_view key, std::string_view keyText);
    void EndMember(const Member& member);

private:
    struct Frame {
        std::size_t open;
        std::size_t firstKey;
        // One bit per key length and last character seen in the object.
        std::uint64_t keyBits;
        bool any;
        bool object;
    };
    void Open(bool object);
    // A comma before every array element but the first; object members are separated by BeginMember.
    void Separate() {
        if (frames.empty()) return;
        Frame& frame = frames.back();
        if (frame.object) return;
        if (frame.any) Put(',');
        frame.any = true;
    }

    // The text is written into the string's bytes directly: appends of a few bytes each are most of
    // the writing, and the string's own append checks and copies cost more than the bytes.
    char* Room(std::size_t n) {
        if (length + n > out->size()) Grow(n);
        char* at = out->data() + length;
        length += n;
        return at;
    }
    void Grow(std::size_t n);
    template <class T> void Integer(T value) {
        Separate();
        char* at = Room(24);
        length = static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - out->data());
    }
    void Put(char c) { *Room(1) = c; }
    void Put(std::string_view text) { Copy(Room(text.size()), text.data(), text.size()); }
    // Most texts written are keys and short values: copied inline up to 16 bytes.
    static void Copy(char* to, const char* from, std::size_t n) {
        if (n > 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            CopyEnds<std::uint64_t>(to, from, n);
        } else if (n >= 4) {
            CopyEnds<std::uint32_t>(to, from, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }
    // n bytes (from one to two words) as a word at each end, the two overlapping where n is shorter.
    template <class Word> static void CopyEnds(char* to, const char* from, std::size_t n) {
        Word head, tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    }
    // A separator if needed and the key made from its name.
    void PutKey(Frame& frame, std::string_view key);
    // For the rare texts only the string routines write: the string is at its written size meanwhile.
    template <class Fn> void AppendThrough(Fn fn);

    std::string* out = nullptr;
    std::size_t length = 0;
    std::vector<Frame> frames;
    std::vector<std::string_view> keys;
};
