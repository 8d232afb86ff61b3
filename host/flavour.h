#pragma once

#include "asset_table.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// What differs between the shipped application and its test flavour. Each
// flavour is one source file (flavour_release.cpp, flavour_test.cpp) chosen by
// the build; the shipped executable reads no argument, file or variable for
// any of this.
namespace zorv::host::flavour {

using Json = nlohmann::ordered_json;

// The embedded pages the window shows.
AssetTable page_assets();

// Whether WebKit automation (WebDriver) may drive the window.
bool automation_requested(int argc, char** argv);

// Whether the web inspector is available.
bool developer_extras();

// A scripted answer for a dialog instead of showing it; kind is "open",
// "save" or "message". Nothing means: show the real dialog.
std::optional<Json> scripted_dialog_answer(std::string_view kind, Json const& request);

// Whether the page's alert and confirm boxes are left to WebKit, so an
// automation client can answer them.
bool leave_script_dialogs_to_webkit();

// A function body whose promise answers, once the page first painted, the
// times of its navigation start and first paint (milliseconds since the
// epoch); the benchmark's flavour prints them and ends the application.
// Nothing for normal runs.
std::optional<std::string> first_paint_probe();

// True when the address was recorded instead of being handed to the system.
bool intercept_open_url(std::string_view url);

}
