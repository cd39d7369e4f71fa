#include "dissection/DynamicDataDissector.h"

#include <charconv>
#include <stdexcept>

#include "config/InternalEngineConfiguration.h"
#include "core/convert/UnicodeConversions.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleRecords.h"
#include "dissection/Utf8Text.h"

namespace {

constexpr std::string_view kDataPrefix = "SampleData.";

std::string Decimal(std::int32_t value) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

}  // namespace

DynamicDataDissector::DynamicDataDissector(std::shared_ptr<DDSSample> sample,
                                           std::shared_ptr<InternalEngineConfiguration> engineConfiguration)
    : columns(sample->columns.get()),
      ddsSample(std::move(sample)),
      configuration(std::move(engineConfiguration)),
      outputter(ddsSample->outputter),
      mapEnabled(ddsSample->outputter.MapEnabled()) {
    if (!columns) throw std::invalid_argument("sample without columns");
}

const Column& DynamicDataDissector::ColumnAt(std::uint32_t index) const {
    if (index >= columns->size())
        throw std::out_of_range("column index " + std::to_string(index) + " out of range (" +
                                std::to_string(columns->size()) + " columns)");
    return *(*columns)[index];
}

bool DynamicDataDissector::SkipColumn() {
    ++columnIndex;
    return columnIndex < ColumnCount();
}

void DynamicDataDissector::SkipDeeperColumns(std::uint32_t level) {
    while (columnIndex < ColumnCount() &&
           static_cast<std::uint32_t>((*columns)[columnIndex]->level) > level)
        ++columnIndex;
}

void DynamicDataDissector::SkipColumnSubtree() {
    if (columnIndex >= ColumnCount()) return;
    const auto level = static_cast<std::uint32_t>((*columns)[columnIndex]->level);
    ++columnIndex;
    SkipDeeperColumns(level);
}

std::string DynamicDataDissector::ResolvePath(const std::string& pathTemplate) const {
    std::string path = pathTemplate;
    std::size_t from = 0;
    for (const std::int32_t index : m_sequenceIndexList) {
        const std::size_t at = path.find("[i]", from);
        if (at == std::string::npos) break;
        const std::string item = "[" + Decimal(index) + "]";
        path.replace(at, 3, item);
        from = at + item.size();
    }
    return path;
}

void DynamicDataDissector::SetSequenceIndex(std::int32_t index) {
    if (m_sequenceIndexList.empty()) {
        VT_LOG(Velorin::warning, "m_sequenceIndexList it empty for index " + Decimal(index));
        return;
    }
    m_sequenceIndexList.back() = index;
}

void DynamicDataDissector::MapWrite(const Column& column, std::string text) {
    std::string path = ResolvePath(column.plainLongMemberName);
    std::string key;
    key.reserve(kDataPrefix.size() + path.size());
    key.append(kDataPrefix).append(path);
    if (!outputter.InsertMapEntry(std::move(key), std::move(text)))
        VT_LOG(Velorin::error, "duplicate field names in MAP_PRINT under field : " + path);
}

void DynamicDataDissector::WriteScalarText(std::string_view text) {
    if (mapEnabled) MapWrite(ColumnAt(columnIndex), std::string(text));
    ++columnIndex;
}

void DynamicDataDissector::WriteString(std::string text, const Column& column) {
    if (mapEnabled) MapWrite(column, std::move(text));
    ++columnIndex;
}

std::string DynamicDataDissector::WriteWString(std::u16string_view units, const Column& column) {
    std::string text = units.empty() ? std::string() : Utf16ToUtf8(units);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (mapEnabled) MapWrite(column, text);
    ++columnIndex;
    return text;
}

std::string DynamicDataDissector::WriteEnum(std::int32_t value, const Column& column) {
    std::string text;
    const auto format = configuration->enumOutputFormat;
    if (format == Velorin::EnumFormat::VALUE) {
        text = Decimal(value);
    } else {
        // A value no enumerator has is written as its number; the shared columns are only read.
        auto it = column.enumerators.find(value);
        if (it == column.enumerators.end()) text = Decimal(value);
        else if (format == Velorin::EnumFormat::NAME) text = it->second.name;
        else text = "(" + Decimal(value) + ") - " + it->second.name;
    }
    if (mapEnabled) MapWrite(column, text);
    ++columnIndex;
    return text;
}

Json DynamicDataDissector::EnumJson(std::int32_t value, std::string text) const {
    if (configuration->enumOutputFormat == Velorin::EnumFormat::VALUE) return value;
    MakeValidUtf8(text);
    return text;
}
