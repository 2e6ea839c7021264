/*
 * Receives each page message as JSON, refuses it unless its token matches this bridge's secret,
 * then sends it down one of two paths. The bridge's own commands (the command table, the model and
 * address-list commands, and the settings commands once a handler is set) go to run_command or the
 * settings handler. Other names must be shell operations that pass is_allowed, and go to
 * run_operation. Each call is judged by the page kind of the web view's address. The shell must be
 * attached first, since the later steps dereference shell_.
 */
#include "app/bridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <utility>

#include "app/commands.h"
#include "app/identity.h"
#include "app/permissions.h"
#include "app/user_settings.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/translation.h"
#include "vantoric/web/assets.h"

namespace vl::app {

using nlohmann::json;

namespace {

// Compares in time that depends on the length only, so that a page cannot find the token
// a character at a time.
bool same_secret(std::string_view a, std::string_view b) {
    // A length mismatch returns at once, so timing shows only the length; otherwise every byte
    // pair is XORed into diff, e.g. "ab" against "ac" leaves 'b'^'c' = 1 and gives false.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::string string_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A command's outcome as the page call's.
shell::CallResult call_result(privacy::CommandResult result) {
    return {std::move(result.value), std::move(result.error)};
}

// Only four operation names are matched; any other name that run_operation passes here gets the
// inner size as an object with height and width.
json window_answer(std::string_view operation, const shell::WindowState& state) {
    if (operation == op::kWindowTitle) {
        return state.title;
    }
    if (operation == op::kWindowIsVisible) {
        return state.visible;
    }
    if (operation == op::kWindowIsFocused) {
        return state.focused;
    }
    if (operation == op::kWindowIsMaximized) {
        return state.maximized;
    }
    return json{{"height", state.inner_size.height}, {"width", state.inner_size.width}};
}

}  // namespace

Bridge::Bridge(BridgeSettings settings, std::shared_ptr<privacy::ProxyState> state,
               std::string token)
    : settings_(std::move(settings)), state_(std::move(state)), token_(std::move(token)) {}

// Four 32-bit words from std::random_device, each written low nibble first as eight hex digits,
// e.g. 0x12345678 becomes "87654321", for 32 digits in all.
std::string Bridge::make_token() {
    std::random_device source;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = source();
        for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) {
            token.push_back(kDigits[bits & 0xf]);
        }
    }
    return token;
}

std::string Bridge::shell_script(std::string_view channel) const {
    return web::shell_script(channel, token_);
}

void Bridge::receive(const shell::PageMessage& message, shell::Reply reply) {
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so
    // it is refused by the same test as a wrong token.
    const json call = json::parse(message.json, nullptr, false);
    if (!call.is_object() || !same_secret(string_member(call, "token"), token_)) {
        reply.reject("refused: the call did not come from the page's own bridge");
        return;
    }
    const auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        reply.reject("invalid call: the command name must be a string");
        return;
    }
    const std::string name = cmd->get<std::string>();
    // value() supplies an empty object when `args` is absent, and an explicit null is replaced
    // below, so commands never see null arguments.
    json args = call.value("args", json::object());
    if (args.is_null()) {
        args = json::object();
    }

    // Without a settings handler these names are not own; they reach is_shell_operation and are
    // refused as unknown unless it knows them.
    const bool settings_command =
        settings_commands_ &&
        (name == kGetSettings || name == kSaveSettings || name == kOpenSettings);
    const bool own = find_command(name) != nullptr || name == kModelExists ||
                     name == kDownloadModel || name == kGetExceptions || name == kAddException ||
                     name == kRemoveException || settings_command;
    if (!own && !is_shell_operation(name)) {
        reply.reject("unknown command " + name);
        return;
    }
    // The page is judged by the web view's address; the address the shell script saw when the
    // document was created must agree, so that a call sent just before a navigation is not
    // judged by the next page.
    PageKind page = classify_page(message.view_url, settings_.ai_origin, settings_.asset_origin);
    // If the view is at the AI origin but the script reported the asset origin, the kinds differ
    // and the call counts as Other, which own commands refuse below.
    if (classify_page(string_member(call, "page"), settings_.ai_origin, settings_.asset_origin) !=
        page) {
        page = PageKind::Other;
    }
    if (own) {
        // The program's own commands serve its own pages and the AI web application's: a page
        // that the window reached by a link or a redirect gets no session map and no download.
        if (page == PageKind::Other) {
            reply.reject(name + " not allowed on this page");
            return;
        }
        // What the program runs with is changed by its own pages alone.
        if (settings_command) {
            // Other pages were refused above, so the AI application's pages reach here only for
            // kOpenSettings; reading and saving need a Local page.
            if (page != PageKind::Local && name != kOpenSettings) {
                reply.reject(name + " not allowed on this page");
                return;
            }
            settings_commands_(name, args, std::move(reply));
            return;
        }
        run_command(name, args, std::move(reply));
        return;
    }
    if (!is_allowed(name, message.window_label, page)) {
        reply.reject(name + " not allowed on this page");
        return;
    }
    run_operation(name, args, message.window_label, std::move(reply));
}

