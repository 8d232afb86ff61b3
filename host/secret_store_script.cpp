#include "secret_store.h"

#include <nlohmann/json.hpp>

namespace zorv::host {

std::string secret_store_script_value(SecretStore const& store)
{
    nlohmann::ordered_json value = { { "available", store.available() }, { "token", nullptr } };
    if (store.available() && store.token())
        value["token"] = *store.token();
    // JSON text is a JavaScript expression; "replace" keeps a token that is
    // not valid UTF-8 from aborting the start-up.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}
