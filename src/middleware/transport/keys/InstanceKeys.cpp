/*
 * Keeps one entry per instance handle: its key, writers, vendor id and alive flag. Each entry
 * added charges its key's cost to the shared budget, and each removal, through Forget or the
 * destructor, refunds the same cost, so the budget's use matches the keys held.
 */
#include "middleware/transport/keys/InstanceKeys.h"

namespace mw {

InstanceKeys::~InstanceKeys()
{
    for (const auto& [instance, entry] : entries_) budget_->Refund(KeyBudget::CostOf(entry.key));
}

void InstanceKeys::Alive(const Handle& instance, const Guid& writer, std::uint16_t vendorId,
                         const std::function<std::vector<std::uint8_t>()>& keyOf)
{
    auto it = entries_.find(instance);
    if (it == entries_.end()) {
        std::vector<std::uint8_t> key = keyOf();
        // An empty key or a refused charge leaves the instance untracked, so its next alive sample
        // asks keyOf again.
        if (key.empty() || !budget_->Charge(KeyBudget::CostOf(key))) return;
        it = entries_.emplace(instance, Entry{std::move(key), {}, vendorId}).first;
    }
    it->second.writers.insert(writer);
    it->second.alive = true;
}

std::vector<std::uint8_t> InstanceKeys::NotAlive(const Handle& instance, const Guid& writer, std::uint32_t state,
                                                 bool unregisters)
{
    const auto it = entries_.find(instance);
    if (it == entries_.end()) return {};
    if (unregisters) it->second.writers.erase(writer);
    // Disposed with writers left: the entry stays, marked not alive, so a later WriterGone reports
    // no loss for it.
    if (state != NOT_ALIVE_NO_WRITERS && !it->second.writers.empty()) {
        it->second.alive = false;
        return it->second.key;
    }
    std::vector<std::uint8_t> key = it->second.key;
    Forget(it);
    return key;
}

std::vector<InstanceKeys::Lost> InstanceKeys::WriterGone(const Guid& writer)
{
    std::vector<Lost> lost;
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto& entry = it->second;
        // Entries this writer never wrote, or that still have other writers, are kept.
        if (entry.writers.erase(writer) == 0 || !entry.writers.empty()) {
            ++it;
            continue;
        }
        if (entry.alive) lost.push_back({it->first, entry.key, entry.vendorId});
        Forget(it++);
    }
    return lost;
}

void InstanceKeys::Forget(std::map<Handle, Entry>::iterator it)
{
    budget_->Refund(KeyBudget::CostOf(it->second.key));
    entries_.erase(it);
}

}  // namespace mw
