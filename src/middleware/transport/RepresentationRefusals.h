#pragma once

// The participant's writers write XCDR1 only, so a remote reader that takes XCDR2 only (Cyclone DDS's of
// an appendable or mutable type, or of one with optional members) never matches them, and injection into
// such a topic reaches no one without a word. This keeps the remote readers that take XCDR2 only and the
// participant's writers by topic, and logs once at warning every pair of such a reader and a writer of
// its topic, whichever of the two was seen first.

#include <map>
#include <mutex>
#include <string>

#include "middleware/sample/SampleInfo.h"

namespace mw {

class RepresentationRefusals {
public:
    // A remote reader discovered or changed; takesXcdr1 tells whether its data representations
    // include XCDR1 (an empty list does).
    void ReaderSeen(const Guid& reader, const std::string& topic, bool takesXcdr1);
    void ReaderGone(const Guid& reader);
    void WriterAdded(const std::string& writer, const std::string& topic);
    void WriterRemoved(const std::string& writer);

private:
    static void Warn(const Guid& reader, const std::string& topic, const std::string& writer);

    std::mutex mutex_;
    std::map<Guid, std::string> readers_;             // refusing reader -> its topic
    std::multimap<std::string, std::string> writers_;  // topic -> writer's full name
};

}  // namespace mw
