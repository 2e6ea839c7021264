#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/origin.h"
#include "shell/shell.h"

namespace vl::app {

// The pages' requests for devices and features (microphone, notifications, clipboard, ...).
// The AI web application's pages get what the user allows: each kind is asked once, one
// question at a time, and the answer holds until the program ends. Every other page, the
// program's own included, is denied without a question.
class PermissionGate {
  public:
    using Done = std::function<void(std::optional<bool> accepted)>;
    // Puts a question to the user; `done` gets the answer (nothing: closed without one).
    using Ask = std::function<void(shell::Question question, Done done)>;

    PermissionGate(Origin ai_origin, Origin asset_origin, Ask ask);
    PermissionGate(const PermissionGate&) = delete;
    PermissionGate& operator=(const PermissionGate&) = delete;

    // Answers a request of the page at `page_url`, now or once the user has chosen. The gate
    // must outlive the questions it has put.
    void request(std::string_view page_url, shell::PermissionKind kind,
                 std::function<void(bool)> answer);

    // The AI web application became another: its pages are judged by the new origin, and
    // what the user answered for the old one no longer holds.
    void set_ai_origin(Origin ai_origin);

  private:
    struct Pending {
        shell::PermissionKind kind;
        std::vector<std::function<void(bool)>> answers;
    };

    std::optional<bool> remembered(shell::PermissionKind kind) const;
    void remember(shell::PermissionKind kind, bool allowed);
    void ask_next();
    void settle_front(bool allowed);
    shell::Question question_for(shell::PermissionKind kind) const;

    Origin ai_origin_;
    Origin asset_origin_;
    Ask ask_;
    unsigned allowed_ = 0;  // capabilities the user allowed
    unsigned denied_ = 0;   // capabilities the user denied
    std::deque<Pending> queue_;
    bool asking_ = false;
};

// A short lower-case name of the kind, for the diagnostic log ("microphone").
std::string_view permission_name(shell::PermissionKind kind);

}  // namespace vl::app
