#pragma once

// Which captures running at once use each participant and writer the database knows (learnt from
// their announcements or routed samples by them), so that an entity one capture sees go stays known
// while another still reads it. An entity held by no capture is forgotten by the next capture that
// sees it go; one kept for other captures is forgotten once the last of them sees it go or ends.
// Not thread-safe: the database's lock guards it.

#include <map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "passive/db/CaptureNumber.h"
#include "passive/db/RTPSGuidKey.h"

class CaptureHolds {
public:
    // The capture uses the entity; an announcement of it (`announced`) also says it is alive again.
    void Hold(const RTPSGuidKey& key, CaptureNumber capture, bool announced);
    // Whether the capture holds the entity; always for no capture.
    bool Holds(const RTPSGuidKey& key, CaptureNumber capture) const;
    // The capture saw the entity go. True: no other capture holds it, so it is to be forgotten.
    // Otherwise it is kept for them, and forgotten once they have let go of it too.
    bool LetGo(const RTPSGuidKey& key, CaptureNumber capture);
    // The capture has ended: it holds nothing any more. Answers the entities that were kept for it
    // alone after another capture saw them go, now to be forgotten.
    std::vector<RTPSGuidKey> Release(CaptureNumber capture);
    void Clear() { holders.clear(); }
    bool Empty() const { return holders.empty(); }

private:
    struct Holders {
        boost::container::small_vector<CaptureNumber, 2> captures;
        bool gone = false;  // seen going by a capture while others held it
    };
    // Only entities some capture holds.
    std::map<RTPSGuidKey, Holders> holders;
};
