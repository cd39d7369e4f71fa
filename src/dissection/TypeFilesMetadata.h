#pragma once

// Read-only view of the documentation that the type files carry (comments, ranges, units, defaults),
// as the configuration extracts it. Keys are qualified type names, alone or followed by "." and a
// member or enumerator name.

#include <memory>
#include <string>

#include "dissection/Column.h"

class InternalEngineConfiguration;

struct EnumeratorMetadata {
    std::string userComment;
    bool isDefault = false;
};

class TypeFilesMetadata {
public:
    virtual ~TypeFilesMetadata() = default;

    // Structures, unions and structure members; nullptr when absent.
    virtual const MemberMetadata* FindTypeFileMetadata(const std::string& key) const = 0;
    // "Enum.ENUMERATOR".
    virtual const EnumeratorMetadata* FindEnumeratorMetadata(const std::string& key) const = 0;
    // "Union.member".
    virtual const MemberMetadata* FindUnionMemberMetadata(const std::string& key) const = 0;
    // "Union.member" and "Union.discriminator".
    virtual const std::string* FindUnionComment(const std::string& key) const = 0;
};

// The documentation of the engine's loaded type files, or nullptr while the configuration has none.
const TypeFilesMetadata* TypeFilesMetadataOf(const InternalEngineConfiguration& configuration);
