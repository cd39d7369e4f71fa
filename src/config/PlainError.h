#pragma once

// An exception of no particular kind that carries a message: used where a failure is passed on without
// classifying it (std::exception itself has no message).

#include <exception>
#include <string>
#include <utility>

class PlainError : public std::exception {
public:
    explicit PlainError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