void Bridge::run_command(std::string_view name, const json& args, shell::Reply reply) {
    // Special names come before the table: the model check answers with the exists flag, and the
    // download always reports progress to the main window, whichever window asked.
    if (name == kModelExists) {
        reply.resolve(model::check_model(settings_.model).exists);
        return;
    }
    if (name == kDownloadModel) {
        download_model(std::string(kMainWindowLabel), std::move(reply));
        return;
    }
    if (name == kGetExceptions || name == kAddException || name == kRemoveException) {
        change_exceptions(name, args, std::move(reply));
        return;
    }
    // The shell pointer is captured instead of `this`, and post() carries the window call to the
    // main loop, because show_main may run on a worker thread.
    shell::Shell* shell = shell_;
    auto show_main = [shell] { shell->post([shell] { shell->show_window(kMainWindowLabel); }); };
    // find_command is not null here: receive sends only own names, and the special ones returned
    // above.
    if (find_command(name)->kind == CommandKind::Sync) {
        CommandContext context{*state_, show_main};
        reply.finish(call_result(dispatch_command(name, args, context)));
        return;
    }
    // Asynchronous commands run on a worker; the answer is carried back to the main loop.
    const bool started = spawn_detached([state = state_, show_main, name = std::string(name), args,
                                         reply = std::move(reply)]() mutable {
        CommandContext context{*state, show_main};
        reply.finish(call_result(dispatch_command(name, args, context)));
    });
    expect(started, "unable to start a worker thread for a command");
}

void Bridge::run_operation(std::string_view name, const json& args, const std::string& window_label,
                           shell::Reply reply) {
    // Identity queries answer with constants. The opener needs a string `url` that opener_accepts
    // passes, and the shell answers through the moved reply. Any remaining operation is answered
    // from the calling window's state, or refused once the shell no longer has that window.
    if (name == op::kAppName) {
        reply.resolve(kProductName);
    } else if (name == op::kAppVersion) {
        reply.resolve(kVersion);
    } else if (name == op::kAppIdentifier) {
        reply.resolve(kIdentifier);
    } else if (name == op::kWindowToggleMaximize) {
        shell_->toggle_maximize(window_label);
        reply.resolve(nullptr);
    } else if (name == op::kOpenerOpen) {
        const auto url = args.is_object() ? args.find("url") : args.end();
        if (!args.is_object() || url == args.end() || !url->is_string()) {
            reply.reject("invalid arguments for command " + std::string(name) +
                         ": key `url` must be a string");
        } else if (!opener_accepts(url->get<std::string>())) {
            reply.reject(std::string(name) +
                         ": this address is not allowed: " + url->get<std::string>());
        } else {
            shell_->open_external(url->get<std::string>(), std::move(reply));
        }
    } else if (const auto state = shell_->window_state(window_label)) {
        reply.resolve(window_answer(name, *state));
    } else {
        reply.reject(std::string(name) + ": the window is gone");
    }
}

