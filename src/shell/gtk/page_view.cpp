#include "shell/gtk/page_view.hpp"

#include <string>
#include <utility>

namespace brenmoor::shell::gtk {

namespace {

constexpr const char* kMessageChannel = "ipc";

// Defined before any page script runs, in every frame; the page cannot replace or extend it.
constexpr const char* kChannelScript =
    "(() => { const channel = window.webkit.messageHandlers.ipc;"
    " Object.defineProperty(window, 'ipc', {"
    " value: Object.freeze({ postMessage: s => channel.postMessage(s) }) }); })();";

// The page is self-contained: inline script and style, images and fonts as data. Anything it
// might try to fetch from elsewhere is refused before a request leaves the engine.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data: blob:; font-src data:; media-src data: blob:; "
    "form-action 'none'; base-uri 'none'";

// The page is given as text; this base gives it an address that reaches no network.
constexpr const char* kPageUri = "about:blank";

struct UserScriptDeleter {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

GObjectRef<WebKitWebContext> make_context(const std::optional<platform::Path>& data_dir) {
    if (!data_dir)
        return GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
    const std::string data = data_dir->string();
    const std::string cache = (*data_dir / "cache").string();
    auto manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    return GObjectRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

Result<std::unique_ptr<PageView>> PageView::open(LauncherWindow& window,
                                                 const std::optional<platform::Path>& data_dir,
                                                 std::string_view page_html,
                                                 MessageHandler on_message) {
    std::unique_ptr<PageView> self(new PageView());
    self->on_message_ = std::move(on_message);

    self->content_ = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = self->content_.get();
    if (!webkit_user_content_manager_register_script_message_handler(content, kMessageChannel))
        return fail("the page's message channel could not be registered");
    const std::string received_signal = std::string("script-message-received::") + kMessageChannel;
    g_signal_connect(content, received_signal.c_str(), G_CALLBACK(handle_message), self.get());
    const UserScriptPtr channel(
        webkit_user_script_new(kChannelScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, channel.get());

    auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    auto policies = GObjectRef<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    const GObjectRef<WebKitWebContext> context = make_context(data_dir);
    self->view_ = GObjectRef<GtkWidget>::sink(GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                     content, "settings", settings.get(), "website-policies", policies.get(),
                     "default-content-security-policy", kContentPolicy, nullptr)));
    GtkWidget* view = self->view_.get();

    const GdkRGBA transparent{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &transparent);
    // The page is laid out for the full-size window; in a window shrunk to fit its monitor
    // the whole page shrinks with it.
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), window.fit_factor());
    g_signal_connect(view, "decide-policy", G_CALLBACK(handle_policy), self.get());
    g_signal_connect(view, "scroll-event", G_CALLBACK(handle_scroll), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(handle_key), nullptr);

    gtk_container_add(GTK_CONTAINER(window.gtk_window()), view);
    self->page_html_ = page_html;
    self->load_page();
    gtk_widget_grab_focus(view);
    return self;
}

PageView::~PageView() {
    if (content_)
        g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (view_)
        g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void PageView::load_page() {
    page_load_pending_ = true;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_.get()), page_html_.c_str(), kPageUri);
}

void PageView::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void PageView::handle_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;  // the channel carries text only
    const GCharPtr text(jsc_value_to_string(value));
    static_cast<PageView*>(self)->on_message_(text.get());
}

gboolean PageView::handle_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto& page = *static_cast<PageView*>(self);
    bool reload = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && std::string_view(uri) == kPageUri) {
            if (std::exchange(page.page_load_pending_, false))
                return FALSE;
            reload = webkit_navigation_action_get_navigation_type(action) ==
                     WEBKIT_NAVIGATION_TYPE_RELOAD;
        }
    }
    webkit_policy_decision_ignore(decision);
    // The engine would reload the text page as an empty document; the page is given again.
    if (reload)
        page.load_page();
    return TRUE;
}

gboolean PageView::handle_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) != 0;  // no wheel zoom
}

gboolean PageView::handle_key(GtkWidget*, GdkEventKey* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0)
        return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            return TRUE;  // no keyboard zoom
        default:
            return FALSE;
    }
}

}  // namespace brenmoor::shell::gtk
