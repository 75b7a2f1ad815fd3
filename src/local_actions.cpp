#include "local_actions.hpp"

#include <span>

#include "codes.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "src/lib/game_files.hpp"

namespace talus::launcher {
namespace {

// The UTF-8 byte order mark, so that every editor reads the Cyrillic right.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Deleting a file that is not there is no failure of uninstalling. Only a
// file is deleted: a folder of that name, even an empty one, stays and fails.
bool remove_if_present(const std::filesystem::path& path) {
    if (platform::delete_file(path)) {
        return true;
    }
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
}

// The session's nick; empty without one.
std::string_view signed_in_nick(const LauncherState& state) {
    return state.account.session ? std::string_view(state.account.session->nick) : std::string_view();
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view content) {
    auto file = platform::WriteFile::create(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

}  // namespace

void open_game_folder(LauncherState& state) {
    static_cast<void>(platform::create_folders(state.startup.game_folder));
    state.desktop.open_folder(state.startup.game_folder);
}

void open_link(LauncherState& state, std::string_view address) { state.desktop.open_address(address); }

void uninstall_game(LauncherState& state) {
    // The executable first: a game running outside the launcher keeps it
    // locked, and then the record of the release must stay too.
    if (!remove_if_present(state.startup.game_folder / game_file_name) ||
        !remove_if_present(state.startup.game_folder / installed_record_name)) {
        state.texts.files_status = not_removed_text;
        return;
    }
    state.release.installed.reset();
    state.release.needs_repair = false;
    ++state.release.file_changes;
    state.texts.files_status = removed_text;
}

void save_codes_file(LauncherState& state) {
    const std::filesystem::path folder = platform::documents_folder().value_or(state.startup.game_folder);
    // The name is UTF-8 text; a path made from it directly would read it in
    // the system's code page on Windows.
    const std::filesystem::path path = folder / platform::path_from_utf8(codes_file_name(signed_in_nick(state)));
    const std::string content = std::string(byte_order_mark) + codes_text(signed_in_nick(state), state.account.codes);
    if (auto written = write_text_file(path, content); !written) {
        state.texts.codes_note = std::string(not_saved_text) + written.error();
        return;
    }
    state.desktop.reveal_file(path);
    state.texts.codes_note = std::string(saved_start_text) +
                             platform::path_display_text(path.parent_path().filename()) + std::string(saved_end_text);
}

bool copy_to_clipboard(host::Desktop& desktop, std::string_view text) { return desktop.copy_text(text); }

void copy_codes(LauncherState& state) {
    const bool copied = copy_to_clipboard(state.desktop, codes_text(signed_in_nick(state), state.account.codes));
    state.texts.codes_note = copied ? copied_text : not_copied_text;
}

}  // namespace talus::launcher
