#pragma once

#include "bridge/dispatcher.h"
#include "bridge/emitter.h"

#include "secret_store.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorv::host {

// The native end of the page's bridge: receives calls from the bridge script
// through a script message handler with reply, answers host facilities
// itself, passes every other name to the command dispatcher, and sends
// events to the page's listeners.
class BridgeChannel final : public bridge::EventEmitter {
public:
    // The name under which the page posts: window.webkit.messageHandlers.zorv.
    static constexpr char const* handler_name = "zorv";

    // secrets_changed runs after the page has changed the stored token, so the
    // page scripts of later loads hand over the new one.
    BridgeChannel(GtkWindow* window, WebKitWebView* view, SecretStore& secrets, std::function<void()> secrets_changed);
    ~BridgeChannel() override;
    BridgeChannel(BridgeChannel const&) = delete;
    BridgeChannel& operator=(BridgeChannel const&) = delete;

    // Registers the handler on the view's content manager.
    void attach(WebKitUserContentManager* manager);

    // From any thread; delivered on the main thread to every listener of the
    // event in the page. Delivery failures are dropped.
    void emit(std::string_view event, bridge::Json const& payload) noexcept override;

private:
    class Call;

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);
    void run_host_facility(std::string const& name, bridge::Json const& args, std::shared_ptr<Call> const& call);
    bool view_shows_app() const;

    GtkWindow* m_window;
    WebKitWebView* m_view;
    SecretStore& m_secrets;
    std::function<void()> m_secrets_changed;
    // Declared last: it is built on this object as its emitter.
    std::unique_ptr<bridge::Dispatcher> m_dispatcher;
};

}
