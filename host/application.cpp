#include "application.h"

#include "app_info.h"
#include "asset_table.h"
#include "bridge_channel.h"
#include "child_processes.h"
#include "content_security_policy.h"
#include "content_type.h"
#include "external_address.h"
#include "file_scope.h"
#include "flavour.h"
#include "local_file_server.h"
#include "native_dialogs.h"
#include "page_script_sources.h"
#include "secret_store.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace zorv::host {

AssetTable zorv_icon_assets();

namespace {

// How long start-up waits for the secret store's answer. A running store
// answers in milliseconds; one that hangs must not keep the window from
// opening, and the page then keeps its token the way it does without a store.
constexpr std::chrono::milliseconds secret_lookup_bound { 3000 };

struct Host {
    AssetTable pages;
    std::string content_security_policy;
    std::unique_ptr<LocalFileServer> file_server;
    std::unique_ptr<SecretStore> secrets;
    WebKitWebContext* context = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<BridgeChannel> bridge;
    bool automation = false;
};

[[noreturn]] void fail_start(std::string const& why, bool have_display)
{
    std::string const text = std::string(product_name) + " could not be started: " + why;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (have_display) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
            text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(product_name).c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    std::exit(1);
}

// The window icon in every embedded size, smallest first, so the window
// system can pick the one that fits. GTK stops adding sizes once the window
// property would grow too large, so the order decides which ones make it.
void set_window_icons()
{
    GList* icons = nullptr;
    for (auto const& entry : zorv_icon_assets()) {
        auto const bytes = decompress_asset(entry);
        if (!bytes)
            continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes->data()), bytes->size(), nullptr)
            && gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    icons = g_list_sort(icons, [](gconstpointer a, gconstpointer b) {
        return gdk_pixbuf_get_width(GDK_PIXBUF(a)) - gdk_pixbuf_get_width(GDK_PIXBUF(b));
    });
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

void finish_not_found(WebKitURISchemeRequest* request)
{
    static constexpr char body[] = "Not found";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof body - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Every request of the app's origin is answered from the embedded pages.
void serve_app_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto const* host = static_cast<Host const*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    bool const our_host = uri && g_uri_get_host(uri) && app_host == g_uri_get_host(uri);
    std::string const path = uri ? g_uri_get_path(uri) : "";
    if (uri)
        g_uri_unref(uri);

    AssetEntry const* entry = our_host ? find_asset(host->pages, path) : nullptr;
    if (!entry) {
        finish_not_found(request);
        return;
    }
    auto content = decompress_asset(*entry);
    if (!content) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, content.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* owned = new std::string(std::move(*content));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
        [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string const content_type(content_type_for(entry->key_view()));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The header set replaces the response's headers as a whole, so the type
    // goes in there too; without it a stylesheet loaded in CORS mode (as the
    // UI build links them) is dropped for having no CSS type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", host->content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool is_app_address(char const* address)
{
    if (!address)
        return false;
    GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    bool const ours = g_uri_get_scheme(uri) && g_uri_get_host(uri) && app_scheme == g_uri_get_scheme(uri)
        && app_host == g_uri_get_host(uri) && g_uri_get_port(uri) == -1;
    g_uri_unref(uri);
    return ours;
}

void open_externally(GtkWindow* window, char const* address)
{
    if (!address || !is_external_address(address) || flavour::intercept_open_url(address))
        return;
    gtk_show_uri_on_window(window, address, GDK_CURRENT_TIME, nullptr);
}

// The window stays on the app: other addresses never load in it. Those that
// the system can handle go there; anything else is dropped.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto const* host = static_cast<Host const*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        char const* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(address)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        open_externally(host->window, address);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // Nothing is downloaded through the window.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// No second window, ever.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

// The page's alert and confirm become native message boxes; the page waits
// for the answer while the main loop goes on.
gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto const* host = static_cast<Host const*>(data);
    auto const type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE;
    if (flavour::leave_script_dialogs_to_webkit())
        return FALSE;
    webkit_script_dialog_ref(dialog);
    show_message_dialog(host->window, std::string(product_name), webkit_script_dialog_get_message(dialog),
        type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? MessageButtons::OkCancel : MessageButtons::Ok, [dialog, type](bool ok) {
            if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(dialog, ok);
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
    return TRUE;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The page scripts run at document start in the top frame of app pages only.
// They are placed again whenever what they carry changes (the stored token),
// so a page loaded later in the run starts from the current state.
void add_page_scripts(WebKitUserContentManager* manager, Host const& host)
{
    std::string const allow = std::string(app_origin) + "/*";
    char const* allow_list[] = { allow.c_str(), nullptr };
    // The token goes in last, so nothing inside it is taken for a placeholder.
    std::string const bridge = replace_all(
        replace_all(page_script_bridge, "@LOCAL_FILE_BASE@", host.file_server->base_address()), "@SECRET_STORE@",
        secret_store_script_value(*host.secrets));
    for (std::string const& source : { bridge, std::string(page_script_links) }) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
}

std::string user_folder(char const* base)
{
    g_autofree char* path = g_build_filename(base, std::string(app_identifier).c_str(), nullptr);
    return path;
}

// A crashed page would leave the window blank for good, so the app's page is
// loaded again; a page that keeps crashing is not reloaded in a tight loop.
gboolean reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return FALSE;
    static gint64 last_reload = 0;
    gint64 const now = g_get_monotonic_time();
    if (last_reload != 0 && now - last_reload < 10 * G_USEC_PER_SEC)
        return FALSE;
    last_reload = now;
    webkit_web_view_load_uri(view, std::string(start_address).c_str());
    return TRUE;
}

void print_first_paint(GObject* view, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        JSCValue* navigation = jsc_value_object_get_property_at_index(value, 0);
        JSCValue* paint = jsc_value_object_get_property_at_index(value, 1);
        std::printf("navigation-start-epoch-ms %.3f\nfirst-contentful-paint-epoch-ms %.3f\n",
            jsc_value_to_double(navigation), jsc_value_to_double(paint));
        g_object_unref(navigation);
        g_object_unref(paint);
        g_object_unref(value);
    } else {
        std::fprintf(stderr, "first paint not measured: %s\n", error ? error->message : "no answer");
        g_clear_error(&error);
    }
    std::fflush(stdout);
    gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    if (auto const probe = flavour::first_paint_probe()) {
        webkit_web_view_call_async_javascript_function(view, probe->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            print_first_paint, nullptr);
    }
}

WebKitWebView* create_view(Host& host)
{
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    add_page_scripts(manager, host);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, flavour::developer_extras());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_media(settings, TRUE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "settings", settings,
        "user-content-manager", manager, "is-controlled-by-automation", host.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    host.bridge = std::make_unique<BridgeChannel>(host.window, view, *host.secrets, [&host, manager] {
        webkit_user_content_manager_remove_all_scripts(manager);
        add_page_scripts(manager, host);
    });
    host.bridge->attach(manager);
    g_object_unref(manager);

    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &host);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), &host);
    g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), &host);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_crash), nullptr);
    // window.close() from the page, or an automation client closing the
    // window, ends the application like the window's close button.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), host.window);
    return view;
}

