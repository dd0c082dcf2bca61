#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace brenmoor::shell::gtk {

// The one owner of a GObject reference; moves, never copies.
template <typename T>
class GObjectRef {
  public:
    GObjectRef() = default;

    // Takes over a reference the caller already owns (a "transfer full" result).
    static GObjectRef adopt(T* object) { return GObjectRef(object); }

    // Owns a new reference, sinking a floating one (widgets, user content filters).
    static GObjectRef sink(T* object) {
        if (object)
            g_object_ref_sink(object);
        return GObjectRef(object);
    }

    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GObjectRef() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GObjectRef(T* object) : object_(object) {}
    void reset() {
        if (object_)
            g_object_unref(std::exchange(object_, nullptr));
    }

    T* object_ = nullptr;
};

// Owners of the plain C values GLib hands out.
struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GMainLoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;

}  // namespace brenmoor::shell::gtk
