#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/result.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/window_geometry.hpp"

namespace brenmoor::shell::gtk {

// The launcher's one top-level window: borderless, fixed at 1060 x 740 logical pixels (or
// shrunk to fit the work area of a smaller monitor), able to show per-pixel transparency,
// and cut to an octagon by its shape.
class LauncherWindow {
  public:
    using ResizeHandler = std::function<void(int width, int height)>;
    using CloseHandler = std::function<void()>;

    // Builds the window hidden (realized, so it can be placed and shaped before it shows).
    static Result<std::unique_ptr<LauncherWindow>> open();

    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;
    ~LauncherWindow();

    // Moves the window to the middle of the monitor nearest to it, clear of its panels where
    // it fits between them.
    void center();
    // Cuts the window to the octagon for its current size and scale factor.
    Status apply_shape();
    // Starts the window manager's move with the pointer, as if the title bar were dragged.
    void begin_drag();
    void set_minimized(bool minimized);
    void set_shown(bool shown);
    // Restores and raises the window for the user, unless it is hidden on its way out.
    void present();

    // A size change the window system reports; the close request of the window manager.
    void on_resized(ResizeHandler handler) { on_resized_ = std::move(handler); }
    void on_close_requested(CloseHandler handler) { on_close_requested_ = std::move(handler); }

    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
    // How far the window shrank to fit its monitor; the page zooms by the same factor.
    double fit_factor() const { return fit_.factor; }

  private:
    LauncherWindow() = default;

    static gboolean handle_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean handle_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void handle_scale(GtkWidget*, GParamSpec*, gpointer self);
    void report_size(int width, int height);

    GObjectRef<GtkWidget> window_;
    WindowFit fit_;
    ResizeHandler on_resized_;
    CloseHandler on_close_requested_;
    int reported_width_ = 0;
    int reported_height_ = 0;
    int reported_scale_ = 0;
};

}  // namespace brenmoor::shell::gtk
