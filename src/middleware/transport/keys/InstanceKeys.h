#pragma once

// A reader's keys of the remote instances it holds: for each instance, the key (its key members
// serialized, never the sample) and the writers that wrote it, so that a not-alive sample that brings
// no key of its own gets the instance's, and an instance whose last writer is gone can be reported.
// A key is dropped when its instance has no writer left; its bytes count against the participant's
// key budget.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/keys/KeyBudget.h"

namespace mw {

class InstanceKeys {
public:
    using Handle = std::array<std::uint8_t, 16>;

    struct Lost {
        Handle instance;
        std::vector<std::uint8_t> key;
        std::uint16_t vendorId;
    };

    explicit InstanceKeys(std::shared_ptr<KeyBudget> budget) : budget_(std::move(budget)) {}
    ~InstanceKeys();
    InstanceKeys(const InstanceKeys&) = delete;
    InstanceKeys& operator=(const InstanceKeys&) = delete;

    // An alive sample of the instance from `writer`; keyOf gives its key, asked for only when the
    // instance is new (empty: the key is not known).
    void Alive(const Handle& instance, const Guid& writer, std::uint16_t vendorId,
               const std::function<std::vector<std::uint8_t>()>& keyOf);
    // A sample without data of the instance in `state` from `writer`, which unregisters it if it says
    // so: the instance's key if known, empty if not. An instance without writers (no writer left
    // registered, or in state NOT_ALIVE_NO_WRITERS) is forgotten; a disposed one is kept for its
    // writers' later samples.
    std::vector<std::uint8_t> NotAlive(const Handle& instance, const Guid& writer, std::uint32_t state, bool unregisters);
    // The writer is gone: the instances alive until now that have no writer left, forgotten.
    std::vector<Lost> WriterGone(const Guid& writer);

private:
    struct Entry {
        std::vector<std::uint8_t> key;
        std::set<Guid> writers;
        std::uint16_t vendorId = 0;
        bool alive = true;
    };

    void Forget(std::map<Handle, Entry>::iterator it);

    const std::shared_ptr<KeyBudget> budget_;
    std::map<Handle, Entry> entries_;
};

}  // namespace mw
