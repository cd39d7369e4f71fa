#pragma once

// Whether the datagram a receive layer hands on, on this thread, waited for the thread (others may be
// waiting behind it): set by the receive channel before it hands a datagram on, read by the layers above
// it on the same thread.

namespace mw {

inline thread_local bool receivedBehind = false;

}  // namespace mw
