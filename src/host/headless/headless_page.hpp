#pragma once

#include "line_output.hpp"
#include "src/host/desktop.hpp"
#include "src/host/event_loop.hpp"
#include "src/host/page_host.hpp"

namespace talus::host::headless {

// The window and the web view as lines of text: each call the core makes is
// printed as it happens, and nothing is added to what the core does.
class HeadlessPage final : public PageHost {
public:
    HeadlessPage(LineOutput& output, EventLoop& loop) : output_(output), loop_(loop) {}

    // There is no window to fail; page texts arrive through the loop's input.
    [[nodiscard]] std::expected<void, std::string> create(const PageSettings& settings,
                                                          launcher::EventProxy events) override;
    void evaluate_script(std::string_view script) override;
    void show_window() override;
    void begin_drag() override;
    void minimize_window() override;
    void set_page_visible(bool visible) override;
    void quit(int exit_code) override;

private:
    LineOutput& output_;
    EventLoop& loop_;
};

// The desktop as lines of text. The clipboard takes the text, unless the
// system has its own clipboard program and that refuses it.
class HeadlessDesktop final : public Desktop {
public:
    explicit HeadlessDesktop(LineOutput& output) : output_(output) {}

    void open_folder(const std::filesystem::path& folder) override;
    void open_address(std::string_view address) override;
    void reveal_file(const std::filesystem::path& file) override;
    [[nodiscard]] bool copy_text(std::string_view text) override;

private:
    LineOutput& output_;
};

}  // namespace talus::host::headless
