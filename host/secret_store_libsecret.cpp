// The secret store through libsecret: the Secret Service over the session's
// D-Bus. Every call is asynchronous on the main context, so a slow store
// never holds up the window; only the first read at start-up is waited for,
// and only up to a bound.

#include "secret_store.h"

#include "app_info.h"

#include <libsecret/secret.h>

#include <utility>

namespace zorv::host {

namespace {

// The item's attributes name the application and the portal, so that a build
// for another portal keeps a token of its own.
SecretSchema const* token_schema()
{
    static SecretSchema const schema = [] {
        SecretSchema value {};
        value.name = "com.mirelta.zorvupload.PortalToken";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = { "application", SECRET_SCHEMA_ATTRIBUTE_STRING };
        value.attributes[1] = { "portal", SECRET_SCHEMA_ATTRIBUTE_STRING };
        value.attributes[2] = { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return value;
    }();
    return &schema;
}

std::string error_text(GError const* error)
{
    return error && error->message ? error->message : "unknown error";
}

class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::string portal)
        : m_portal(std::move(portal))
        , m_application(app_identifier)
        , m_lookup_cancel(g_cancellable_new())
    {
        // Only a keyring that already exists and is unlocked (as the login
        // keyring is once the user has logged in) is used: creating or
        // unlocking one would ask the user for a password at a moment they
        // did not expect it.
        secret_collection_for_alias(nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, m_lookup_cancel,
            on_default_collection, this);
    }

    // The store lives as long as the process; the host ends with _Exit, so
    // no callback can outlive it.
    ~LibsecretStore() override { g_object_unref(m_lookup_cancel); }

    void wait(std::chrono::milliseconds bound) override
    {
        if (m_lookup_finished)
            return;
        bool timed_out = false;
        guint const timer = g_timeout_add(static_cast<guint>(bound.count()), [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &timed_out);
        while (!m_lookup_finished && !timed_out)
            g_main_context_iteration(nullptr, TRUE);
        if (!timed_out)
            g_source_remove(timer);
        if (!m_lookup_finished) {
            // The late answer (a cancellation) is ignored by on_lookup.
            m_lookup_finished = true;
            m_available = false;
            g_cancellable_cancel(m_lookup_cancel);
        }
    }

    bool available() const override { return m_available; }
    std::optional<std::string> const& token() const override { return m_token; }

    void store(std::string token, Done done) override
    {
        if (!m_available) {
            done(std::unexpected(std::string(secret_store_unavailable_text)));
            return;
        }
        auto* pending = new Pending { this, std::move(token), std::move(done) };
        std::string const label = std::string(product_name) + " sign-in (" + m_portal + ")";
        secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pending->token.c_str(), nullptr,
            on_stored, pending, "application", m_application.c_str(), "portal", m_portal.c_str(), nullptr);
    }

    void clear(Done done) override
    {
        if (!m_available) {
            done(std::unexpected(std::string(secret_store_unavailable_text)));
            return;
        }
        auto* pending = new Pending { this, {}, std::move(done) };
        secret_password_clear(token_schema(), nullptr, on_cleared, pending, "application", m_application.c_str(),
            "portal", m_portal.c_str(), nullptr);
    }

private:
    struct Pending {
        LibsecretStore* self;
        std::string token;
        Done done;
    };

    static void on_default_collection(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<LibsecretStore*>(data);
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_finish(result, &error);
        if (!self->m_lookup_finished) {
            // A locked keyring would have to ask for its password before the
            // window even opens; the run goes on without the store instead.
            if (collection && !secret_collection_get_locked(collection)) {
                secret_password_lookup(token_schema(), self->m_lookup_cancel, on_lookup, self, "application",
                    self->m_application.c_str(), "portal", self->m_portal.c_str(), nullptr);
            } else {
                self->m_lookup_finished = true;
                self->m_available = false;
            }
        }
        if (collection)
            g_object_unref(collection);
        g_clear_error(&error);
    }

    static void on_lookup(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<LibsecretStore*>(data);
        GError* error = nullptr;
        gchar* password = secret_password_lookup_finish(result, &error);
        if (!self->m_lookup_finished) {
            self->m_lookup_finished = true;
            // Nothing stored is an answer too: the store is there, it just
            // holds no token yet.
            self->m_available = error == nullptr;
            if (password && *password)
                self->m_token = password;
        }
        if (password)
            secret_password_free(password);
        g_clear_error(&error);
    }

    static void on_stored(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (secret_password_store_finish(result, &error)) {
            pending->self->m_token = std::move(pending->token);
            pending->done({});
        } else {
            std::string const text = "Secret store failed: " + error_text(error);
            g_clear_error(&error);
            pending->done(std::unexpected(text));
        }
    }

    static void on_cleared(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        secret_password_clear_finish(result, &error);
        if (!error) {
            pending->self->m_token.reset();
            pending->done({});
        } else {
            std::string const text = "Secret store failed: " + error_text(error);
            g_clear_error(&error);
            pending->done(std::unexpected(text));
        }
    }

    std::string m_portal;
    std::string m_application;
    GCancellable* m_lookup_cancel;
    bool m_lookup_finished = false;
    bool m_available = false;
    std::optional<std::string> m_token;
};

}

std::unique_ptr<SecretStore> SecretStore::begin_lookup(std::string portal_base_url)
{
    return std::make_unique<LibsecretStore>(std::move(portal_base_url));
}

}
