#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/event_proxy.hpp"

namespace brenmoor::shell::gtk {

// Carries events from any thread to the GLib main loop of the UI thread: posting queues the
// event and wakes the loop, which hands events to the handler one per dispatch, in the order
// they were posted. After close() everything posted is dropped.
class MainLoopProxy final : public EventProxy {
  public:
    using Handler = std::function<void(LauncherEvent)>;

    // Events are delivered by the loop that runs `context` (the default one when null).
    explicit MainLoopProxy(GMainContext* context);

    // Called on the UI thread before the loop runs; events wait until then.
    void set_handler(Handler handler);
    void post_event(LauncherEvent event) override;
    // Called on the UI thread once its loop has ended.
    void close();

  private:
    struct Queue;
    void schedule();
    static gboolean dispatch(gpointer queue);

    std::shared_ptr<Queue> queue_;
};

}  // namespace brenmoor::shell::gtk
