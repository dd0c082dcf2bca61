#include "shell/gtk/window_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk/gobject_ref.hpp"

namespace brenmoor::shell::gtk {
namespace {

TEST(WindowIcons, every_size_decodes_as_a_square_of_that_size) {
    std::vector<int> sizes;
    for (std::span<const unsigned char> png : window_icon_pngs()) {
        auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
        GError* error = nullptr;
        bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
        ASSERT_TRUE(written) << (error ? error->message : "");
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), &error)) << (error ? error->message : "");
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << "the octagon's corners are clear";
        sizes.push_back(gdk_pixbuf_get_width(pixbuf));
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace brenmoor::shell::gtk
