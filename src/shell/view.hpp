#pragma once

#include <string>

#include "platform/result.hpp"

namespace brenmoor::shell {

// What the launcher's state machine needs from the window and its page.
class View {
  public:
    virtual ~View() = default;
    // Evaluates a script in the page; not awaited, errors ignored.
    virtual void run_page_script(const std::string& script) = 0;
    virtual void set_minimized(bool minimized) = 0;
    virtual void set_shown(bool shown) = 0;
    // Starts a system move of the window from the pointer; a failure is ignored.
    virtual void begin_drag() = 0;
    // Rebuilds the octagon shape for the current size and scale.
    virtual Status apply_shape() = 0;
    // Ends the event loop; the process then exits with the code.
    virtual void request_exit(int code) = 0;
};

}  // namespace brenmoor::shell
