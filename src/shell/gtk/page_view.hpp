#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/launcher_window.hpp"

namespace brenmoor::shell::gtk {

// The web view that fills the launcher window and shows the embedded page. The page reaches
// the launcher only through `window.ipc.postMessage(text)`; the launcher reaches the page only
// by evaluating scripts. Nothing else may load: no navigation away, no network requests.
class PageView {
  public:
    using MessageHandler = std::function<void(std::string text)>;

    // Places the view in the window and starts loading the page. Without a data folder the
    // web engine keeps its data where it would by default.
    static Result<std::unique_ptr<PageView>> open(LauncherWindow& window,
                                                  const std::optional<platform::Path>& data_dir,
                                                  std::string_view page_html,
                                                  MessageHandler on_message);

    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;
    ~PageView();

    // Runs the script in the page without waiting for it; its result and errors are dropped.
    void run_script(const std::string& script);

  private:
    PageView() = default;
    void load_page();

    static void handle_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self);
    static gboolean handle_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);
    static gboolean handle_scroll(GtkWidget*, GdkEventScroll* event, gpointer);
    static gboolean handle_key(GtkWidget*, GdkEventKey* event, gpointer);

    MessageHandler on_message_;
    std::string page_html_;
    bool page_load_pending_ = false;  // the next navigation to the page is our own load
    GObjectRef<WebKitUserContentManager> content_;
    GObjectRef<GtkWidget> view_;
};

}  // namespace brenmoor::shell::gtk
