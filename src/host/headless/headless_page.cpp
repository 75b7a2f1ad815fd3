#include "headless_page.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "platform/desktop.hpp"
#include "platform/environment.hpp"

namespace talus::host::headless {

std::expected<void, std::string> HeadlessPage::create(const PageSettings&, launcher::EventProxy) { return {}; }

void HeadlessPage::evaluate_script(std::string_view script) { output_.line("eval", script); }

void HeadlessPage::show_window() { output_.line("show"); }

void HeadlessPage::begin_drag() { output_.line("drag"); }

void HeadlessPage::minimize_window() { output_.line("minimize"); }

void HeadlessPage::set_page_visible(bool visible) { output_.line("page-visible", visible ? "true" : "false"); }

void HeadlessPage::quit(int exit_code) {
    output_.line("quit", std::to_string(exit_code));
    loop_.quit(exit_code);
}

void HeadlessDesktop::open_folder(const std::filesystem::path& folder) {
    output_.line("open", platform::path_display_text(folder));
}

void HeadlessDesktop::open_address(std::string_view address) { output_.line("open", address); }

void HeadlessDesktop::reveal_file(const std::filesystem::path& file) {
    output_.line("reveal", platform::path_display_text(file));
}

// As a JSON string, so that the line feeds of the text stay on one line.
// Where the system has a clipboard without a toolkit (Windows) the text goes
// there too, and its outcome is the answer.
bool HeadlessDesktop::copy_text(std::string_view text) {
    output_.line("clipboard",
                 nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return platform::copy_text_to_clipboard(text).value_or(true);
}

}  // namespace talus::host::headless
