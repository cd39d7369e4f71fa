/*
 * Keeps lock-free counters that grant and return reassembly room; Take claims datagrams and bytes
 * together or not at all.
 */
#include "passive/wire/ReassemblyBudget.h"

bool ReassemblyBudget::TakeOne(std::atomic<std::size_t>& held, std::size_t amount, std::size_t limit) noexcept {
    std::size_t now = held.load(std::memory_order_relaxed);
    do {
        // Comparing against limit - amount keeps now + amount from overflowing. With limit 1024,
        // now 1020 and amount 5, the take fails since 1020 > 1019.
        if (amount > limit || now > limit - amount) return false;
    } while (!held.compare_exchange_weak(now, now + amount, std::memory_order_relaxed));
    return true;
}

bool ReassemblyBudget::Take(std::size_t datagrams, std::size_t bytes) noexcept {
    if (!TakeOne(heldDatagrams, datagrams, datagramLimit)) return false;
    if (TakeOne(heldBytes, bytes, byteLimit)) return true;
    // When the bytes are refused, the datagram already taken is given back.
    heldDatagrams.fetch_sub(datagrams, std::memory_order_relaxed);
    return false;
}

void ReassemblyBudget::Give(std::size_t datagrams, std::size_t bytes) noexcept {
    heldDatagrams.fetch_sub(datagrams, std::memory_order_relaxed);
    heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
}
