#include "app/program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/bridge.h"
#include "app/identity.h"
#include "app/offline.h"
#include "app/permission_gate.h"
#include "app/permissions.h"
#include "app/recovery.h"
#include "app/settings_page.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/startup_trace.h"
#include "model/runtime.h"
#include "privacy/commands.h"
#include "privacy/outgoing.h"
#include "privacy/state.h"
#include "server/control_server.h"
#include "vantoric/app/icons.h"
#include "vantoric/build_config.h"
#include "vantoric/web/assets.h"

namespace vl::app {
namespace {

// Name of the pages' message channel to the shell.
constexpr std::string_view kMessageChannel = "vantoric";

// Tells the page of the main window (and, through it, its frames of the same origin) to
// forget the protected values it holds.
constexpr std::string_view kForgetScript =
    "(function(){var g=window.__zebGuard;if(g&&typeof g.forget==='function'){g.forget();}})();";

// The longest Quit waits for the control server's requests and the model download to end.
constexpr std::chrono::seconds kQuitWaitLimit{5};

// The tray icon as a file the desktop can read: beside the program in the build tree, or in
// the installed icon theme; else the theme name alone.
void choose_tray_icon(const std::filesystem::path& program_dir, shell::TrayOptions& tray) {
    const std::string file = std::string(kIdentifier) + ".png";
    for (const auto& candidate :
         {program_dir / "icons" / file,
          program_dir / ".." / "share" / "icons" / "hicolor" / "256x256" / "apps" / file}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            tray.icon_file = std::filesystem::weakly_canonical(candidate, error);
            if (!error) {
                return;
            }
        }
    }
    tray.icon_name = std::string(kIdentifier);
}

// What the program's pages can load from the asset origin.
std::optional<shell::Asset> find_asset(std::string_view path) {
    const auto asset = web::find_asset(path == "/" || path.empty() ? "/index.html" : path);
    if (!asset) {
        return std::nullopt;
    }
    return shell::Asset{asset->content, asset->mime_type};
}

// Closing the window hides it while the tray can bring it back. Without any desktop tray
// the program would be left running with no way to reach or quit it, so closing quits.
bool on_close_request(shell::Shell& shell, std::string_view label) {
    if (shell.tray_shown()) {
        shell.hide_window(label);
    } else {
        append_log("main window closed with no tray to reopen it: quitting");
        shell.exit(0);
    }
    return false;
}

// What each window did when its page ended, by label.
using Recoveries = std::map<std::string, PageRecovery, std::less<>>;

// A page whose process ended is loaded again; when that keeps happening, the window shows
// the built-in error page, whose Reload button tries once more.
void on_page_ended(shell::Shell& shell, std::string_view label, Recoveries& recoveries) {
    auto it = recoveries.find(label);
    if (it == recoveries.end()) {
        it = recoveries.emplace(std::string(label), PageRecovery()).first;
    }
    if (it->second.page_ended(std::chrono::steady_clock::now()) == PageRecovery::Action::Reload) {
        append_log("shell: reloading the page of window " + std::string(label));
        shell.reload(label);
    } else {
        append_log("shell: the page of window " + std::string(label) +
                   " ended again soon after its reload; showing the error page");
        shell.show_error_page(label, web::page_ended_page());
    }
}

// Ends what runs beside the main loop: the running download is cancelled, the control server
// stops accepting, drops the connections it is still reading and finishes the requests it
// runs. True when all of that ended within `limit`; else what still runs is left alone.
bool stop_background_work(std::unique_ptr<server::ControlServer>& control,
                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    model::cancel_downloads(std::chrono::milliseconds(0));
    if (control) {
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> stopped = finished->get_future();
        std::thread stopper([server = control.get(), finished] {
            run_thread_body([&] { server->stop(); });
            finished->set_value();
        });
        if (stopped.wait_until(deadline) != std::future_status::ready) {
            stopper.detach();
            (void)control.release();  // still in use by the stopper
            return false;
        }
        stopper.join();
        control.reset();
    }
    // A request may have started a download while the server was stopping.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return model::cancel_downloads(std::max(left, std::chrono::milliseconds(0)));
}

// A page of the AI web application that cannot be loaded gives way to the offline page,
// which tells why and offers to try again. Other pages keep the web view's own.
bool on_load_failed(shell::Shell& shell, const shell::LoadFailure& failure,
                    const Origin& ai_origin) {
    if (failure.window_label != kMainWindowLabel ||
        classify_page(failure.url, ai_origin, asset_origin()) != PageKind::Remote) {
        return false;
    }
    append_log("shell: the AI web application cannot be reached (" +
               std::string(load_error_code(failure.error)) + "); showing the offline page");
    shell.post([&shell, page = offline_page_url(asset_origin().str(), failure.url, failure.error)] {
        shell.load(kMainWindowLabel, page);
    });
    return true;
}

// When the network comes back, the offline page gives way to the page it was shown for.
void on_network_available(shell::Shell& shell) {
    const auto state = shell.window_state(kMainWindowLabel);
    if (!state) {
        return;
    }
    if (const auto address = offline_page_address(asset_origin().str(), state->url)) {
        append_log("shell: the network is back; loading the AI web application again");
        shell.load(kMainWindowLabel, *address);
    }
}

// Clear browsing data: asked first, since the AI web application's chats and the user's
// sign-in may be all that is kept there. The page then starts afresh.
void clear_browsing_data(shell::Shell& shell) {
    shell::Question question;
    question.text = tr("Clear browsing data?");
    question.detail =
        tr("The cookies, cache and local storage of the AI web application are deleted: you are "
           "signed out, and chats kept on this computer are lost. This cannot be undone.");
    question.accept_label = tr("Clear");
    question.reject_label = tr("Cancel");
    shell.ask(kMainWindowLabel, std::move(question), [&shell](std::optional<bool> accepted) {
        if (!accepted.value_or(false)) {
            return;
        }
        shell.clear_browsing_data([&shell](std::optional<std::string> error) {
            if (error) {
                append_log("clearing the browsing data failed: " + *error);
                return;
            }
            append_log("browsing data cleared");
            shell.reload(kMainWindowLabel);
        });
    });
}

// Forget protected values: the program forgets the values of every session (the tags already
// issued are not issued again), and the page forgets the ones it holds.
void forget_protected_values(shell::Shell& shell, privacy::ProxyState& state) {
    privacy::forget_values(state);
    shell.run_script(kMainWindowLabel, std::string(kForgetScript));
    append_log("protected values forgotten");
}

// Shows the settings page in the main window.
void open_settings_page(shell::Shell& shell) {
    shell.load(kMainWindowLabel, asset_origin().str() + std::string(kSettingsPagePath));
    shell.show_window(kMainWindowLabel);
}

void on_menu(shell::Shell& shell, privacy::ProxyState& state, std::string_view id) {
    if (id == kMenuQuit) {
        // The values live in memory only; they go before the process does.
        privacy::forget_values(state);
        shell.exit(0);
    } else if (id == kMenuShow) {
        shell.show_window(kMainWindowLabel);
    } else if (id == kMenuForget) {
        forget_protected_values(shell, state);
    } else if (id == kMenuClear) {
        clear_browsing_data(shell);
    } else if (id == kMenuSettings) {
        open_settings_page(shell);
    }
}

// The scripts of the main window's documents for the AI web application at `ai_origin`.
struct DocumentScripts {
    std::vector<std::string> at_start;   // the top frame's, at the start
    std::vector<std::string> in_frames;  // every frame's, at the start
    std::vector<std::string> at_end;     // the top frame's, once parsed
};

DocumentScripts document_scripts(const Bridge& bridge, const Origin& ai_origin,
                                 bool inject_overlay) {
    DocumentScripts scripts;
    scripts.at_start = {bridge.shell_script(kMessageChannel),
                        std::string(web::link_opener_script()),
                        std::string(web::page_bridge_script())};
    // The request guard runs in every frame, and acts only in documents of the AI origin (it
    // checks the origin and its frame itself).
    scripts.in_frames = {web::privacy_guard_script(ai_origin.str())};
    if (inject_overlay) {
        // Pages that load the overlay themselves keep theirs: it runs once in a document.
        scripts.at_end = {web::injected_overlay_script(ai_origin.str())};
    }
    return scripts;
}

// What the program runs with now: the AI web application and the user's choices for it,
// changed by the settings page while it runs (on the main loop).
struct Running {
    ChosenSettings chosen;
    Origin build_origin;
    bool first_run = false;
    std::optional<std::filesystem::path> settings_file;
};

// What follows the AI web application when the settings page changes it.
struct Followers {
    Bridge& bridge;
    PermissionGate& permissions;
    server::ControlServer* control;  // none when its port was taken
};

// The settings page's commands (the bridge lets only the program's own pages send
// get_settings and save_settings). A saved choice is applied at once: the AI web
// application's pages get the commands, the permissions, the control server, the request
// guard and the overlay, and the window goes there; no restart.
void run_settings_command(shell::Shell& shell, Running& running, const Followers& followers,
                          std::string_view name, const nlohmann::json& args, shell::Reply reply) {
    if (name == kOpenSettings) {
        reply.resolve(nullptr);
        shell.post([&shell] { open_settings_page(shell); });
        return;
    }
    if (name == kGetSettings) {
        reply.resolve(settings_view(running.chosen, running.build_origin, running.first_run,
                                    running.settings_file));
        return;
    }
    SavedSettings saved = save_settings(running.settings_file, args, running.chosen);
    if (!saved.error.empty()) {
        reply.resolve({{"error", saved.error}, {"field", saved.field}, {"saved", false}});
        return;
    }
    if (saved.own_rules_given) {
        privacy::own_rules().replace(saved.own_rules);
    }
    running.chosen = saved.chosen;
    running.first_run = false;
    const Origin& origin = running.chosen.ai_origin;
    std::vector<std::string> clear_addresses;
    if (saved.clear_addresses) {
        clear_addresses = std::move(*saved.clear_addresses);
    } else if (running.settings_file) {
        const ReadSettings now = read_user_settings(*running.settings_file);
        if (const auto found = now.settings.send_in_clear.find(origin.str());
            found != now.settings.send_in_clear.end()) {
            clear_addresses = found->second;
        }
    }
    followers.bridge.set_ai_origin(origin, std::move(clear_addresses));
    followers.permissions.set_ai_origin(origin);
    if (followers.control != nullptr) {
        followers.control->set_allowed_origins({origin, asset_origin()});
    }
    DocumentScripts scripts =
        document_scripts(followers.bridge, origin, running.chosen.inject_overlay);
    shell.set_document_scripts(kMainWindowLabel, std::move(scripts.at_start),
                               std::move(scripts.in_frames), std::move(scripts.at_end));
    append_log("settings saved; the AI web application is " + origin.str());
    reply.resolve({{"saved", true}});
    shell.post([&shell, url = start_url(origin)] { shell.load(kMainWindowLabel, url); });
}

// The setup step: the main window and the program's tray icon. Fatal on failure.
void setup(shell::Shell& shell, const Bridge& bridge, const Profile& profile,
           const std::shared_ptr<privacy::ProxyState>& proxy_state) {
    shell::WindowOptions window;
    window.label = std::string(kMainWindowLabel);
    window.url = profile.first_run ? asset_origin().str() + std::string(kSettingsPagePath) +
                                         std::string(kFirstRunQuery)
                                   : start_url(profile.ai_origin);
    window.title = std::string(kMainWindowTitle);
    window.inner_size = {kMainWindowWidth, kMainWindowHeight};
    window.min_inner_size = {kMainWindowMinWidth, kMainWindowMinHeight};
    window.user_agent = std::string(kUserAgent);
    DocumentScripts scripts = document_scripts(bridge, profile.ai_origin, profile.inject_overlay);
    startup_mark("page scripts made");
    window.document_start_scripts = std::move(scripts.at_start);
    window.frame_document_start_scripts = std::move(scripts.in_frames);
    window.document_end_scripts = std::move(scripts.at_end);
    window.allow_insecure_content = true;
    window.load_timeout = profile.load_timeout;
    window.icons = {icons::icon_16(), icons::icon_32(), icons::icon_128(), icons::icon_256()};
    if (auto error = shell.create_window(window)) {
        raise_fatal("setup step failed: cannot create the main window: " + *error);
    }
    startup_mark("main window made, its first page asked for");

    shell::TrayOptions tray;
    tray.id = std::string(kPackageName);
    tray.title = std::string(kTrayTooltip);
    choose_tray_icon(profile.model.program_dir, tray);
    tray.menu = {{std::string(kMenuShow), std::string(tr(kMenuShowLabel))},
                 {std::string(kMenuSettings), std::string(tr(kMenuSettingsLabel))},
                 {std::string(kMenuForget), std::string(tr(kMenuForgetLabel))},
                 {std::string(kMenuClear), std::string(tr(kMenuClearLabel))},
                 {std::string(kMenuQuit), std::string(tr(kMenuQuitLabel))}};
    tray.activate_item = std::string(kMenuShow);
    tray.on_menu = [&shell, proxy_state](std::string_view id) { on_menu(shell, *proxy_state, id); };
    if (auto error = shell.create_tray(tray)) {
        raise_fatal("setup step failed: cannot create the tray icon: " + *error);
    }
    startup_mark("tray icon made");

    if (profile.on_ready) {
        profile.on_ready(shell);
    }
}

}  // namespace

