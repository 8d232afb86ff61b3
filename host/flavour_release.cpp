/*
 * Release behaviour of the flavour hooks: pages come from the UI asset table, and automation,
 * scripted dialog answers, first-paint probing and address interception all answer false or
 * nothing. Developer extras follow ZORV_DEVELOPER_EXTRAS at build time.
 */
#include "flavour.h"

namespace zorv::host {
AssetTable zorv_ui_assets();
}

namespace zorv::host::flavour {

AssetTable page_assets()
{
    return zorv_ui_assets();
}

bool automation_requested(int, char**)
{
    return false;
}

bool developer_extras()
{
#ifdef ZORV_DEVELOPER_EXTRAS
    return true;
#else
    return false;
#endif
}

std::optional<Json> scripted_dialog_answer(std::string_view, Json const&)
{
    return std::nullopt;
}

bool leave_script_dialogs_to_webkit()
{
    return false;
}

std::optional<std::string> first_paint_probe()
{
    return std::nullopt;
}

bool intercept_open_url(std::string_view)
{
    return false;
}

}
