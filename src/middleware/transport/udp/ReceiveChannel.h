#pragma once

// The datagrams of one input channel on their way from the socket's receive thread to the layer above.
// A datagram the receive thread can hand on at once goes on on that thread: a stream it keeps up with
// pays no thread hop. Once the channel's sockets hold a backlog (a share of their receive buffer, as
// the kernel counts it), datagrams are queued for the channel's own thread instead, so that the receive
// thread drains the socket while earlier ones are handed on, long before the socket overflows; later
// datagrams queue behind them until the queue is empty and the sockets hold little again. Sockets that
// cannot tell how full they are count as holding a backlog.
// Datagrams keep their order, one is handed on at a time, and the queue holds at most
// kReceiveQueueBytes, past which datagrams are dropped as the kernel would.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fastdds/rtps/transport/TransportReceiverInterface.h>

namespace mw {

inline constexpr std::size_t kReceiveQueueBytes = std::size_t{32} << 20;

// When the channel's sockets count as holding a backlog.
struct ReceiveBacklog {
    // How often at most the sockets are asked how full they are (a system call each): in a burst of the
    // smallest datagrams a socket of 4 MiB fills in milliseconds, and at most an eighth of that waits
    // unseen between two questions.
    std::chrono::microseconds every{100};
    // The share of a socket's receive buffer held from which datagrams are queued. A reliable writer at
    // full speed, held back by its acknowledgements, keeps its socket below; a best-effort burst that the
    // receive thread does not keep up with passes it well before the socket is full, also when the
    // receive thread has been kept from the socket for a while (on a busy machine).
    double takeOver = 1.0 / 8;
    // The share below which the burst is over: datagrams go on on the receive thread again once the
    // queue is empty too.
    double handBack = 1.0 / 64;
};
class ReceiveChannel {
public:
    explicit ReceiveChannel(eprosima::fastdds::rtps::TransportReceiverInterface* next, ReceiveBacklog backlog = {});
    ~ReceiveChannel();

    ReceiveChannel(const ReceiveChannel&) = delete;
    ReceiveChannel& operator=(const ReceiveChannel&) = delete;

    // The sockets whose receive threads hand datagrams to this channel, by file descriptor; until they
    // are known, datagrams are queued.
    void JudgeBy(std::vector<int> sockets);

    // Called on a receive thread of the channel's socket.
    void Receive(const std::uint8_t* data, std::uint32_t size, const eprosima::fastrtps::rtps::Locator_t& local,
                 const eprosima::fastrtps::rtps::Locator_t& remote);

    // Ends the channel's thread; what is still queued is dropped, and so is whatever comes later. A
    // datagram being handed on on a receive thread finishes there.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    struct Datagram {
        std::vector<std::uint8_t> bytes;
        eprosima::fastrtps::rtps::Locator_t local;
        eprosima::fastrtps::rtps::Locator_t remote;
    };

    void Run();

    eprosima::fastdds::rtps::TransportReceiverInterface* const next_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Datagram> datagrams_;
    std::size_t bytes_ = 0;
    bool handing_ = false;  // a datagram is being handed on, on a receive thread or the channel's own
    bool waiting_ = false;  // the channel's thread waits for work
    bool stopped_ = false;
    const ReceiveBacklog backlog_;
    std::vector<int> sockets_;
    Clock::time_point asked_{};  // when the sockets were last asked how full they are
    bool backlogHeld_ = true;    // they held a backlog then (or could not tell)
    std::thread thread_;         // last: starts once the rest is built
};

}  // namespace mw
