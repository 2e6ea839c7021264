/*
 * Decides the pages' permission requests. Each kind maps through kKinds to capability bits.
 * PermissionGate keeps two bitmasks (capabilities allowed and denied), a queue of pending kinds
 * with their waiting callbacks, and a flag while a question is open. request denies pages that are
 * not Remote and kinds without capabilities, answers from the bitmasks when it can, and otherwise
 * joins a pending entry of the same kind or queues a new one. ask_next asks about the front entry
 * through the Ask callback, and the reply records the answer, settles that entry and asks the
 * next.
 */
#include "app/permission_gate.h"

#include <utility>

#include "app/identity.h"
#include "app/permissions.h"
#include "base/log.h"
#include "base/translation.h"

namespace vl::app {
namespace {

// What a request lets the page use; a request for two (microphone and camera) asks for both.
enum Capability : unsigned {
    // One bit per capability, so a combined kind is the union of its parts: microphone and camera
    // together is 0b11.
    kMicrophone = 1u << 0,
    kCamera = 1u << 1,
    kScreen = 1u << 2,
    kNotifications = 1u << 3,
    kClipboard = 1u << 4,
    kLocation = 1u << 5,
    kPointerLock = 1u << 6,
};

struct KindInfo {
    shell::PermissionKind kind;
    unsigned capabilities;      // none: never asked
    std::string_view name;      // for the log
    std::string_view question;  // as written; {host} is the AI web application's
};

// DeviceInfo and Other have no capabilities and no question, so request never asks the user about
// them.
constexpr KindInfo kKinds[] = {
    {shell::PermissionKind::Microphone, kMicrophone, "microphone",
     tr_noop("{host} wants to use your microphone")},
    {shell::PermissionKind::Camera, kCamera, "camera", tr_noop("{host} wants to use your camera")},
    {shell::PermissionKind::MicrophoneAndCamera, kMicrophone | kCamera, "microphone and camera",
     tr_noop("{host} wants to use your microphone and camera")},
    {shell::PermissionKind::Screen, kScreen, "screen", tr_noop("{host} wants to see your screen")},
    {shell::PermissionKind::Notifications, kNotifications, "notifications",
     tr_noop("{host} wants to show notifications")},
    {shell::PermissionKind::Clipboard, kClipboard, "clipboard",
     tr_noop("{host} wants to read your clipboard")},
    {shell::PermissionKind::Location, kLocation, "location",
     tr_noop("{host} wants to know your location")},
    {shell::PermissionKind::PointerLock, kPointerLock, "pointer lock",
     tr_noop("{host} wants to hide and lock your mouse pointer")},
    {shell::PermissionKind::DeviceInfo, 0, "device names", ""},
    {shell::PermissionKind::Other, 0, "other", ""},
};

const KindInfo& info(shell::PermissionKind kind) {
    for (const KindInfo& entry : kKinds) {
        if (entry.kind == kind) {
            return entry;
        }
    }
    // An unlisted kind falls back to the last entry, Other, which has no capabilities and is
    // denied; that entry must stay last.
    return kKinds[std::size(kKinds) - 1];
}

void log_answer(shell::PermissionKind kind, bool allowed, std::string_view why) {
    // Example: "permission: camera denied (never granted)".
    append_log("permission: " + std::string(permission_name(kind)) +
               (allowed ? " allowed" : " denied") + " (" + std::string(why) + ")");
}

}  // namespace

std::string_view permission_name(shell::PermissionKind kind) {
    return info(kind).name;
}

PermissionGate::PermissionGate(Origin ai_origin, Origin asset_origin, Ask ask)
    : ai_origin_(std::move(ai_origin)),
      asset_origin_(std::move(asset_origin)),
      ask_(std::move(ask)) {}

void PermissionGate::request(std::string_view page_url, shell::PermissionKind kind,
                             std::function<void(bool)> answer) {
    // Checked first, so the program's own pages and other hosts are denied whatever was allowed
    // before.
    if (classify_page(page_url, ai_origin_, asset_origin_) != PageKind::Remote) {
        log_answer(kind, false, "not the AI web application's page");
        answer(false);
        return;
    }
    if (kind == shell::PermissionKind::DeviceInfo) {
        // The devices' names go with the use of a device, never asked on their own.
        answer((allowed_ & (kMicrophone | kCamera)) != 0);
        return;
    }
    if (info(kind).capabilities == 0) {
        log_answer(kind, false, "never granted");
        answer(false);
        return;
    }
    if (const auto known = remembered(kind)) {
        answer(*known);
        return;
    }
    // A second request of a kind already queued or being asked waits for that same answer, so no
    // second question is put.
    for (Pending& pending : queue_) {
        if (pending.kind == kind) {
            pending.answers.push_back(std::move(answer));
            return;
        }
    }
    queue_.push_back(Pending{kind, {}});
    queue_.back().answers.push_back(std::move(answer));
    // Returns at once when a question is already open; the new entry is asked once those before it
    // are settled.
    ask_next();
}

void PermissionGate::set_ai_origin(Origin ai_origin) {
    ai_origin_ = std::move(ai_origin);
    allowed_ = 0;
    denied_ = 0;
}

// Any denied bit decides for false; true needs every wanted bit allowed. Example: with the
// microphone allowed and the camera unknown, microphone and camera together gives nothing and is
// asked.
std::optional<bool> PermissionGate::remembered(shell::PermissionKind kind) const {
    const unsigned wanted = info(kind).capabilities;
    if ((denied_ & wanted) != 0) {
        return false;
    }
    if ((allowed_ & wanted) == wanted) {
        return true;
    }
    return std::nullopt;
}

// Allowing a combined kind allows each part, and denying it denies each part: after microphone and
// camera are denied, a request for the microphone alone is denied without a question.
void PermissionGate::remember(shell::PermissionKind kind, bool allowed) {
    const unsigned capabilities = info(kind).capabilities;
    if (allowed) {
        allowed_ |= capabilities;
        denied_ &= ~capabilities;
    } else {
        denied_ |= capabilities;
        allowed_ &= ~capabilities;
    }
}

void PermissionGate::ask_next() {
    // A question answered at once (inside ask_) runs this again from its answer; the loop
    // then finds the queue as that call left it.
    while (!asking_ && !queue_.empty()) {
        const shell::PermissionKind kind = queue_.front().kind;
        // An earlier answer may already cover the front entry: after microphone and camera are
        // allowed, a queued microphone request is settled without asking.
        if (const auto known = remembered(kind)) {
            settle_front(*known);
            continue;
        }
        // Set before calling ask_, so requests that arrive while the question is open only join
        // the queue.
        asking_ = true;
        ask_(question_for(kind), [this, kind](std::optional<bool> accepted) {
            asking_ = false;
            // An answer given by closing is not remembered: the waiting callbacks get false, and a
            // later request of that kind asks again.
            if (accepted) {
                remember(kind, *accepted);
            }
            log_answer(kind, accepted.value_or(false),
                       accepted ? "the user's answer" : "closed without an answer");
            // The front is the entry just asked, since only the front is ever asked and new
            // entries go to the back.
            settle_front(accepted.value_or(false));
            ask_next();
        });
    }
}

void PermissionGate::settle_front(bool allowed) {
    if (queue_.empty()) {
        return;
    }
    // Taken out of the queue before the callbacks run, so a callback that requests again sees the
    // queue without this entry.
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    for (auto& answer : pending.answers) {
        answer(allowed);
    }
}

shell::Question PermissionGate::question_for(shell::PermissionKind kind) const {
    shell::Question question;
    // The host is the AI origin's authority, with its port when it has one.
    question.text = fill(tr(info(kind).question), {{"host", ai_origin_.authority()}});
    question.detail =
        fill(tr("Your answer holds until you quit {program}."), {{"program", kProductName}});
    question.accept_label = tr("Allow");
    question.reject_label = tr("Deny");
    return question;
}

}  // namespace vl::app
