/*
 * State and writes of the dynamic-data dissector: a cursor into the sample's column list, a list
 * of the current sequence indexes, and the MAP and JSON forms of scalar values. Each Write method
 * adds a MAP entry when MAP output is on and then moves the cursor one column, so the walk stays
 * on the column of the next value. MAP keys are "SampleData." followed by the column's plain
 * member name, with its "[i]" placeholders filled from the sequence indexes.
 */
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

// Keeps only raw pointers to the column list and the configuration: the sample held in ddsSample
// keeps its columns alive, while the configuration must outlive the dissector.
DynamicDataDissector::DynamicDataDissector(std::shared_ptr<DDSSample> sample,
                                           const std::shared_ptr<InternalEngineConfiguration>& engineConfiguration)
    : columns(sample->columns.get()),
      ddsSample(std::move(sample)),
      configuration(engineConfiguration.get()),
      outputter(ddsSample->outputter),
      mapEnabled(ddsSample->outputter.MapEnabled()),
      jsonEnabled(ddsSample->outputter.JsonEnabled()) {
    if (!columns) throw std::invalid_argument("sample without columns");
}

const Column& DynamicDataDissector::ColumnAt(std::uint32_t index) const { return ColumnAtIndex(*columns, index); }

// True while the cursor, after moving on one column, is still inside the list.
bool DynamicDataDissector::SkipColumn() {
    ++columnIndex;
    return columnIndex < ColumnCount();
}

void DynamicDataDissector::SkipDeeperColumns(std::uint32_t level) {
    columnIndex = ::SkipDeeperColumns(*columns, columnIndex, level);
}

void DynamicDataDissector::SkipColumnSubtree() { columnIndex = ::SkipColumnSubtree(*columns, columnIndex); }

std::string DynamicDataDissector::ResolvePath(const std::string& pathTemplate) const {
    std::string path;
    path.reserve(pathTemplate.size() + 8);
    AppendResolvedPath(path, pathTemplate, m_sequenceIndexList);
    return path;
}

// Overwrites the innermost index; with no sequence open it only logs a warning.
void DynamicDataDissector::SetSequenceIndex(std::int32_t index) {
    if (m_sequenceIndexList.empty()) {
        VT_LOG(Velorin::warning, "m_sequenceIndexList it empty for index " + Decimal(index));
        return;
    }
    m_sequenceIndexList.back() = index;
}

// Example: plain name "a[i].b" with indexes {4} gives the key "SampleData.a[4].b"; a key already
// present makes the insert fail, which is logged.
void DynamicDataDissector::MapWrite(const Column& column, std::string_view text) {
    std::string& key = outputter.NextMapKey();
    key.append(kDataPrefix);
    AppendResolvedPath(key, column.plainLongMemberName, m_sequenceIndexList);
    if (!outputter.InsertNextMapEntry(text))
        VT_LOG(Velorin::error, "duplicate field names in MAP_PRINT under field : " + ResolvePath(column.plainLongMemberName));
}

void DynamicDataDissector::WriteScalarText(std::string_view text) {
    if (mapEnabled) MapWrite(ColumnAt(columnIndex), text);
    ++columnIndex;
}

void DynamicDataDissector::WriteString(std::string_view text, const Column& column) {
    if (mapEnabled) MapWrite(column, text);
    ++columnIndex;
}

std::string DynamicDataDissector::WriteWString(std::u16string_view units, const Column& column) {
    std::string text = units.empty() ? std::string() : Utf16ToUtf8(units);
    // One trailing NUL is removed from the converted text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (mapEnabled) MapWrite(column, text);
    ++columnIndex;
    return text;
}

std::string DynamicDataDissector::WriteEnum(std::int32_t value, const Column& column) {
    std::string text;
    const auto format = configuration->enumOutputFormat;
    // Example, value 3 named RED: VALUE gives "3", NAME gives "RED", and the remaining format
    // gives "(3) - RED".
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
    // VALUE gives the number; other formats give the text, made valid UTF-8 first.
    if (configuration->enumOutputFormat == Velorin::EnumFormat::VALUE) return value;
    MakeValidUtf8(text);
    return text;
}
