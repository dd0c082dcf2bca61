#include "shell/gtk/main_loop_proxy.hpp"

#include <utility>

namespace brenmoor::shell::gtk {

struct MainLoopProxy::Queue {
    explicit Queue(GMainContext* loop_context)
        : context(g_main_context_ref(loop_context ? loop_context : g_main_context_default())) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue() { g_main_context_unref(context); }

    GMainContext* const context;
    Handler handler;  // touched on the UI thread only

    std::mutex mutex;
    std::deque<LauncherEvent> events;  // guarded by mutex, as are the two flags
    bool alive = true;
    bool scheduled = false;  // a dispatch source is attached and will drain the queue
};

MainLoopProxy::MainLoopProxy(GMainContext* context) : queue_(std::make_shared<Queue>(context)) {}

void MainLoopProxy::set_handler(Handler handler) {
    queue_->handler = std::move(handler);
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->events.empty() || std::exchange(queue_->scheduled, true))
            return;
    }
    schedule();
}

void MainLoopProxy::post_event(LauncherEvent event) {
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->alive)
            return;
        queue_->events.push_back(std::move(event));
        if (std::exchange(queue_->scheduled, true))
            return;
    }
    schedule();
}

void MainLoopProxy::schedule() {
    // The source holds the queue, so a proxy that goes away first leaves it intact.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, dispatch, new std::shared_ptr<Queue>(queue_), [](gpointer queue) {
        delete static_cast<std::shared_ptr<Queue>*>(queue);
    });
    g_source_attach(source, queue_->context);
    g_source_unref(source);
}

void MainLoopProxy::close() {
    std::lock_guard lock(queue_->mutex);
    queue_->alive = false;
    queue_->events.clear();
}

gboolean MainLoopProxy::dispatch(gpointer data) {
    Queue& queue = **static_cast<std::shared_ptr<Queue>*>(data);
    LauncherEvent event;
    bool more = false;
    {
        std::lock_guard lock(queue.mutex);
        if (!queue.alive || queue.events.empty() || !queue.handler) {
            queue.scheduled = false;
            return G_SOURCE_REMOVE;
        }
        event = std::move(queue.events.front());
        queue.events.pop_front();
        more = !queue.events.empty();
        queue.scheduled = more;
    }
    // One event per dispatch lets the loop quit between two events.
    queue.handler(std::move(event));
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace brenmoor::shell::gtk
