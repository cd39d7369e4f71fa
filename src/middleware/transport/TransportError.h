#pragma once

#include <stdexcept>
#include <string>

namespace mw {

// A DDS operation that the transport refused or could not carry out; the message names the operation.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation on an entity whose participant has been closed.
class AlreadyClosedError : public TransportError {
public:
    AlreadyClosedError() : TransportError("already closed") {}
};

}  // namespace mw
