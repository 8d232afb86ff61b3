#pragma once

#include <string_view>

namespace zorv::host {

// The application's identity and fixed settings, decided at build time.
inline constexpr std::string_view product_name = "ZORV Upload Portal";
inline constexpr std::string_view app_version = "0.1.0";
inline constexpr std::string_view app_identifier = "com.mirelta.zorvupload";
inline constexpr std::string_view window_title = "ZORV Upload Portal";
inline constexpr int window_width = 800;
inline constexpr int window_height = 600;

// The app's own origin: a scheme of its own, registered secure and
// CORS-enabled, so the page is a secure context with a stable origin for its
// local storage.
inline constexpr std::string_view app_scheme = "zorv";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "zorv://localhost";
inline constexpr std::string_view start_address = "zorv://localhost/";

}
