#pragma once

#include <string>
#include <vector>

#include "shell/view.hpp"

namespace brenmoor::testing {

// A window that writes down every call, one line each, in the order made:
// "script <text>", "minimize", "restore", "show", "hide", "drag", "shape", "exit <code>".
// Other fakes may write into the same log, so the order across them can be checked.
class RecordingView final : public shell::View {
  public:
    explicit RecordingView(std::vector<std::string>& log) : log_(log) {}

    void run_page_script(const std::string& script) override { log_.push_back("script " + script); }
    void set_minimized(bool minimized) override {
        log_.push_back(minimized ? "minimize" : "restore");
    }
    void set_shown(bool shown) override { log_.push_back(shown ? "show" : "hide"); }
    void begin_drag() override { log_.push_back("drag"); }
    Status apply_shape() override {
        log_.push_back("shape");
        return shape_result;
    }
    void request_exit(int code) override { log_.push_back("exit " + std::to_string(code)); }

    Status shape_result;

  private:
    std::vector<std::string>& log_;
};

}  // namespace brenmoor::testing
