#pragma once

// The fixed description of the desktop application: identity, the main window, the content security
// policies, the capability of the page, the companion executables and the updater settings.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace platform::config {

inline constexpr std::string_view kProductName = "Brisal";
inline constexpr std::string_view kVersion = "0.1.24";
inline constexpr std::string_view kIdentifier = "com.dravane.brisal.desktop";
inline constexpr std::string_view kPackageName = "brisal-desktop";
inline constexpr std::string_view kAuthors = "Dravane";
inline constexpr std::string_view kDescription = "Brisal Desktop";

// The page's origin and the development server's.
inline constexpr std::string_view kPageScheme = "brisal";
inline constexpr std::string_view kPageOrigin = "brisal://localhost";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

struct WindowSettings {
    std::string_view label = "main";
    std::string_view content = "index.html";
    std::string_view title = "Brisal";
    int width = 1180;
    int height = 790;
    int min_width = 760;
    int min_height = 560;
    bool native_file_drop = false;
    bool zoom_hotkeys = false;
    bool resizable = true;
    bool decorated = true;
};
inline constexpr WindowSettings kMainWindow{};

// Companion executables shipped beside the application executable, in declared order.
inline constexpr std::array<std::string_view, 3> kCompanions = {"brisal-runtime", "brisal-agent",
                                                                "brisal-sdk-bridge"};

struct UpdaterSettings {
    bool insecure_transport = false; // only HTTPS endpoints
    std::string_view endpoint;       // "{{target}}" is replaced by the platform name
    std::string_view public_key;     // Base64 of a minisign public-key file
};
UpdaterSettings updater_settings();

// The capability of the main window: exactly these commands, nothing else.
inline constexpr std::string_view kCapabilityIdentifier = "default";

// The policy served with the page shell. `script_hashes` are "'sha256-…'" source expressions appended to
// script-src; `development` adds the development server's origins to connect-src.
std::string content_security_policy(std::span<const std::string_view> script_hashes, bool development);

} // namespace platform::config
