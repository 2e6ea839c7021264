// The privacy engine for the browser tests, in place of the desktop shell: the real privacy
// commands and restore, one JSON request per line on standard input, one answer per line on
// standard output:
//
//   {"id":1,"cmd":"anonymize_text","args":{"text":"...","sessionId":"s"}}
//   -> {"id":1,"value":{...}}  or  {"id":1,"error":"..."}
//
// Besides the privacy commands: "restore_map" ({"placeholders":{tag:value},"text"}) runs
// restore_with_session on a map made of the given tags, and "fail_scans" ({"enabled":bool})
// makes every pattern search give up, as the engine does on a runaway search.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "privacy/commands.h"
#include "privacy/regex.h"
#include "privacy/session.h"

namespace {

using nlohmann::json;
using vl::privacy::CommandResult;

std::string text_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        throw std::invalid_argument(std::string("argument `") + key + "` must be a string");
    }
    return it->get<std::string>();
}

CommandResult run(vl::privacy::ProxyState& state,
                  std::unique_ptr<vl::privacy::ScopedMatchLimitOverride>& failing,
                  const std::string& cmd, const json& args) {
    namespace privacy = vl::privacy;
    if (cmd == "set_privacy_mode") {
        const auto it = args.find("enabled");
        if (it == args.end() || !it->is_boolean()) {
            return CommandResult::fail("set_privacy_mode: argument `enabled` must be a boolean");
        }
        return CommandResult::ok(privacy::set_privacy_mode(state, it->get<bool>()));
    }
    if (cmd == "get_privacy_mode") {
        return CommandResult::ok(privacy::get_privacy_mode(state));
    }
    if (cmd == "anonymize_text") {
        return privacy::anonymize_text(state, text_arg(args, "text"), text_arg(args, "sessionId"));
    }
    if (cmd == "anonymize_texts") {
        std::vector<std::string> texts;
        for (const auto& text : args.at("texts")) {
            texts.push_back(text.get<std::string>());
        }
        return privacy::anonymize_texts(state, texts, text_arg(args, "sessionId"));
    }
    if (cmd == "restore_text") {
        return privacy::restore_text(state, text_arg(args, "text"), text_arg(args, "sessionId"));
    }
    if (cmd == "clear_session") {
        return CommandResult::ok(privacy::clear_session(state, text_arg(args, "sessionId")));
    }
    if (cmd == "restore_map") {
        // The map grown as a session grows it: its entries in the order of their numbers,
        // each of which must come out as the tag it is given.
        privacy::SessionMap map;
        for (const auto& entry : args.at("entries")) {
            const auto tag = entry.at(0).get<std::string>();
            const auto category = entry.at(1).get<std::string>();
            if (privacy::placeholder_for(map, category, entry.at(2).get<std::string>()) != tag) {
                return CommandResult::fail("restore_map: a session cannot hold " + tag);
            }
        }
        return CommandResult::ok(privacy::restore_with_session(map, text_arg(args, "text")));
    }
    if (cmd == "fail_scans") {
        failing.reset();
        if (args.value("enabled", false)) {
            failing = std::make_unique<privacy::ScopedMatchLimitOverride>(1);
        }
        return CommandResult::ok(nullptr);
    }
    return CommandResult::fail("unknown command " + cmd);
}

}  // namespace

int main() {
    vl::privacy::ProxyState state;
    std::unique_ptr<vl::privacy::ScopedMatchLimitOverride> failing;
    std::string line;
    while (std::getline(std::cin, line)) {
        const json request = json::parse(line, nullptr, false);
        json answer = {{"id", request.is_object() ? request.value("id", json()) : json()}};
        try {
            const CommandResult result = run(state, failing, request.at("cmd").get<std::string>(),
                                             request.value("args", json::object()));
            if (result.error) {
                answer["error"] = *result.error;
            } else {
                answer["value"] = result.value;
            }
        } catch (const std::exception& e) {
            answer["error"] = std::string("bad request: ") + e.what();
        }
        std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'
                  << std::flush;
    }
    return 0;
}
