/*
 * Shows GTK file and message dialogs without blocking. Each function checks its options, builds
 * the dialog, and then asks flavour::scripted_dialog_answer whether a scripted answer replaces it.
 * A scripted answer discards the dialog and is delivered through answer_later from an idle
 * callback. Otherwise the dialog is shown modal, and its response handler delivers the result. The
 * per-dialog state lives on the heap from the moment of showing until the response handler takes
 * ownership and frees it.
 */
#include "native_dialogs.h"

#include "app_info.h"
#include "flavour.h"

#include <memory>
#include <string_view>

namespace zorv::host {

namespace {

// A scripted answer arrives like a real one would: later, from the main loop,
// never inside the call that asked for it.
template<typename Done, typename Answer>
void answer_later(Done done, Answer answer)
{
    // The callback and answer are moved into a heap function owned by the idle source. Returning
    // G_SOURCE_REMOVE ends the source after one run, and the destroy notify then deletes the
    // function.
    auto* task = new std::function<void()>([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Filters are matched case-insensitively ("Video" with "mp4" also lists
// CLIP.MP4), which a glob with a character class per letter gives.
std::string case_insensitive_glob(std::string_view extension)
{
    // Each letter becomes a bracket pair, and glob metacharacters are escaped with a backslash:
    // "Mp4" gives "*.[mM][pP]4".
    std::string glob = "*.";
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            glob += '[';
            glob += static_cast<char>(g_ascii_tolower(c));
            glob += static_cast<char>(g_ascii_toupper(c));
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            glob += '\\';
            glob += static_cast<char>(c);
        } else {
            glob += static_cast<char>(c);
        }
    }
    return glob;
}

// Null counts as no options; any other non-object is refused.
std::expected<void, std::string> check_options(Json const& options)
{
    if (!options.is_null() && !options.is_object())
        return std::unexpected("options must be an object");
    return {};
}

// A missing or null flag is false; a present non-boolean is an error that names the key.
std::expected<bool, std::string> optional_flag(Json const& options, char const* key)
{
    if (!options.is_object() || !options.contains(key) || options[key].is_null())
        return false;
    if (!options[key].is_boolean())
        return std::unexpected(std::string(key) + " must be a boolean");
    return options[key].get<bool>();
}

// Missing or null filters add nothing. Each filter is checked before its GtkFileFilter is added to
// the chooser; filters added before a failure stay with the chooser, which the caller then unrefs.
// An extension of exactly "*" matches every file.
std::expected<void, std::string> add_filters(GtkFileChooser* chooser, Json const& options)
{
    if (!options.is_object() || !options.contains("filters") || options["filters"].is_null())
        return {};
    auto const& filters = options["filters"];
    if (!filters.is_array())
        return std::unexpected("filters must be a list");
    for (auto const& filter : filters) {
        if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() || !filter.contains("extensions")
            || !filter["extensions"].is_array())
            return std::unexpected("each filter needs a name and a list of extensions");
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter["name"].get_ref<std::string const&>().c_str());
        for (auto const& extension : filter["extensions"]) {
            if (!extension.is_string()) {
                // A new filter starts floating; ref_sink followed by unref frees it, since no
                // chooser took it.
                g_object_unref(g_object_ref_sink(file_filter));
                return std::unexpected("extensions must be strings");
            }
            auto const& text = extension.get_ref<std::string const&>();
            if (text == "*")
                gtk_file_filter_add_pattern(file_filter, "*");
            else
                gtk_file_filter_add_pattern(file_filter, case_insensitive_glob(text).c_str());
        }
        gtk_file_chooser_add_filter(chooser, file_filter);
    }
    return {};
}

// Lives from present until the response handler; the handler, not this struct, drops the dialog's
// reference.
struct FileDialogState {
    GtkFileChooserNative* dialog;
    bool multiple;
    FileDialogDone done;
};

// Takes ownership of the state, so it is freed on return. Without accept the answer stays null,
// meaning cancel. With multiple, the answer is an array (possibly empty); otherwise it is the
// first filename, or null if there is none.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        if (state->multiple) {
            answer = Json::array();
            for (GSList* item = files; item; item = item->next)
                answer.push_back(static_cast<char const*>(item->data));
        } else if (files) {
            answer = static_cast<char const*>(files->data);
        }
        g_slist_free_full(files, g_free);
    }
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    // done runs only after the dialog is destroyed and its reference dropped.
    state->done(std::move(answer));
}