WebKitWebView* hand_view_to_automation(WebKitAutomationSession*, gpointer data)
{
    return static_cast<Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(product_name).c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_automation), data);
}

}

int run_application(int argc, char** argv)
{
    // Only the test flavour looks at the arguments, and only for
    // "--automation"; GTK's own options are not offered.
    bool const automation = flavour::automation_requested(argc, argv);
    g_set_prgname(std::string(app_identifier).c_str());
    g_set_application_name(std::string(product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr))
        fail_start("no graphical display is available", false);

    // Everything lives as long as the process; the process ends right after
    // the window closes.
    auto* host = new Host;
    host->automation = automation;
    // The store is asked first and answered while the file server starts; the
    // page needs its answer before it loads. The wait runs the main loop, so
    // it ends before anything else (an automation client) can be served.
    host->secrets = SecretStore::begin_lookup(ZORV_PORTAL_BASE_URL);
    host->pages = flavour::page_assets();

    auto server = LocalFileServer::start(FileScope::for_system_temp(), std::string(app_origin));
    if (!server)
        fail_start("the local file server did not start: " + server.error(), true);
    host->file_server = std::move(*server);
    host->secrets->wait(secret_lookup_bound);
    host->content_security_policy = content_security_policy(ZORV_PORTAL_BASE_URL, host->file_server->origin());

    // The profile (and with it the page's local storage) lives in the user's
    // data folder of this application, so it survives restarts.
    std::string const data_folder = user_folder(g_get_user_data_dir());
    std::string const cache_folder = user_folder(g_get_user_cache_dir());
    if (g_mkdir_with_parents(data_folder.c_str(), 0700) != 0)
        fail_start("cannot create the data folder " + data_folder + ": " + g_strerror(errno), true);
    auto* data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
        data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr));
    host->context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    std::string const scheme(app_scheme);
    webkit_web_context_register_uri_scheme(host->context, scheme.c_str(), serve_app_request, host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (automation) {
        webkit_web_context_set_automation_allowed(host->context, TRUE);
        g_signal_connect(host->context, "automation-started", G_CALLBACK(on_automation_started), host);
    }

    set_window_icons();
    host->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(host->window, std::string(window_title).c_str());
    gtk_window_set_default_size(host->window, window_width, window_height);
    g_signal_connect(host->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    host->view = create_view(*host);
    gtk_container_add(GTK_CONTAINER(host->window), GTK_WIDGET(host->view));
    webkit_web_view_load_uri(host->view, std::string(start_address).c_str());
    gtk_widget_show_all(GTK_WIDGET(host->window));
    gtk_window_present(host->window);

    gtk_main();

    // Commands still running are abandoned with the process, as closing the
    // window promises; waiting for the pool would keep a long compression
    // alive after the window is gone, and the tools they started end now so
    // a partial output file stays as it is. The web context is released so
    // WebKit's own processes shut down and write out the page's storage.
    end_tool_processes();
    g_object_unref(host->context);
    std::fflush(nullptr);
    std::_Exit(0);
}

}
