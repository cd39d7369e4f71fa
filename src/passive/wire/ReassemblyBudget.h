#pragma once

// The room that IPv4 reassembly may take: datagrams in progress and the memory their held fragments
// cost. Each capture has one of its own, so what one capture's traffic fills never costs another's
// datagrams; memory grows with the captures running at once, not with their traffic.

#include <atomic>
#include <cstddef>

class ReassemblyBudget {
public:
    static constexpr std::size_t kDefaultDatagrams = 1024;
    static constexpr std::size_t kDefaultBytes = 4 * 1024 * 1024;

    explicit ReassemblyBudget(std::size_t mostDatagrams = kDefaultDatagrams, std::size_t mostBytes = kDefaultBytes)
        : datagramLimit(mostDatagrams), byteLimit(mostBytes) {}
    ReassemblyBudget(const ReassemblyBudget&) = delete;
    ReassemblyBudget& operator=(const ReassemblyBudget&) = delete;

    // Takes room for `datagrams` more datagrams (0 or 1) and `bytes` more bytes, both or neither;
    // false when either bound would be passed. Any thread.
    bool Take(std::size_t datagrams, std::size_t bytes) noexcept;
    // Gives back what Take took. Any thread.
    void Give(std::size_t datagrams, std::size_t bytes) noexcept;

    std::size_t DatagramLimit() const noexcept { return datagramLimit; }
    std::size_t ByteLimit() const noexcept { return byteLimit; }
    std::size_t Datagrams() const noexcept { return heldDatagrams.load(std::memory_order_relaxed); }
    std::size_t Bytes() const noexcept { return heldBytes.load(std::memory_order_relaxed); }

private:
    // Takes `amount` of `held` unless that passes `limit`.
    static bool TakeOne(std::atomic<std::size_t>& held, std::size_t amount, std::size_t limit) noexcept;

    const std::size_t datagramLimit;
    const std::size_t byteLimit;
    std::atomic<std::size_t> heldDatagrams{0};
    std::atomic<std::size_t> heldBytes{0};
};
