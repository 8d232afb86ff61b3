// Builds without libsecret: there is never a secret store, and the page keeps
// the token in its own storage.

#include "secret_store.h"

namespace zorv::host {

namespace {

class NoSecretStore final : public SecretStore {
public:
    void wait(std::chrono::milliseconds) override { }
    bool available() const override { return false; }
    std::optional<std::string> const& token() const override { return m_token; }
    void store(std::string, Done done) override { done(std::unexpected(std::string(secret_store_unavailable_text))); }
    void clear(Done done) override { done(std::unexpected(std::string(secret_store_unavailable_text))); }

private:
    std::optional<std::string> m_token;
};

}

std::unique_ptr<SecretStore> SecretStore::begin_lookup(std::string)
{
    return std::make_unique<NoSecretStore>();
}

}
