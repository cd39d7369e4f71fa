/*
 * Holds a document's text together with its parse and the byte offsets at which lines start, so
 * any node or parse failure can be reported as "source:line: <element>". Construction parses at
 * once and throws XmlTypeError on malformed input or a missing root.
 */
#include "middleware/xml/XmlSource.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "middleware/xml/TypeLoader.h"

namespace mw {

XmlSource::XmlSource(std::string text, std::string sourceName)
    : text_(std::move(text)), sourceName_(std::move(sourceName)) {
    // lineStarts_ begins with 0 and gains the offset after each newline, so it stays sorted
    // ascending for the binary search below.
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    // Node offsets refer to the parsed buffer, which is text_ for UTF-8 input: that gives line numbers.
    const auto result = document_.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw XmlTypeError(sourceName_ + ":" + std::to_string(LineOfOffset(result.offset)) +
                           ": malformed XML: " + result.description());
    // A buffer can parse without error yet hold no element, for example one with only a comment.
    if (!document_.document_element()) throw XmlTypeError(sourceName_ + ":1: malformed XML: no root element");
}

XmlSource XmlSource::FromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw XmlTypeError(file.string() + ": cannot open file");
    std::ostringstream content;
    content << in.rdbuf();
    // The file is read in binary mode so the byte offsets pugixml reports match the stored text.
    if (in.bad()) throw XmlTypeError(file.string() + ": cannot read file");
    return XmlSource(std::move(content).str(), file.string());
}

std::size_t XmlSource::LineOfOffset(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    const auto pos = static_cast<std::size_t>(offset);
    return static_cast<std::size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos) -
                                    lineStarts_.begin());
}

std::size_t XmlSource::Line(const pugi::xml_node& node) const { return LineOfOffset(node.offset_debug()); }

std::string XmlSource::Where(const pugi::xml_node& node) const {
    return sourceName_ + ":" + std::to_string(Line(node)) + ": <" + node.name() + ">";
}

void XmlSource::Fail(const pugi::xml_node& node, const std::string& what) const {
    throw XmlTypeError(Where(node) + ": " + what);
}

}  // namespace mw
