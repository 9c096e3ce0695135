// The station's modal dialogs: message boxes of the component and the
// operator login. The component's call returns at once; the browser shows
// the dialogs as overlays until the operator acknowledges them. Besides them
// the station's own questions (one answer of several, such as writing over a
// plan changed in the controller) and notices, which are not modal: they stay
// while what they tell holds, beside the screen, with answers of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/services.h"

namespace corvel::host {

struct DialogAnswer {
    std::string answer;  // what POST /api/event names: "write", "cancel", "reload"
    std::string text;    // the button, in the panel's language
    bool operator==(const DialogAnswer&) const = default;
};

struct Dialog {
    int id = 0;
    std::string kind{};  // "message", "login", "question" or "notice"
    std::string text{};
    int count = 1;        // how often the same message was shown while it was open
    std::string error{};  // login: why the last attempt was refused
    int retryAfter = 0;   // login: seconds until a login is taken again
    std::string reason{};  // message: why a data-server call failed, the second line ("" for none)
    // Questions and notices: which one ("writeConflict", "planChanged"), the
    // lines under the text, the answers offered.
    std::string name{};
    std::vector<std::string> lines{};
    std::vector<DialogAnswer> answers{};
    int secondsLeft = 0;  // a question with a countdown: what is left of it (0: none)
    int64_t entry = 0;    // a notice about a trail entry (a draft): its id (0: none)
};

class Dialogs : public MessageBox {
public:
    // A text identical to an open message is counted on it instead of stacked:
    // a missing picture must not bury the operator under 28 boxes.
    void show(const std::string& text) override;
    // The same with the reason of a failed data-server call as its second line;
    // a repeated text keeps the first reason (the cause; the log has every one).
    void show(const std::string& text, const std::string& reason);
    // Opens the login dialog, or returns the one already open.
    int openLogin();
    // Sets the refusal reason on an open login dialog.
    void refuseLogin(const std::string& reason, int retryAfter = 0);
    void closeLogins();
    // Closes the dialog; false when no dialog has that id.
    bool close(int id);
    // Opens the question `name`, in place of an open one of that name; its id.
    int ask(const std::string& name, const std::string& text, std::vector<std::string> lines,
            std::vector<DialogAnswer> answers);
    // Opens the notice `name` or updates the open one (a change only when it reads
    // otherwise now); withdraw closes it.
    void notify(const std::string& name, const std::string& text, std::vector<std::string> lines,
                std::vector<DialogAnswer> answers, int64_t entry = 0);
    // Sets the countdown and text of the open question `name` (a change only when it reads
    // otherwise now); false when none is open.
    bool countDown(const std::string& name, const std::string& text, int secondsLeft);
    // Closes the open question `name`.
    void withdrawQuestion(const std::string& name);
    // The open dialog of that name (a question or notice), or nullptr.
    const Dialog* named(const std::string& name) const;
    void withdraw(const std::string& name);
    // The open dialog of that id, or nullptr.
    const Dialog* find(int id) const;

    const std::vector<Dialog>& open() const { return open_; }
    // True once after every change of the open dialogs.
    bool takeChanged();
    // As the browser is shown them: files named by their place in the project folder at projectRoot.
    nlohmann::json toJson(const std::filesystem::path& projectRoot) const;

private:
    std::vector<Dialog> open_;
    int nextId_ = 1;
    bool changed_ = false;
};

}  // namespace corvel::host
