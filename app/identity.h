#pragma once

#include <string_view>

#include "base/translation.h"
#include "vantoric/build_config.h"

// The program's fixed identity and the constants of its main window and tray.
namespace vl::app {

inline constexpr std::string_view kProductName = "Vantoric Lab";
inline constexpr std::string_view kVersion = vl::build::kVersion;
inline constexpr std::string_view kIdentifier = "com.vantoric.lab";
inline constexpr std::string_view kPackageName = "vantoric-lab";
inline constexpr std::string_view kPackageDescription = "Vantoric Lab Desktop";
inline constexpr std::string_view kPackageAuthors = "Vantoric Lab";

// The one window of the program.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Vantoric Lab";
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 820;
inline constexpr int kMainWindowMinWidth = 900;
inline constexpr int kMainWindowMinHeight = 600;
inline constexpr std::string_view kUserAgent = "Vantoric-Lab/1.0 Mozilla/5.0";

// The tray icon and its menu (the labels as written; shown through tr()).
inline constexpr std::string_view kTrayTooltip = "Vantoric Lab";
inline constexpr std::string_view kMenuShow = "show";
inline constexpr std::string_view kMenuShowLabel = tr_noop("Open");
inline constexpr std::string_view kMenuClear = "clear";
inline constexpr std::string_view kMenuClearLabel = tr_noop("Clear browsing data");
inline constexpr std::string_view kMenuForget = "forget";
inline constexpr std::string_view kMenuForgetLabel = tr_noop("Forget protected values");
inline constexpr std::string_view kMenuSettings = "settings";
inline constexpr std::string_view kMenuSettingsLabel = tr_noop("Settings…");
inline constexpr std::string_view kMenuQuit = "quit";
inline constexpr std::string_view kMenuQuitLabel = tr_noop("Quit");

// The scheme of the program's own pages (the asset origin is "vantoric://localhost").
inline constexpr std::string_view kAssetScheme = "vantoric";
inline constexpr std::string_view kAssetHost = "localhost";

}  // namespace vl::app
