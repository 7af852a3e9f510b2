#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run_host.h"

// A run host that records every call in order and answers message boxes from a queue (IDOK
// when the queue is empty). Safe to use from the worker thread while a test thread waits.
class ScriptedHost : public RunHost {
public:
    struct Message {
        bool ownedByDialog;
        std::string text;
        std::string caption;
        unsigned style;
    };

    explicit ScriptedHost(std::string folder) : m_folder(std::move(folder)) {}

    std::string GetInstallFolderText() override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    void SetProgressStep(int step) override;
    int ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                    unsigned style) override;
    void CloseDialog() override;

    void SetFolder(std::string folder) { m_folder = std::move(folder); }
    void Answer(int answer);
    // Called with each message before it is answered; may change the answer queue or files.
    void OnMessage(std::function<void(const Message&)> hook);
    // Makes ShowMessage block until Release; for holding the worker inside a prompt.
    void HoldMessages(bool hold);
    // From a hook: the message under way is answered even while messages are held.
    void LetThisOneThrough();

    std::vector<int> Positions();
    std::vector<Message> Messages();
    std::vector<std::string> Calls();  // "range 0 4000", "pos 0", "step 1", "box <caption>", "close"
    bool Closed();

    // Waits (up to a generous time-out) until pred holds on the recorded calls.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred);
    // Waits until the last recorded call is this one.
    bool WaitForLast(const std::string& call);

private:
    void Record(const std::string& call);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_folder;
    std::deque<int> m_answers;
    std::function<void(const Message&)> m_hook;
    bool m_hold = false;
    bool m_letThrough = false;
    std::vector<int> m_positions;
    std::vector<Message> m_messages;
    std::vector<std::string> m_calls;
};
