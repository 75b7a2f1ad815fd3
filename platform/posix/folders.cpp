#include "../folders.hpp"

#include <array>

#include "../environment.hpp"
#include "../process.hpp"

namespace talus::platform {
namespace {

// The XDG base directory rules ignore relative values.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    auto value = environment_path(name);
    if (!value || value->empty() || !value->is_absolute()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::filesystem::path> existing_folder(std::filesystem::path path) {
    std::error_code error;
    if (!path.is_absolute() || !std::filesystem::is_directory(path, error)) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_folder() {
    // LOCALAPPDATA first, as on Windows, so one variable moves the launcher's
    // data everywhere; then the XDG data home.
    if (auto local = environment_path("LOCALAPPDATA")) {
        return *local / "TALUS";
    }
    if (auto data_home = absolute_variable("XDG_DATA_HOME")) {
        return *data_home / "TALUS";
    }
    if (auto home = absolute_variable("HOME")) {
        return *home / ".local" / "share" / "TALUS";
    }
    return std::unexpected(std::string(data_folder_missing_text));
}

std::optional<std::filesystem::path> documents_folder() {
    const auto home = absolute_variable("HOME");
    // xdg-user-dir knows the user's configured (and translated) folder name.
    // It answers the home folder itself for a folder that is not configured,
    // which the user-dirs rules also use to mean "disabled": then the
    // fallbacks below apply.
    const std::array<std::string, 1> arguments{"DOCUMENTS"};
    if (auto output = run_for_output("xdg-user-dir", arguments, 4096)) {
        while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) {
            output->pop_back();
        }
        const std::filesystem::path answer(*output);
        std::error_code error;
        const bool is_home = home && std::filesystem::equivalent(answer, *home, error);
        if (auto folder = existing_folder(answer); folder && !is_home) {
            return folder;
        }
    }
    if (auto configured = absolute_variable("XDG_DOCUMENTS_DIR")) {
        if (auto folder = existing_folder(*configured)) {
            return folder;
        }
    }
    if (home) {
        return existing_folder(*home / "Documents");
    }
    return std::nullopt;
}

}  // namespace talus::platform
