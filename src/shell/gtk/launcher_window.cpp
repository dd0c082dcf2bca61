#include "shell/gtk/launcher_window.hpp"

#include <vector>

#include "shell/gtk/window_icons.hpp"
#include "shell/window_geometry.hpp"

namespace brenmoor::shell::gtk {

namespace {

constexpr const char* kWindowTitle = "Brenmoor Garden Launcher";
constexpr guint kDragButton = 1;

struct RegionDeleter {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;

// Every size of the built-in icon, so the window manager and task bar pick the one they
// draw. A size that does not decode is left out: an icon is no reason to fail.
void set_icons(GtkWindow* window) {
    std::vector<GObjectRef<GdkPixbuf>> pixbufs;
    for (std::span<const unsigned char> png : window_icon_pngs()) {
        auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
        const bool decoded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
        if (gdk_pixbuf_loader_close(loader.get(), nullptr) && decoded) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
                pixbufs.push_back(GObjectRef<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(pixbuf))));
        }
    }
    GList* list = nullptr;
    for (const auto& pixbuf : pixbufs)
        list = g_list_append(list, pixbuf.get());
    gtk_window_set_icon_list(window, list);  // takes its own references
    g_list_free(list);
}

struct MonitorAreas {
    Rect geometry;
    Rect work_area;
};

// The monitor nearest to the window, in logical pixels; all empty when none can be read.
MonitorAreas monitor_areas(GdkWindow* surface) {
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
    if (!monitor)
        return {};
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    GdkRectangle work_area;
    gdk_monitor_get_workarea(monitor, &work_area);
    return {{geometry.x, geometry.y, geometry.width, geometry.height},
            {work_area.x, work_area.y, work_area.width, work_area.height}};
}

}  // namespace

Result<std::unique_ptr<LauncherWindow>> LauncherWindow::open() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return fail("cannot open a display");
    std::unique_ptr<LauncherWindow> self(new LauncherWindow());
    self->window_ = GObjectRef<GtkWidget>::sink(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* widget = self->window_.get();
    GtkWindow* window = GTK_WINDOW(widget);

    gtk_window_set_title(window, kWindowTitle);
    set_icons(window);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    // An ARGB visual lets the page's transparent areas show what lies behind the window
    // where a compositor runs; without one the shape alone gives the outline.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);

    g_signal_connect(widget, "delete-event", G_CALLBACK(handle_delete), self.get());
    g_signal_connect(widget, "configure-event", G_CALLBACK(handle_configure), self.get());
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(handle_scale), self.get());

    gtk_widget_realize(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface)
        return fail("the window system refused the window");
    // The page is zoomed by the same factor, so it keeps its layout in the smaller window.
    self->fit_ = fit_window(monitor_areas(surface).work_area);
    gtk_widget_set_size_request(widget, self->fit_.width, self->fit_.height);
    return self;
}

LauncherWindow::~LauncherWindow() {
    if (!window_)
        return;
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(window_.get());
}

void LauncherWindow::center() {
    GtkWidget* widget = window_.get();
    const MonitorAreas areas = monitor_areas(gtk_widget_get_window(widget));
    // Without decorations the outer size is the client size.
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    const Point origin = fitted_origin(areas.geometry, areas.work_area, width, height);
    gtk_window_move(gtk_window(), origin.x, origin.y);
}

Status LauncherWindow::apply_shape() {
    GtkWidget* widget = window_.get();
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface)
        return fail("the window has no surface");
    const bool shapes = gdk_display_supports_shapes(gdk_window_get_display(surface));
    // A compositing display without bounding shapes still shows the octagon through the
    // page's transparent corners; the input shape then lets clicks there fall through.
    if (!shapes && !gdk_screen_is_composited(gtk_widget_get_screen(widget)))
        return fail("the display supports neither window shapes nor transparency");

    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    // GDK takes shapes in logical pixels and scales them itself; the cut is worked out in
    // device pixels, as the scale factor and the fit set it, and brought back.
    const int scale = gdk_window_get_scale_factor(surface);
    const int cut = corner_cut(scale * fit_.factor, width * scale, height * scale) / scale;

    std::vector<cairo_rectangle_int_t> rectangles;
    for (const Rect& row : polygon_rows(octagon_points(width, height, cut), height))
        rectangles.push_back({row.left, row.top, row.width, row.height});
    const RegionPtr region(
        cairo_region_create_rectangles(rectangles.data(), static_cast<int>(rectangles.size())));
    if (const cairo_status_t status = cairo_region_status(region.get());
        status != CAIRO_STATUS_SUCCESS)
        return fail(cairo_status_to_string(status));
    gtk_widget_shape_combine_region(widget, region.get());
    gtk_widget_input_shape_combine_region(widget, region.get());
    return {};
}

void LauncherWindow::begin_drag() {
    GdkWindow* surface = gtk_widget_get_window(window_.get());
    if (!surface)
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The request comes from a script message rather than an event, so this is usually
    // "now", which the window manager accepts for a move it starts at once.
    gtk_window_begin_move_drag(gtk_window(), kDragButton, x, y, gtk_get_current_event_time());
}

void LauncherWindow::set_minimized(bool minimized) {
    if (minimized) {
        gtk_window_iconify(gtk_window());
    } else {
        gtk_window_deiconify(gtk_window());
        gtk_window_present(gtk_window());
    }
}

void LauncherWindow::set_shown(bool shown) {
    if (shown) {
        gtk_widget_show_all(window_.get());
    } else {
        gtk_widget_hide(window_.get());
    }
}

void LauncherWindow::present() {
    if (!gtk_widget_get_visible(window_.get()))
        return;
    gtk_window_deiconify(gtk_window());
    gtk_window_present(gtk_window());
}

gboolean LauncherWindow::handle_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<LauncherWindow*>(self);
    if (window.on_close_requested_)
        window.on_close_requested_();
    return TRUE;  // the shell decides whether and when the window goes
}

gboolean LauncherWindow::handle_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<LauncherWindow*>(self)->report_size(event->width, event->height);
    return FALSE;
}

void LauncherWindow::handle_scale(GtkWidget*, GParamSpec*, gpointer self) {
    auto& window = *static_cast<LauncherWindow*>(self);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window.gtk_window(), &width, &height);
    window.report_size(width, height);
}

void LauncherWindow::report_size(int width, int height) {
    // Configure also reports moves; a resize is a new size in logical or in device pixels
    // (a new scale factor keeps the first and changes the second).
    const int scale = gtk_widget_get_scale_factor(window_.get());
    if (width == reported_width_ && height == reported_height_ && scale == reported_scale_)
        return;
    reported_width_ = width;
    reported_height_ = height;
    reported_scale_ = scale;
    if (on_resized_)
        on_resized_(width, height);
}

}  // namespace brenmoor::shell::gtk
