#pragma once

// Shared by the configuration-file tests: a refusal expected from a reader, by exception kind and text.

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

enum class Raised { Runtime, OutOfRange, InvalidArgument };

inline const char* RaisedName(Raised kind) {
    switch (kind) {
        case Raised::Runtime:
            return "std::runtime_error";
        case Raised::OutOfRange:
            return "std::out_of_range";
        case Raised::InvalidArgument:
            return "std::invalid_argument";
    }
    return "?";
}

// {path} in the expected text stands for the file's path, {folder} for the folder holding it.
inline std::string Expand(std::string text, const std::filesystem::path& file) {
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{path}", file.string()},
                                       std::pair<std::string, std::string>{"{folder}", file.parent_path().string()}}) {
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

// Runs the call and checks that it raises exactly the expected kind with exactly the expected text.
inline void ExpectRefusal(const std::function<void()>& call, Raised kind, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "nothing raised; expected " << RaisedName(kind) << ": " << text;
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), text);
        const bool kindMatches = (kind == Raised::Runtime && typeid(e) == typeid(std::runtime_error)) ||
                                 (kind == Raised::OutOfRange && typeid(e) == typeid(std::out_of_range)) ||
                                 (kind == Raised::InvalidArgument && typeid(e) == typeid(std::invalid_argument));
        EXPECT_TRUE(kindMatches) << "raised " << typeid(e).name() << ", expected " << RaisedName(kind);
    }
}
