/*
 * Finds this process's UDP sockets on a port by listing /proc/self/fd and asking each descriptor
 * for its bound address and protocol. It then reads each socket's memory counters through
 * SO_MEMINFO and reports the fullest receive buffer's fill as a fraction.
 */
#include "middleware/transport/udp/SocketFill.h"

#include <dirent.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace mw {

namespace {

bool IsUdpOnPort(int fd, std::uint16_t port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // getsockname fails for descriptors that are not sockets, which rules them out before any
    // other check.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    std::uint16_t bound = 0;
    // Ports are read from network byte order. Families other than IPv4 and IPv6 never match.
    if (address.ss_family == AF_INET)
        bound = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        bound = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    else
        return false;
    int protocol = 0;
    length = sizeof protocol;
    // SO_PROTOCOL excludes a TCP socket bound to the same port number.
    return bound == port && getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_UDP;
}

}  // namespace

std::vector<int> UdpSocketsOnPort(std::uint16_t port)
{
    std::vector<int> sockets;
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir("/proc/self/fd"), closedir);
    if (!fds) return sockets;
    const int own = dirfd(fds.get());
    while (const dirent* entry = readdir(fds.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and ".." (no digits parsed) and the descriptor opendir itself holds.
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        if (IsUdpOnPort(static_cast<int>(fd), port)) sockets.push_back(static_cast<int>(fd));
    }
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

std::optional<double> FullestShare(std::span<const int> sockets)
{
    std::optional<double> fullest;
    for (const int fd : sockets) {
        std::uint32_t memory[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof memory;
        // Skips a socket whose call fails, whose kernel fills too few counters to reach the buffer
        // size, or whose buffer size is 0, which would divide by zero.
        if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
            length < sizeof(std::uint32_t) * (SK_MEMINFO_RCVBUF + 1) || memory[SK_MEMINFO_RCVBUF] == 0)
            continue;
        // For example, 3 MiB held against a 4 MiB buffer gives 0.75. The count includes
        // per-datagram overhead, so the share can go slightly past 1.
        const double share = static_cast<double>(memory[SK_MEMINFO_RMEM_ALLOC]) / memory[SK_MEMINFO_RCVBUF];
        fullest = std::max(fullest.value_or(0.0), share);
    }
    // Stays nullopt when `sockets` is empty or none of them answered.
    return fullest;
}

}  // namespace mw
