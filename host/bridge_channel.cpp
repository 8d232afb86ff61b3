/*
 * Carries calls from the page's script message handler to native code and answers each one through
 * a reference-counted Call that replies exactly once. receive checks that the view shows the app's
 * origin, that the message is a JSON string within the nesting limit, and that it names a command.
 * Names starting with "host_" run here on the main thread; every other name goes to the
 * dispatcher, whose answer is posted back to the main thread. emit turns an event into a script
 * evaluated in the view. The view and window are held through weak pointers, so a destroyed widget
 * reads as null.
 */
#include "bridge_channel.h"

#include "app_info.h"
#include "external_address.h"
#include "flavour.h"
#include "main_thread.h"
#include "native_dialogs.h"

#include "bridge/call_text.h"

#include <utility>

namespace zorv::host {

using bridge::Json;

// One call from the page, answered exactly once on the main thread.
class BridgeChannel::Call {
public:
    // Takes its own references to the reply and the context, so both outlive the signal handler;
    // the destructor drops them.
    Call(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }

    ~Call()
    {
        // A call whose last copy is dropped before answer or fail ran still settles the page's
        // promise, with an error.
        if (!m_answered)
            webkit_script_message_reply_return_error_message(m_reply, "The call ended without an answer");
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }

    Call(Call const&) = delete;
    Call& operator=(Call const&) = delete;

    // The page parses the JSON text itself, so a large answer crosses over as
    // one string instead of one JavaScript value per element.
    void answer(bridge::Answer const& answer)
    {
        // Only the first answer counts, so a callback that fires twice cannot reply twice.
        if (m_answered)
            return;
        m_answered = true;
        if (answer) {
            JSCValue* value = jsc_value_new_string_from_bytes(m_context, g_bytes_new_static(answer->data(), answer->size()));
            webkit_script_message_reply_return_value(m_reply, value);
            g_object_unref(value);
        } else {
            // An error answer rejects the page's promise with the error text.
            webkit_script_message_reply_return_error_message(m_reply, answer.error().c_str());
        }
    }

