#pragma once

// Shared by the DDS configuration tests: loading a configuration, temporary folders of XML files, and
// exact checks of a failure's text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Velorin/EngineOperationMode.h"
#include "config/EngineDDSConfig.h"

inline const std::filesystem::path kConfigData = std::filesystem::path(VT_TEST_DATA_DIR);

inline std::shared_ptr<EngineDDSConfig> MakeConfig(std::vector<std::filesystem::path> paths,
                                                   std::string participantName = "", bool ros2 = false) {
    return std::make_shared<EngineDDSConfig>(Velorin::EngineOperationMode::TYPE_INTROSPECTION, std::move(paths), -1,
                                             std::move(participantName), ros2);
}

inline std::shared_ptr<EngineDDSConfig> LoadConfig(std::vector<std::filesystem::path> paths,
                                                   std::string participantName = "", bool ros2 = false) {
    auto config = MakeConfig(std::move(paths), std::move(participantName), ros2);
    config->LoadDDSConfigurationFiles();
    return config;
}

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vt-config-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // Writes the text into a file below the folder (creating its folders) and returns the file's path.
    std::filesystem::path Write(const std::filesystem::path& relative, const std::string& text) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }

private:
    std::filesystem::path path_;
};

// The text of the exception the call raises; a call that raises nothing fails the test.
inline std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}
