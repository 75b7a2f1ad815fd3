#pragma once

#include <filesystem>

namespace talus::testing {

// A fresh, uniquely named folder under the system's temporary folder,
// removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace talus::testing