    // Dumps compactly with the replace handler, so invalid UTF-8 inside a string becomes a
    // replacement character instead of throwing.
    void answer_json(Json const& value) { answer(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
    void fail(std::string text) { answer(std::unexpected(std::move(text))); }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    // Set by the first answer and read by the destructor to decide whether the page still needs an
    // error.
    bool m_answered = false;
};

// The dispatcher is built last with this object as its emitter, after every member it may reach.
BridgeChannel::BridgeChannel(GtkWindow* window, WebKitWebView* view, SecretStore& secrets, std::function<void()> secrets_changed)
    : m_window(window)
    , m_view(view)
    , m_secrets(secrets)
    , m_secrets_changed(std::move(secrets_changed))
    , m_dispatcher(std::make_unique<bridge::Dispatcher>(*this))
{
    // When GTK destroys the view or window, these weak pointers set m_view and m_window to null,
    // which view_shows_app and emit rely on.
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

BridgeChannel::~BridgeChannel()
{
    // Only objects still alive get their weak pointer removed; a destroyed one has already set the
    // member to null.
    if (m_view)
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    if (m_window)
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

void BridgeChannel::attach(WebKitUserContentManager* manager)
{
    // The detail part ties the connection to this handler only, giving
    // "script-message-with-reply-received::zorv".
    std::string const signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
    // A null world name registers the handler in the page's default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
}

gboolean BridgeChannel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self)
{
    static_cast<BridgeChannel*>(self)->receive(message, reply);
    // TRUE tells WebKit the reply is taken over here; the Call holds its own reference and may
    // answer later.
    return TRUE;
}

bool BridgeChannel::view_shows_app() const
{
    if (!m_view)
        return false;
    char const* address = webkit_web_view_get_uri(m_view);
    if (!address)
        return false;
    GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    char const* scheme = g_uri_get_scheme(uri);
    char const* host = g_uri_get_host(uri);
    // Only the exact app scheme and host without an explicit port count; the same host with a
    // port, or under another scheme, gives false.
    bool const ours = scheme && host && app_scheme == scheme && app_host == host && g_uri_get_port(uri) == -1;
    g_uri_unref(uri);
    return ours;
}

void BridgeChannel::receive(JSCValue* message, WebKitScriptMessageReply* reply)
{
    // The last reference to a call may be dropped on a pool thread (copies of
    // the reply travel with the task), but WebKit objects may only be
    // released on the main thread.
    std::shared_ptr<Call> call(new Call(reply, jsc_value_get_context(message)),
        [](Call* ended) { run_on_main_thread([ended] { delete ended; }); });

    // Only the app's own page may reach native code. The bridge script is
    // only placed into app pages, but the message handler itself is visible
    // to any page the view shows, so the view's address is checked as well.
    if (!view_shows_app()) {
        call->fail("The bridge answers only the application's own pages");
        return;
    }
    if (!jsc_value_is_string(message)) {
        call->fail("A bridge call must be a JSON text");
        return;
    }
    // g_autofree frees the text when the scope ends, on every return path below.
    g_autofree char* text = jsc_value_to_string(message);
    // The nesting depth is checked on the raw text before Json::parse sees it.
    if (!bridge::call_nesting_within(text)) {
        call->fail("A bridge call may not be nested that deeply");
        return;
    }
    // Parsing without exceptions: malformed text yields a discarded value, which is not an object
    // and so fails the next check.
    Json const request = Json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
        call->fail("A bridge call needs a command name");
        return;
    }
    auto const& name = request["name"].get_ref<std::string const&>();
    // Missing args become an empty object; present args of any type pass on unchanged, so
    // run_host_facility checks their type.
    Json const args = request.contains("args") ? request["args"] : Json::object();

    // Host facilities never reach the dispatcher.
    if (name.starts_with("host_")) {
        run_host_facility(name, args, call);
        return;
    }
    // Task commands answer from a pool thread; WebKit is only touched on the
    // main thread.
    m_dispatcher->dispatch(name, args, [call](bridge::Answer answer) {
        // Both lambdas hold a copy of call, so the Call lives until the answer has been given on
        // the main thread.
        run_on_main_thread([call, answer = std::move(answer)] { call->answer(answer); });
    });
}

namespace {

// Every argument error has one form, e.g. "invalid args `url` for command `host_open_url`:
// expected a string".
std::string invalid_argument(std::string_view name, std::string_view key, std::string_view detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(detail);
}

std::string missing_argument(std::string_view name, std::string_view key)
{
    // The detail repeats command and key: "invalid args `url` for command `host_open_url`: command
    // host_open_url missing required key url".
    return invalid_argument(name, key, "command " + std::string(name) + " missing required key " + std::string(key));
}

}

void BridgeChannel::run_host_facility(std::string const& name, Json const& args, std::shared_ptr<Call> const& call)
{
    // Null args count as no arguments; any other non-object type is refused.
    if (!args.is_object() && !args.is_null()) {
        call->fail(invalid_argument(name, "args", "arguments must be an object"));
        return;
    }
    // An absent key reads as null, so an explicit null argument is treated as missing.
    auto const argument = [&](char const* key) -> Json {
        return args.is_object() && args.contains(key) ? args[key] : Json(nullptr);
    };

    if (name == "host_app_version") {
        call->answer_json(std::string(app_version));
        return;
    }

    if (name == "host_open_dialog" || name == "host_save_dialog") {
        auto done = [call](Json answer) { call->answer_json(answer); };
        // The dialog answers later through done; an error here means the options were refused and
        // the dialog was not shown.
        auto const shown = name == "host_open_dialog" ? show_open_dialog(m_window, argument("options"), std::move(done))
                                                      : show_save_dialog(m_window, argument("options"), std::move(done));
        if (!shown)
            call->fail(invalid_argument(name, "options", shown.error()));
        return;
    }

    if (name == "host_message_dialog") {
        auto const message = argument("message");
        // message is required and must be a string, while title and buttons may be absent.
        if (message.is_null()) {
            call->fail(missing_argument(name, "message"));
            return;
        }
        if (!message.is_string()) {
            call->fail(invalid_argument(name, "message", "expected a string"));
            return;
        }
        auto const title = argument("title");
        if (!title.is_null() && !title.is_string()) {
            call->fail(invalid_argument(name, "title", "expected a string"));
            return;
        }
        auto const buttons = argument("buttons");
        // A missing buttons value passes and means "ok"; any other value than the two strings is
        // refused.
        if (!buttons.is_null() && buttons != "ok" && buttons != "ok-cancel") {
            call->fail(invalid_argument(name, "buttons", "expected \"ok\" or \"ok-cancel\""));
            return;
        }
        // Without a title the product name is used.
        show_message_dialog(m_window, title.is_string() ? title.get<std::string>() : std::string(product_name),
            message.get<std::string>(), buttons == "ok-cancel" ? MessageButtons::OkCancel : MessageButtons::Ok,
            [call](bool ok) { call->answer_json(ok ? "ok" : "cancel"); });
        return;
    }

    if (name == "host_open_url") {
        auto const url = argument("url");
        if (url.is_null()) {
            call->fail(missing_argument(name, "url"));
            return;
        }
        if (!url.is_string()) {
            call->fail(invalid_argument(name, "url", "expected a string"));
            return;
        }
        // A non-null "with" is refused rather than ignored, as with unsupported schemes below.
        if (!argument("with").is_null()) {
            call->fail(invalid_argument(name, "with", "opening with a named program is not supported"));
            return;
        }
        auto const& address = url.get_ref<std::string const&>();
        // Refused rather than ignored, so the caller learns that nothing
        // opened.
        if (!is_external_address(address)) {
            call->fail("Only http, https, mailto and tel addresses can be opened");
            return;
        }
        // The flavour may record the address instead of opening it; the call then still succeeds.
        if (!flavour::intercept_open_url(address)) {
            GError* error = nullptr;
            if (!gtk_show_uri_on_window(m_window, address.c_str(), GDK_CURRENT_TIME, &error)) {
                // error may stay null even when the call reports failure, hence the fallback text.
                std::string const text = std::string("Open URL failed: ") + (error ? error->message : "unknown error");
                g_clear_error(&error);
                call->fail(text);
                return;
            }
        }
        call->answer_json(nullptr);
        return;
    }

    if (name == "host_secret_set" || name == "host_secret_clear") {
        // Shared by set and clear: the page hears of success only after m_secrets_changed has run.
        auto done = [this, call](std::expected<void, std::string> result) {
            if (!result) {
                call->fail(result.error());
                return;
            }
            if (m_secrets_changed)
                m_secrets_changed();
            call->answer_json(nullptr);
        };
        if (name == "host_secret_clear") {
            // Clearing needs no arguments, so it runs before any token checks.
            m_secrets.clear(std::move(done));
            return;
        }
        auto const token = argument("token");
        if (token.is_null()) {
            call->fail(missing_argument(name, "token"));
            return;
        }
        // An empty token is refused just as a non-string one is.
        if (!token.is_string() || token.get_ref<std::string const&>().empty()) {
            call->fail(invalid_argument(name, "token", "expected a non-empty string"));
            return;
        }
        m_secrets.store(token.get<std::string>(), std::move(done));
        return;
    }

    // Any other host_ name ends here instead of going to the dispatcher.
    call->fail("Command " + name + " not found");
}

void BridgeChannel::emit(std::string_view event, Json const& payload) noexcept
{
    // Building the script can throw; the function is noexcept, so the exception must end here.
    try {
        // Both texts are JSON, which is also a valid JavaScript expression.
        std::string script = "window.__ZORV_BRIDGE_DELIVER__ && window.__ZORV_BRIDGE_DELIVER__("
            + Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace) + ","
            + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
        // Example: emit("progress", {"p":1}) yields window.__ZORV_BRIDGE_DELIVER__ &&
        // window.__ZORV_BRIDGE_DELIVER__("progress",{"p":1});, which does nothing when the page
        // has not defined the function.
        run_on_main_thread([this, script = std::move(script)] {
            // The origin is checked again at delivery, since the view may have moved to another
            // page since emit was called.
            if (!view_shows_app())
                return;
            // No callback is passed, so the script's result is not awaited.
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                nullptr, nullptr, nullptr, nullptr);
        });
    } catch (...) {
        // An event that cannot be delivered is dropped; the command goes on.
    }
}

}
