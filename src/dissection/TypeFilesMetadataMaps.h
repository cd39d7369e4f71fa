/*
 * Implements the documentation lookups over four ordered maps keyed by qualified name. Each lookup
 * is an exact-key search that returns a pointer to the stored value, or nullptr when the key is
 * absent.
 */
#pragma once

// The type-file documentation held in ordered maps, named as the configuration keeps them.

#include <map>
#include <string>

#include "dissection/TypeFilesMetadata.h"

struct TypeFilesMetadataMaps : TypeFilesMetadata {
    std::map<std::string, MemberMetadata> TypeFilesMetadataMap;
    std::map<std::string, EnumeratorMetadata> EnumsMetadataMap;
    std::map<std::string, MemberMetadata> UnionMembersMetadataMap;
    std::map<std::string, std::string> m_ddsUnionCommentsMap;

    const MemberMetadata* FindTypeFileMetadata(const std::string& key) const override {
        return Find(TypeFilesMetadataMap, key);
    }
    const EnumeratorMetadata* FindEnumeratorMetadata(const std::string& key) const override {
        return Find(EnumsMetadataMap, key);
    }
    const MemberMetadata* FindUnionMemberMetadata(const std::string& key) const override {
        return Find(UnionMembersMetadataMap, key);
    }
    const std::string* FindUnionComment(const std::string& key) const override {
        return Find(m_ddsUnionCommentsMap, key);
    }

private:
    // A pointer into a std::map stays valid until its entry is erased, so callers may keep the
    // result while the map keeps that key. A prefix or a differently cased key finds nothing.
    template <class V> static const V* Find(const std::map<std::string, V>& map, const std::string& key) {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
};
