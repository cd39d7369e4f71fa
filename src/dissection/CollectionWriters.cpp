#include "dissection/DynamicDataDissector.h"

#include <stdexcept>
#include <vector>

#include "config/InternalEngineConfiguration.h"
#include "dissection/Utf8Text.h"

using mw::AtPosition;
using mw::DynamicData;
using mw::TypeKind;

namespace {

bool IsSequence(const DynamicData& collection) { return collection.Kind() == TypeKind::SEQUENCE; }

// The text of some chars: a structure member's text ends at its first NUL; elsewhere NULs are left out.
std::string CharText(const char* begin, const char* end, bool endsAtNul) {
    std::string text;
    text.reserve(static_cast<std::size_t>(end - begin));
    for (const char* p = begin; p != end; ++p) {
        if (*p == '\0') {
            if (endsAtNul) break;
            continue;
        }
        text += *p;
    }
    return text;
}

}  // namespace

template <class T, class Writer>
Json DynamicDataDissector::WriteNumericCollection(const DynamicData& collection, bool bulkJson, Writer write) {
    std::vector<T> values;
    collection.GetValues(values);
    Json result = Json::array();
    auto& array = result.get_ref<Json::array_t&>();
    array.reserve(values.size());
    if (bulkJson && !mapEnabled) {
        // Without MAP entries the JSON is made from the values directly (the same JSON the element
        // writers give); the walk moves the cursor past the collection afterwards.
        for (const T& v : values) array.emplace_back(v);
        return result;
    }
    const bool sequence = IsSequence(collection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        array.push_back((this->*write)(values[i]));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i + 1));
        }
    }
    return result;
}

Json DynamicDataDissector::WritePrimitiveCollection(const DynamicData& collection, const Column& header,
                                                    TypeKind elementKind, const DynamicData* containingStructure) {
    switch (elementKind) {
    case TypeKind::BOOLEAN:
        // TRUE/FALSE are JSON strings, which only the element writer makes.
        return WriteNumericCollection<bool>(
            collection, configuration->booleanOutputFormat != Velorin::BooleanFormat::STRING,
            &DynamicDataDissector::WriteBoolean);
    case TypeKind::BYTE:
        if (configuration->byteArrayOutputFormat == Velorin::ByteArrayFormat::BUFFER)
            return WriteOctetText(collection, containingStructure, header);
        return WriteNumericCollection<std::uint8_t>(collection, true, &DynamicDataDissector::WriteUInt8);
    case TypeKind::INT16:
        return WriteNumericCollection<std::int16_t>(collection, true, &DynamicDataDissector::WriteInt16);
    case TypeKind::UINT16:
    case TypeKind::CHAR16:
        return WriteNumericCollection<std::uint16_t>(collection, true, &DynamicDataDissector::WriteUInt16);
    case TypeKind::INT32:
        return WriteNumericCollection<std::int32_t>(collection, true, &DynamicDataDissector::WriteInt32);
    case TypeKind::UINT32:
        return WriteNumericCollection<std::uint32_t>(collection, true, &DynamicDataDissector::WriteUInt32);
    case TypeKind::INT64:
        return WriteNumericCollection<std::int64_t>(collection, true, &DynamicDataDissector::WriteInt64);
    case TypeKind::UINT64:
        return WriteNumericCollection<std::uint64_t>(collection, true, &DynamicDataDissector::WriteUInt64);
    case TypeKind::FLOAT32:
        return WriteNumericCollection<float>(collection, true, &DynamicDataDissector::WriteFloat32);
    case TypeKind::FLOAT64:
        return WriteNumericCollection<double>(collection, true, &DynamicDataDissector::WriteFloat64);
    case TypeKind::CHAR8:
        if (configuration->charArrayOutputFormat == Velorin::CharArrayFormat::STRING)
            return WriteCharText(collection, containingStructure, header);
        // One-character strings have no bulk JSON form.
        return WriteNumericCollection<char>(collection, false, &DynamicDataDissector::WriteChar);
    case TypeKind::FLOAT128: throw std::runtime_error("FLOAT_128_TYPE N/A in " + header.longMemberName);
    default: throw std::runtime_error("dataTypeKind not identified : " + header.longMemberName);
    }
}

Json DynamicDataDissector::WriteOctetText(const DynamicData& collection, const DynamicData* containingStructure,
                                          const Column& header) {
    // A structure member's bytes are written in uppercase digits, other collections' in lowercase.
    const char* digits = containingStructure ? "0123456789ABCDEF" : "0123456789abcdef";
    std::vector<std::uint8_t> bytes;
    collection.GetValues(bytes);
    std::string text = "0x";
    text.reserve(2 + 2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    Json json = text;
    WriteString(std::move(text), header);
    return json;
}

Json DynamicDataDissector::WriteCharText(const DynamicData& collection, const DynamicData* containingStructure,
                                         const Column& header) {
    std::vector<char> chars;
    collection.GetValues(chars);
    const mw::DynamicType& type = collection.Type();
    if (type.Kind() == TypeKind::ARRAY && type.Dimensions().size() > 1) {
        // One text per innermost row, each under its row's header, as the elements of an array of rows.
        const std::size_t rowLength = type.Dimensions().back();
        Json result = Json::array();
        for (std::size_t from = 0; from + rowLength <= chars.size(); from += rowLength) {
            const Column& row = ColumnAt(columnIndex);
            ++columnIndex;
            std::string text = CharText(chars.data() + from, chars.data() + from + rowLength, false);
            result.push_back(ValidUtf8(text));
            WriteString(std::move(text), row);
        }
        return result;
    }
    std::string text = CharText(chars.data(), chars.data() + chars.size(), containingStructure != nullptr);
    Json json = ValidUtf8(text);
    WriteString(std::move(text), header);
    return json;
}

Json DynamicDataDissector::WriteStringCollection(const DynamicData& collection) {
    Json result = Json::array();
    const bool sequence = IsSequence(collection);
    const std::uint32_t n = collection.MemberCount();
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::string text(collection.GetStringView(AtPosition(i)));
        result.push_back(ValidUtf8(text));
        WriteString(std::move(text), ColumnAt(columnIndex));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i));
        }
    }
    return result;
}

Json DynamicDataDissector::WriteEnumCollection(const DynamicData& collection) {
    std::vector<std::int32_t> values;
    collection.GetValues(values);
    Json result = Json::array();
    const bool sequence = IsSequence(collection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        result.push_back(EnumJson(values[i], WriteEnum(values[i], ColumnAt(columnIndex))));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i + 1));
        }
    }
    return result;
}