Profile release_profile() {
    Profile profile;
    profile.server = server::default_settings();
    profile.model = model::default_settings();
    std::string why;
    auto origin = Origin::parse_https(vl::build::kAiOrigin, why);
    if (!origin) {
        raise_fatal("the build's AI origin " + std::string(vl::build::kAiOrigin) +
                    " cannot be used: " + why);
    }
    set_ai_origin(profile, std::move(*origin));
    return profile;
}

const Origin& asset_origin() {
    static const Origin origin = Origin::of_url(vl::build::kAssetOrigin).value();
    return origin;
}

void set_ai_origin(Profile& profile, Origin origin) {
    profile.ai_origin = std::move(origin);
    profile.server.allowed_origins = {profile.ai_origin, asset_origin()};
}

void apply_user_settings(Profile& profile, const UserSettings& settings, const Options& options,
                         std::optional<std::filesystem::path> settings_file, bool file_exists) {
    profile.build_origin = profile.ai_origin;
    profile.settings_file = std::move(settings_file);
    profile.first_run = profile.settings_file && !file_exists && !options.ai_origin;
    profile.privacy_at_start = settings.privacy_at_start.value_or(false);
    if (options.ai_origin) {
        set_ai_origin(profile, *options.ai_origin);
    } else if (settings.ai_origin) {
        set_ai_origin(profile, *settings.ai_origin);
    }
    profile.inject_overlay =
        options.inject_overlay ||
        settings.inject_overlay.value_or(profile.ai_origin != profile.build_origin);
    const auto clear = settings.send_in_clear.find(profile.ai_origin.str());
    profile.clear_addresses =
        clear != settings.send_in_clear.end() ? clear->second : std::vector<std::string>();
}

