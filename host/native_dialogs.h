#pragma once

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>

namespace zorv::host {

using Json = nlohmann::ordered_json;

// The answer of a file dialog: a path, a list of paths, or null when the user
// cancelled.
using FileDialogDone = std::function<void(Json)>;
using MessageDialogDone = std::function<void(bool ok)>;

// The dialogs are shown without a nested main loop: the call returns at once
// and the answer arrives later on the main thread, so the window keeps
// drawing and other bridge calls keep running meanwhile. A malformed options
// object is refused with the detail text before anything is shown.

// options: { multiple?, directory?, filters?: [{ name, extensions }] }
std::expected<void, std::string> show_open_dialog(GtkWindow* parent, Json const& options, FileDialogDone done);

// options: { defaultPath?, filters?: [{ name, extensions }] }
std::expected<void, std::string> show_save_dialog(GtkWindow* parent, Json const& options, FileDialogDone done);

enum class MessageButtons {
    Ok,
    OkCancel,
};

void show_message_dialog(GtkWindow* parent, std::string const& title, std::string const& message, MessageButtons buttons,
    MessageDialogDone done);

}
