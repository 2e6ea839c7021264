#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/origin.h"
#include "model/runtime.h"
#include "privacy/state.h"
#include "shell/shell.h"

// The native end of the pages' command bridge: checks that a call comes from a page's top
// frame, then routes it to the command table or the overlay's model commands (for the
// program's own pages and the AI web application's only), or to a shell operation guarded by
// the permission grants.
namespace vl::app {

// Commands of the privacy overlay that the shell answers with the model runtime.
inline constexpr std::string_view kModelExists = "model_exists";
inline constexpr std::string_view kDownloadModel = "download_model";
// The overlay's progress function, called while a download runs.
inline constexpr std::string_view kProgressFunction = "__zebProgress";
// Commands of the request guard for the addresses that get the text in clear: the list, and
// one address added or removed ({"address": ...}); each answers with the list as it is then.
inline constexpr std::string_view kGetExceptions = "get_exceptions";
inline constexpr std::string_view kAddException = "add_exception";
inline constexpr std::string_view kRemoveException = "remove_exception";
// The settings page's commands, for the program's own pages alone: what the program runs
// with, and the user's choice to write and apply.
inline constexpr std::string_view kGetSettings = "get_settings";
inline constexpr std::string_view kSaveSettings = "save_settings";
// Shows the settings page in the main window; the AI web application's pages may ask too
// (the overlay's panel offers it).
inline constexpr std::string_view kOpenSettings = "open_settings";

struct BridgeSettings {
    Origin ai_origin;       // the AI web application's
    Origin asset_origin;    // the shell's own
    model::Settings model;  // where the overlay's model commands look and download
    // The settings file that keeps the addresses in clear (none: they cannot be changed),
    // and the AI web application's addresses in clear when the program started.
    std::optional<std::filesystem::path> settings_file;
    std::vector<std::string> clear_addresses;
};

class Bridge {
  public:
    // `token` is the per-process secret of the shell script (see make_token()).
    Bridge(BridgeSettings settings, std::shared_ptr<privacy::ProxyState> state, std::string token);

    // A fresh random token: 128 bits as 32 hexadecimal digits.
    static std::string make_token();

    // The shell must outlive every call; attach it before the first message arrives.
    void attach(shell::Shell& shell) { shell_ = &shell; }

    // Runs the settings commands (kGetSettings, kSaveSettings, kOpenSettings) on the main
    // loop; without it they are refused as unknown.
    using SettingsCommands =
        std::function<void(std::string_view name, const nlohmann::json& args, shell::Reply reply)>;
    void set_settings_commands(SettingsCommands run) { settings_commands_ = std::move(run); }

    // The AI web application became another: its pages get the commands from now on, and its
    // addresses in clear are these.
    void set_ai_origin(Origin ai_origin, std::vector<std::string> clear_addresses) {
        settings_.ai_origin = std::move(ai_origin);
        settings_.clear_addresses = std::move(clear_addresses);
    }

    // The page script that defines the shell's page globals (the internal bridge object and
    // the global API object) for `channel`, with this bridge's token.
    std::string shell_script(std::string_view channel) const;

    // Handles one message of a page; answers through `reply`, now or later.
    void receive(const shell::PageMessage& message, shell::Reply reply);

  private:
    void run_command(std::string_view name, const nlohmann::json& args, shell::Reply reply);
    void run_operation(std::string_view name, const nlohmann::json& args,
                       const std::string& window_label, shell::Reply reply);
    void download_model(const std::string& window_label, shell::Reply reply);
    void change_exceptions(std::string_view name, const nlohmann::json& args, shell::Reply reply);

    BridgeSettings settings_;
    std::shared_ptr<privacy::ProxyState> state_;
    std::string token_;
    shell::Shell* shell_ = nullptr;
    SettingsCommands settings_commands_;
};

}  // namespace vl::app