// The state passed as signal data is freed only in on_file_dialog_response, which also drops the
// chooser's reference from creation.
void present(GtkFileChooserNative* dialog, bool multiple, FileDialogDone done)
{
    auto* state = new FileDialogState { dialog, multiple, std::move(done) };
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}

// Options are validated and all filters built before any scripted answer is consulted, so a
// malformed request is refused whether or not a scripted answer exists.
std::expected<void, std::string> show_open_dialog(GtkWindow* parent, Json const& options, FileDialogDone done)
{
    if (auto checked = check_options(options); !checked)
        return checked;
    auto const multiple = optional_flag(options, "multiple");
    if (!multiple)
        return std::unexpected(multiple.error());
    auto const directory = optional_flag(options, "directory");
    if (!directory)
        return std::unexpected(directory.error());

    // directory switches to folder selection; multiple applies in both modes.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(*directory ? "Choose a folder" : "Open",
        parent, *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), *multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (auto added = add_filters(GTK_FILE_CHOOSER(dialog), options); !added) {
        g_object_unref(dialog);
        return added;
    }
    if (auto scripted = flavour::scripted_dialog_answer("open", options)) {
        g_object_unref(dialog);
        answer_later(std::move(done), std::move(*scripted));
        return {};
    }
    present(dialog, *multiple, std::move(done));
    return {};
}

std::expected<void, std::string> show_save_dialog(GtkWindow* parent, Json const& options, FileDialogDone done)
{
    if (auto checked = check_options(options); !checked)
        return checked;
    std::string default_path;
    // defaultPath may be missing or null; any other non-string value is refused.
    if (options.is_object() && options.contains("defaultPath") && !options["defaultPath"].is_null()) {
        if (!options["defaultPath"].is_string())
            return std::unexpected("defaultPath must be a string");
        default_path = options["defaultPath"].get<std::string>();
    }

    GtkFileChooserNative* dialog
        = gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // The chooser itself asks before replacing an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (auto added = add_filters(GTK_FILE_CHOOSER(dialog), options); !added) {
        g_object_unref(dialog);
        return added;
    }
    if (!default_path.empty()) {
        // A bare name only proposes the name; a path also opens its folder.
        g_autofree char* folder = g_path_get_dirname(default_path.c_str());
        g_autofree char* name = g_path_get_basename(default_path.c_str());
        // "/tmp/out.mp4" opens /tmp and proposes "out.mp4". An existing directory as defaultPath
        // opens its parent folder and proposes no name.
        if (g_path_is_absolute(default_path.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder);
        if (!g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
    }
    if (auto scripted = flavour::scripted_dialog_answer("save", options)) {
        g_object_unref(dialog);
        answer_later(std::move(done), std::move(*scripted));
        return {};
    }
    present(dialog, false, std::move(done));
    return {};
}

namespace {

// Owns the heap callback from show_message_dialog. Closing the window counts as not OK, since only
// GTK_RESPONSE_OK gives true.
void on_message_response(GtkDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<MessageDialogDone> done(static_cast<MessageDialogDone*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*done)(response == GTK_RESPONSE_OK);
}

}

void show_message_dialog(GtkWindow* parent, std::string const& title, std::string const& message, MessageButtons buttons,
    MessageDialogDone done)
{
    // Describes the dialog for scripted_dialog_answer with the same title, message and button set
    // a user would see.
    Json const request { { "title", title }, { "message", message },
        { "buttons", buttons == MessageButtons::OkCancel ? "ok-cancel" : "ok" } };
    if (auto scripted = flavour::scripted_dialog_answer("message", request)) {
        // Only the string "ok" counts as OK; any other answer, including null, is a cancel.
        answer_later(std::move(done), *scripted == "ok");
        return;
    }
    // With GTK_BUTTONS_NONE, the buttons added below give Cancel before OK. The "%s" format keeps
    // the message from being read as a format string.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        buttons == MessageButtons::OkCancel ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        message.c_str());
    // An empty title falls back to the product name.
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? std::string(product_name).c_str() : title.c_str());
    if (buttons == MessageButtons::OkCancel)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    // Enter activates OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageDialogDone(std::move(done)));
    gtk_widget_show(dialog);
}

}
