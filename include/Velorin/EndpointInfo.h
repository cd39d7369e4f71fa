#pragma once

#include <string>

#include "Velorin/Export.h"

namespace Velorin {

// Names, topic, type and GUID of one DDS reader or writer.
class VELORIN_TESSALINK_API EndpointInfo {
public:
    EndpointInfo();
    EndpointInfo(const EndpointInfo& other);
    EndpointInfo& operator=(const EndpointInfo& other);
    ~EndpointInfo();

    std::string entityName;
    std::string parentName;
    std::string entityFullName;
    std::string topicName;
    std::string typeName;
    std::string GUID;
};

// A DDS writer.
class VELORIN_TESSALINK_API WriterInfo : public EndpointInfo {
public:
    WriterInfo();
    WriterInfo(const WriterInfo& other);
    WriterInfo& operator=(const WriterInfo& other);
    ~WriterInfo();
};

// A DDS reader.
class VELORIN_TESSALINK_API ReaderInfo : public EndpointInfo {
public:
    ReaderInfo();
    ReaderInfo(const ReaderInfo& other);
    ReaderInfo& operator=(const ReaderInfo& other);
    ~ReaderInfo();
};

}  // namespace Velorin