std::string start_url(const Origin& ai_origin) {
    if (!ai_origin.is_https()) {
        raise_fatal("setup step failed: the AI origin is not https: " + ai_origin.str());
    }
    return ai_origin.str() + "/";
}

int run_program(Profile profile) {
    // What threads may reach until the very end (a request or a download that Quit could not
    // wait for): the shell and the bridge are kept for the life of the process.
    struct Kept {
        std::unique_ptr<shell::Shell> shell;
        std::shared_ptr<Bridge> bridge;
    };
    static Kept* const kept = new Kept;

    auto proxy_state = std::make_shared<privacy::ProxyState>();
    kept->bridge =
        std::make_shared<Bridge>(BridgeSettings{profile.ai_origin, asset_origin(), profile.model,
                                                profile.settings_file, profile.clear_addresses},
                                 proxy_state, Bridge::make_token());
    // The pages' permission requests, with questions in the main window.
    auto permissions = std::make_shared<PermissionGate>(
        profile.ai_origin, asset_origin(), [](shell::Question question, PermissionGate::Done done) {
            kept->shell->ask(kMainWindowLabel, std::move(question), std::move(done));
        });

    shell::ShellOptions options;
    options.application_id = std::string(kPackageName);
    options.application_name = std::string(kProductName);
    options.instance_id = std::string(kIdentifier);
    options.on_activate = [](shell::Shell& shell) { shell.show_window(kMainWindowLabel); };
    options.data_directory_name = std::string(kPackageName);
    options.message_channel = std::string(kMessageChannel);
    options.on_message = [bridge = kept->bridge](shell::PageMessage message, shell::Reply reply) {
        bridge->receive(message, std::move(reply));
    };
    options.on_close_request = on_close_request;
    options.on_page_ended = [recoveries = std::make_shared<Recoveries>()](shell::Shell& shell,
                                                                          std::string_view label) {
        on_page_ended(shell, label, *recoveries);
    };
    options.on_permission_request = [permissions](shell::Shell&, shell::PermissionQuery query,
                                                  std::function<void(bool)> answer) {
        permissions->request(query.page_url, query.kind, std::move(answer));
    };
    auto running = std::make_shared<Running>(
        Running{{profile.ai_origin, profile.inject_overlay, profile.privacy_at_start},
                profile.build_origin,
                profile.first_run,
                profile.settings_file});
    options.on_load_failed = [running](shell::Shell& shell, const shell::LoadFailure& failure) {
        return on_load_failed(shell, failure, running->chosen.ai_origin);
    };
    options.on_network_available = on_network_available;
    // A navigation the page's scripts made with a value the user entered (location, a link,
    // a form the guard did not see) is stopped while privacy mode is on.
    options.allow_navigation = [state = proxy_state, running](std::string_view,
                                                              std::string_view url) {
        const std::string session = "zeb_" + running->chosen.ai_origin.str();
        if (privacy::address_carries_value(*state, session, url)) {
            append_log("navigation stopped: its address carried a protected value");
            return false;
        }
        return true;
    };
    options.asset_scheme = std::string(kAssetScheme);
    options.asset_host = std::string(kAssetHost);
    options.assets = find_asset;
    options.trusted_certificates = profile.trusted_certificates;
    options.web_content = profile.web_content;

    std::string error;
    kept->shell = shell::create_shell(std::move(options), error);
    if (!kept->shell) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPackageName).c_str(), error.c_str());
        show_fatal_error(kProductName, std::string(kProductName) + " cannot start: " + error);
        raise_fatal("web-view shell: " + error);
    }
    shell::Shell& shell = *kept->shell;
    kept->bridge->attach(shell);
    startup_mark("shell made");

    // One instance per user session: a second start shows the first one's window and ends,
    // before it listens or opens a window of its own.
    if (!shell.claim_single_instance()) {
        append_log("another instance of the program runs: asked it to show its window");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    startup_mark("single instance claimed");

    // The control server listens before the main loop runs (when the port is taken, the
    // program runs without it); Quit stops it.
    auto app_state = std::make_shared<privacy::AppState>();
    std::unique_ptr<server::ControlServer> control =
        server::start_control_server(app_state, profile.server);
    startup_mark("control server started");
    kept->bridge->set_settings_commands(
        [&shell, running, followers = Followers{*kept->bridge, *permissions, control.get()}](
            std::string_view name, const nlohmann::json& args, shell::Reply reply) {
            run_settings_command(shell, *running, followers, name, args, std::move(reply));
        });
    if (profile.privacy_at_start) {
        privacy::set_privacy_mode(*proxy_state, true);
    }

    int status = kFatalExitStatus;
    try {
        status = shell.run([&] { setup(shell, *kept->bridge, profile, proxy_state); });
    } catch (const std::exception& fatal) {
        stop_background_work(control, kQuitWaitLimit);  // then the fatal error is reported
        show_fatal_error(kProductName, std::string(kProductName) + " stopped after an error: " +
                                           fatal.what() + "\n\nThe report is in " +
                                           (platform::temp_directory() / kCrashLogName).string());
        throw;
    } catch (...) {
        stop_background_work(control, kQuitWaitLimit);
        throw;
    }
    // Quit: the requests being run and the download end first (what does not end in time is
    // not waited for). Then the process ends at once: the destructors of the globals and the
    // libraries' exit handlers would only race with threads that are still winding down.
    if (!stop_background_work(control, kQuitWaitLimit)) {
        append_log("quit: requests or the model download still running after " +
                   std::to_string(kQuitWaitLimit.count()) + " s; ending without waiting for them");
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace vl::app
