/*
 * Records remote readers that refuse XCDR1 and the participant's writers, each by topic, and warns
 * of every reader and writer pair sharing a topic as soon as the second of the two arrives.
 * ReaderSeen and WriterAdded gather the matching partners under the mutex and log only after
 * releasing it. ReaderGone and WriterRemoved only forget entries, so a pair seen again after one
 * side left is warned of again.
 */
#include "middleware/transport/RepresentationRefusals.h"

#include <cstdio>
#include <vector>

#include "core/log/EngineLog.h"

namespace mw {

namespace {

std::string Hex(const Guid& guid)
{
    std::string text;
    char byte[3];
    for (const auto b : guid) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

}  // namespace

void RepresentationRefusals::ReaderSeen(const Guid& reader, const std::string& topic, bool takesXcdr1)
{
    std::vector<std::string> refused;
    {
        std::lock_guard lock(mutex_);
        // A reader whose representations now include XCDR1 is forgotten, so a later change back to
        // XCDR2 only counts as new and warns again.
        if (takesXcdr1) {
            readers_.erase(reader);
            return;
        }
        // A reader already recorded, seen again without change, returns here, so each pair is
        // warned of once.
        if (!readers_.emplace(reader, topic).second) return;
        for (auto [it, end] = writers_.equal_range(topic); it != end; ++it) refused.push_back(it->second);
    }
    for (const auto& writer : refused) Warn(reader, topic, writer);
}

void RepresentationRefusals::ReaderGone(const Guid& reader)
{
    std::lock_guard lock(mutex_);
    readers_.erase(reader);
}

void RepresentationRefusals::WriterAdded(const std::string& writer, const std::string& topic)
{
    std::vector<Guid> refusing;
    {
        std::lock_guard lock(mutex_);
        writers_.emplace(topic, writer);
        for (const auto& [reader, readerTopic] : readers_)
            if (readerTopic == topic) refusing.push_back(reader);
    }
    for (const auto& reader : refusing) Warn(reader, topic, writer);
}

void RepresentationRefusals::WriterRemoved(const std::string& writer)
{
    std::lock_guard lock(mutex_);
    for (auto it = writers_.begin(); it != writers_.end();) it = it->second == writer ? writers_.erase(it) : std::next(it);
}

void RepresentationRefusals::Warn(const Guid& reader, const std::string& topic, const std::string& writer)
{
    VT_LOG(Velorin::warning, "DataReader " + Hex(reader) + " of Topic = " + topic +
                                 " takes XCDR2 data only (DATA_REPRESENTATION), which DataWriter " + writer +
                                 " cannot offer: that reader receives nothing the writer writes");
}

}  // namespace mw
