// The test flavour (zorv-upload-portal-test): the same application, plus what
// tests need to drive the real window.
//
// - "--automation" lets WebKitWebDriver drive the window.
// - ZORV_TEST_DIALOG_ANSWERS names a file holding a JSON array; each dialog
//   takes the first element as its answer (a path, a list of paths or null
//   for the file dialogs; "ok" or "cancel" for message boxes) and writes the
//   rest back, so a test can queue answers at any time. An empty queue
//   answers as if the user had cancelled.
// - ZORV_TEST_LOG names a file to which every dialog request and every
//   address sent to the system's handler is appended as one JSON line,
//   instead of launching anything.
// - ZORV_TEST_FIRST_PAINT=1 prints "navigation-start-epoch-ms N" and
//   "first-contentful-paint-epoch-ms N" once the page first painted, and ends
//   the application (start-up benchmark).
// - Without a UI build, the window shows the small test page instead.

#include "flavour.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace zorv::host {
AssetTable zorv_ui_assets();
AssetTable zorv_test_page_assets();
}

namespace zorv::host::flavour {

namespace {

char const* environment(char const* name)
{
    char const* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void append_log(Json const& record)
{
    if (char const* path = environment("ZORV_TEST_LOG")) {
        std::ofstream out(path, std::ios::app);
        out << record.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    }
}

bool s_automation = false;

}

AssetTable page_assets()
{
    auto const ui = zorv_ui_assets();
    return ui.empty() ? zorv_test_page_assets() : ui;
}

bool automation_requested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            s_automation = true;
    }
    return s_automation;
}

bool developer_extras()
{
    return true;
}

std::optional<Json> scripted_dialog_answer(std::string_view kind, Json const& request)
{
    append_log(Json { { "kind", "dialog" }, { "dialog", kind }, { "request", request } });
    char const* path = environment("ZORV_TEST_DIALOG_ANSWERS");
    if (!path)
        return std::nullopt;
    Json queue = Json::array();
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (!text.str().empty())
            queue = Json::parse(text.str(), nullptr, false);
    }
    Json answer = nullptr;
    if (queue.is_array() && !queue.empty()) {
        answer = queue.front();
        queue.erase(queue.begin());
        std::ofstream out(path, std::ios::trunc);
        out << queue.dump();
    }
    if (kind == "message" && !answer.is_string())
        answer = "cancel";
    return answer;
}

bool leave_script_dialogs_to_webkit()
{
    return s_automation && !environment("ZORV_TEST_DIALOG_ANSWERS");
}

std::optional<std::string> first_paint_probe()
{
    if (!environment("ZORV_TEST_FIRST_PAINT"))
        return std::nullopt;
    return std::string(R"js(
        return await new Promise((resolve) => {
          const report = (entry) => resolve([performance.timeOrigin, performance.timeOrigin + entry.startTime]);
          const painted = performance.getEntriesByName("first-contentful-paint")[0];
          if (painted) return report(painted);
          new PerformanceObserver((list) => {
            const entry = list.getEntriesByName("first-contentful-paint")[0];
            if (entry) report(entry);
          }).observe({ type: "paint", buffered: true });
        });)js");
}

bool intercept_open_url(std::string_view url)
{
    append_log(Json { { "kind", "open-url" }, { "url", url } });
    return true;
}

}
