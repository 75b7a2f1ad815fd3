#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/event_proxy.hpp"

namespace talus::host {

// The fatal start-up text when the window cannot be made.
inline constexpr std::string_view window_failed_text = "окно";
// The fatal start-up text when the web view cannot start, on every system,
// followed by ": " and the engine's own error.
inline constexpr std::string_view web_view_failed_text = "WebView2 не запустился";

struct PageSettings {
    // The web view's profile (cache, storage): the data folder's "launcher".
    std::filesystem::path profile_folder;
    // The data folder's name among launchers (platform::data_folder_key), by
    // which a later start on the same folder finds this window.
    std::string instance_key;
};

// The window and the web view filling it. Main thread only, every operation.
// Constructing a host does nothing visible and cannot fail: the toolkit comes
// up in create(), so that start-up reports its fatal errors in order.
class PageHost {
public:
    virtual ~PageHost() = default;

    // Builds the hidden window and its web view and starts loading the page.
    // Every text the page posts becomes a Page event sent through events.
    // The error is the fatal start-up text: window_failed_text, or
    // web_view_failed_text with the engine's reason.
    [[nodiscard]] virtual std::expected<void, std::string> create(const PageSettings& settings,
                                                                  launcher::EventProxy events) = 0;

    // Evaluates a script in the current page; fire-and-forget, errors ignored.
    virtual void evaluate_script(std::string_view script) = 0;

    virtual void show_window() = 0;
    // The system's window move with the mouse button that is down; a failure is ignored.
    virtual void begin_drag() = 0;
    virtual void minimize_window() = 0;
    // Shows or hides the web view: hidden exactly while the window is minimised.
    virtual void set_page_visible(bool visible) = 0;
    // Ends the event loop; the process exits with the code.
    virtual void quit(int exit_code) = 0;
};

}  // namespace talus::host
