#pragma once
// The one way a worker thread reaches the user. Called on the GUI thread the
// bridge acts directly; called from a worker it carries the call over to the
// GUI thread and, for a prompt, blocks the worker until the user answers.
#include <functional>
#include <string>

namespace velm {

enum class PromptKind {
    Message,        // ViewMsgBox: picture, text, OK
    Question,       // ViewQuestionMsg: Yes 1, No 2
    BadSector,      // SectorsBadStatusAction: a BadSectorDecision
    Replace,        // FileReplaceOptions: a ReplaceDecision
    CopyError,      // ErrorCopying: a CopyErrorDecision
    SystemMessage,  // system-modal message box (allocation failure and the like)
    ChooseProgram,  // the user picks the program that opens the file at detail (a path): 1 started, 0 none
};

// The answers of a Question.
inline constexpr int kQuestionYes = 1;
inline constexpr int kQuestionNo = 2;

struct Prompt {
    PromptKind kind = PromptKind::Message;
    std::u16string text;
    std::u16string caption;
    std::u16string detail;   // e.g. the file name a replace or copy-error prompt is about
    int picture = 0;         // which picture a message box shows
    int defaultAnswer = -1;  // what a bridge without a user answers; -1 = "closed without a button"
};

class UserBridge {
public:
    virtual ~UserBridge() = default;
    // Runs task on the GUI thread; from a worker it returns at once.
    virtual void Post(std::function<void()> task) = 0;
    // Shows the prompt and returns the answer; a worker waits for it.
    virtual int Ask(const Prompt& prompt) = 0;
};

// A message box with text and OK, shown through the bridge in force; a
// worker waits until it is answered.
void TellUser(const std::u16string& text);

// The bridge in force. Until the program installs its own, posts run inline
// and every prompt gets its defaultAnswer (a program without a user).
UserBridge& Bridge();
// Installs bridge (nullptr restores the default); returns the previous one.
UserBridge* SetUserBridge(UserBridge* bridge);

}  // namespace velm
