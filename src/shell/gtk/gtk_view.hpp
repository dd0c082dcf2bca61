#pragma once

#include <glib.h>

#include "shell/gtk/launcher_window.hpp"
#include "shell/gtk/page_view.hpp"
#include "shell/view.hpp"

namespace brenmoor::shell::gtk {

// The shell's view of the launcher: the window, its page and the loop that runs them.
class GtkView final : public View {
  public:
    GtkView(LauncherWindow& window, PageView& page, GMainLoop* loop)
        : window_(window), page_(page), loop_(loop) {}

    void run_page_script(const std::string& script) override { page_.run_script(script); }
    void set_minimized(bool minimized) override { window_.set_minimized(minimized); }
    void set_shown(bool shown) override { window_.set_shown(shown); }
    void begin_drag() override { window_.begin_drag(); }
    Status apply_shape() override { return window_.apply_shape(); }
    void request_exit(int code) override {
        exit_code_ = code;
        g_main_loop_quit(loop_);
    }

    int exit_code() const { return exit_code_; }

  private:
    LauncherWindow& window_;
    PageView& page_;
    GMainLoop* loop_;
    int exit_code_ = 0;
};

}  // namespace brenmoor::shell::gtk
