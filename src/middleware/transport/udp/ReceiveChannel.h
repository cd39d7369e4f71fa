#pragma once

// The datagrams of one input channel on their way from the socket's receive thread to the layer above.
// A datagram the receive thread can hand on goes on on that thread (after the one in hand, if any): a
// stream it keeps up with pays no thread hop. Once the channel's sockets hold a backlog (a share of their
// receive buffer, as the kernel counts it), datagrams are queued for the channel's own thread instead, so
// that the receive thread drains the socket while earlier ones are handed on, long before the socket
// overflows; later datagrams queue behind them until the queue is empty and the sockets hold little
// again. Sockets that cannot tell how full they are count as holding a backlog.
// A reliable writer's traffic, which carries its heartbeats, is queued only once the receive thread has
// not found the socket empty for a long while: what the socket drops of it is repaired, while a thread
// hop on each of its datagrams delays every heartbeat's answer and so the writer. The traffic of many
// reliable writers at once goes to the queue on a backlog like any other: their bursts together
// overflow the socket, and what is lost across many writers costs the reader far more than the hop
// (see ReceiveBacklog::writers).
// A datagram that only repairs what its writers sent before (a retransmission the reader asked for)
// goes ahead of the queue, its heartbeats, if any, into the queue in their turn: the reader holds back
// every later sample of the writer until the repair comes, which would otherwise wait behind the whole
// queue. Otherwise datagrams keep their order; one is handed on at a time, and the queue holds at most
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

#include "middleware/transport/udp/WriterTraffic.h"

namespace mw {

inline constexpr std::size_t kReceiveQueueBytes = std::size_t{32} << 20;

// When the channel's sockets count as holding a backlog.
struct ReceiveBacklog {
    // How often at most the sockets are asked how full they are (a system call each): a burst of the
    // smallest datagrams fills a socket of 4 MiB in milliseconds.
    std::chrono::microseconds every{100};
    // The share of a socket's receive buffer held from which datagrams are queued: passed long before the
    // socket is full, so that a burst is taken off it also when the receive thread has been kept from the
    // socket for a while (on a busy machine) or handed on datagrams until then.
    double takeOver = 1.0 / 32;
    // The share below which the burst is over once the sockets have not held a backlog for `lingers`:
    // datagrams go on on the receive thread again once the queue is empty too. A burst the receive
    // thread drains in the meantime stays queued, rather than handed on on the receive thread until the
    // socket fills again.
    double handBack = 1.0 / 64;
    std::chrono::milliseconds lingers{10};
    // Traffic with a heartbeat among this many of its latest datagrams is a reliable writer's: a full
    // socket alone does not send it to the queue, unless heartbeats of `writers` writers came among
    // them. A reliable writer at full speed sends one every few datagrams; a best-effort flood beside a
    // slow reliable topic has runs far longer without one.
    std::size_t heartbeatsWithin = 256;
    // Heartbeats of this many writers make a burst from many reliable writers. Each datagram lost holds
    // back its writer's later samples in Fast DDS 2.9.1's reader until repaired, and every take walks
    // all that are held back (ReadTakeCommand::add_instance goes on past the first sample it may not
    // take, StatefulReader::begin_sample_access_nts looking each one's writer up among all matched ones
    // and, in Debian's build, making a system call for each): a few writers' losses cost little, while
    // losses across many writers hold the takes, and with the reader's lock the receive thread, so long
    // that the socket overflows again.
    std::size_t writers = 4;
    // A datagram that reaches the receive thread this soon after it went back to the socket was already
    // waiting there: reading it takes a system call, waiting for one a wake-up, which takes longer.
    std::chrono::microseconds waited{20};
    // Datagrams that waited one after another before any traffic is queued: four times what the socket's
    // 4 MiB holds of the smallest, which a reliable writer at full speed, held back by its
    // acknowledgements, does not reach.
    std::size_t datagrams = 16384;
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
    bool Queued() const { return !datagrams_.empty() || !repairs_.empty(); }

    eprosima::fastdds::rtps::TransportReceiverInterface* const next_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable handed_;  // a datagram has been handed on
    std::deque<Datagram> datagrams_;
    std::deque<Datagram> repairs_;  // handed on before datagrams_
    std::size_t bytes_ = 0;
    bool handing_ = false;   // a datagram is being handed on, on a receive thread or the channel's own
    bool waiting_ = false;   // the channel's thread waits for work
    int waitingToHand_ = 0;  // receive threads wait to hand a datagram on after the one in hand
    bool stopped_ = false;
    const ReceiveBacklog backlog_;
    std::vector<int> sockets_;
    Clock::time_point asked_{};              // when the sockets were last asked how full they are
    bool backlogHeld_ = true;                // they held a backlog then (or could not tell)
    Clock::time_point backlogSeen_{};        // when they last held one
    WriterTraffic writers_;                  // what passed, to judge the next datagram by
    Clock::time_point returned_{};           // when a receive thread last went back to the socket
    std::size_t waitedInARow_ = 0;           // datagrams since the socket was last found empty
    std::thread thread_;                     // last: starts once the rest is built
};

}  // namespace mw
