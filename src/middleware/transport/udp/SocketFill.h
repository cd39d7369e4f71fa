#pragma once

// How full the receive buffers of UDP sockets are, as the kernel counts them (the bytes of the datagrams
// held, with the kernel's own overhead for each, against the buffer's size). Linux tells this in one
// system call for any socket; the bytes waiting it answers for a UDP socket (FIONREAD) are only those
// of the next datagram.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mw {

// This process's UDP sockets bound to `port` (on any address), as file descriptors.
std::vector<int> UdpSocketsOnPort(std::uint16_t port);

// The largest share of its receive buffer that any of `sockets` holds (0 when empty, about 1 when full);
// nullopt when none of them answers.
std::optional<double> FullestShare(std::span<const int> sockets);

}  // namespace mw
