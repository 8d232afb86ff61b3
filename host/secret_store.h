#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::host {

// The producer's bearer token in the system's secret store (the Secret
// Service over D-Bus), kept under this application's identifier and the
// portal's base address, so the page's storage on disk never holds it. The
// page cannot wait for the store at start-up (its session is restored
// synchronously), so the host reads the token before the page loads and hands
// it over with the bridge script; afterwards the page writes and clears it
// through the bridge.
//
// Where no store answers, or it has no unlocked keyring (making or unlocking
// one would ask the user for a password at start-up), the store is
// unavailable for the whole run and the page keeps the token in its own
// storage, as it always did.
class SecretStore {
public:
    using Done = std::function<void(std::expected<void, std::string>)>;

    // Starts reading the stored token; the answer is taken by wait().
    // Everything runs on the main thread's context.
    static std::unique_ptr<SecretStore> begin_lookup(std::string portal_base_url);

    virtual ~SecretStore() = default;

    // Runs the main context until the read has finished or the bound has
    // passed. A store that has not answered by then (a hung service, an
    // unlock prompt nobody answers) counts as unavailable for this run.
    virtual void wait(std::chrono::milliseconds bound) = 0;

    virtual bool available() const = 0;
    // The token the store holds now, as far as this run knows.
    virtual std::optional<std::string> const& token() const = 0;

    // Keeps the token, replacing any earlier one; done runs on the main
    // thread once the store has answered. Fails at once when unavailable.
    virtual void store(std::string token, Done done) = 0;
    // Removes the token (nothing stored is not a failure).
    virtual void clear(Done done) = 0;

protected:
    SecretStore() = default;
};

inline constexpr char const secret_store_unavailable_text[] = "No secret store is available";

// The bridge script's view of the store: `{"available":…,"token":…}` as a
// JavaScript expression (JSON text).
std::string secret_store_script_value(SecretStore const& store);

}