// Works on a copy so the stored list changes only after the file is written. Adding an address
// already listed, or removing one that is absent, leaves the copy equal and answers without
// touching the file.
void Bridge::change_exceptions(std::string_view name, const json& args, shell::Reply reply) {
    auto& list = settings_.clear_addresses;
    if (name == kGetExceptions) {
        reply.resolve(list);
        return;
    }
    const auto given = args.is_object() ? args.find("address") : args.end();
    if (!args.is_object() || given == args.end() || !given->is_string()) {
        reply.reject("invalid arguments for command " + std::string(name) +
                     ": key `address` must be a string");
        return;
    }
    std::string error;
    const auto address = check_clear_address(given->get<std::string>(), error);
    if (!address) {
        reply.reject(std::string(name) + ": " + error);
        return;
    }
    std::vector<std::string> changed = list;
    const auto found = std::find(changed.begin(), changed.end(), *address);
    if (name == kAddException && found == changed.end()) {
        // The limit applies only to a new address: with kMaxClearAddresses listed, adding another
        // is refused, while adding a listed one still succeeds as no change.
        if (changed.size() >= kMaxClearAddresses) {
            reply.reject(std::string(name) + ": " +
                         fill(tr("at most {count} addresses get the text in clear"),
                              {{"count", std::to_string(kMaxClearAddresses)}}));
            return;
        }
        changed.push_back(*address);
    } else if (name == kRemoveException && found != changed.end()) {
        changed.erase(found);
    }
    if (changed == list) {
        reply.resolve(list);
        return;
    }
    if (!settings_.settings_file) {
        reply.reject(std::string(name) + ": " +
                     std::string(tr("the folder of the user's settings cannot be found")));
        return;
    }
    const auto failure = update_user_settings(
        *settings_.settings_file, [this, &changed](nlohmann::ordered_json& file) {
            set_clear_addresses(file, settings_.ai_origin, changed);
        });
    if (failure) {
        append_log("addresses in clear not saved: " + *failure);
        reply.reject(std::string(name) + ": " + *failure);
        return;
    }
    // Replaced only after update_user_settings reported no failure, so a failed save leaves the
    // in-memory list as it was.
    list = std::move(changed);
    reply.resolve(list);
}

// Progress reaches the page as a script posted to the main loop that calls the progress function
// only if the page defines it. The reply sits in a shared_ptr because the event callback holds
// copies of it.
void Bridge::download_model(const std::string& window_label, shell::Reply reply) {
    // The overlay learns the progress through its page function and the outcome through the
    // call's promise.
    shell::Shell* shell = shell_;
    auto call_progress = [shell, window_label](std::uint64_t pct, std::string_view status) {
        std::string script = "(function(){var f=window." + std::string(kProgressFunction) +
                             ";if(typeof f==='function'){f(" + std::to_string(pct) + ",'" +
                             std::string(status) + "');}})();";
        shell->post([shell, window_label, script = std::move(script)]() mutable {
            shell->run_script(window_label, std::move(script));
        });
    };
    auto pending = std::make_shared<shell::Reply>(std::move(reply));
    // Starts at -1 so the first progress event always reaches the page; exchange silences repeats,
    // e.g. events 5, 5, 6 call the page for 5 and 6 only.
    auto last_pct = std::make_shared<std::atomic<std::int64_t>>(-1);
    model::download_model(settings_.model, [call_progress, pending,
                                            last_pct](const model::DownloadEvent& event) {
        switch (event.kind) {
            case model::DownloadEvent::Kind::Progress:
                if (last_pct->exchange(static_cast<std::int64_t>(event.pct)) !=
                    static_cast<std::int64_t>(event.pct)) {
                    call_progress(event.pct, "progress");
                }
                break;
            case model::DownloadEvent::Kind::Done:
                call_progress(100, "done");
                pending->resolve(nullptr);
                break;
            case model::DownloadEvent::Kind::Failed:
                // An empty error text is replaced so the rejection always says something.
                pending->reject(event.error.empty() ? "the model download failed" : event.error);
                break;
        }
    });
}

}  // namespace vl::app
