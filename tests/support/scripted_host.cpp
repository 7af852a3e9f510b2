#include "tests/support/scripted_host.h"

#include <chrono>

std::string ScriptedHost::GetInstallFolderText() {
    Record("folder");
    return m_folder;
}

void ScriptedHost::SetProgressRange(int low, int high) {
    Record("range " + std::to_string(low) + " " + std::to_string(high));
}

void ScriptedHost::SetProgressPos(int position) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_positions.push_back(position);
    }
    Record("pos " + std::to_string(position));
}

void ScriptedHost::SetProgressStep(int step) { Record("step " + std::to_string(step)); }

int ScriptedHost::ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                              unsigned style) {
    Message message{ownedByDialog, text, caption, style};
    std::function<void(const Message&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
        hook = m_hook;
    }
    Record(std::string("box ") + caption);
    if (hook) hook(message);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_hold || m_letThrough; });
    m_letThrough = false;
    if (m_answers.empty()) return IDOK;
    int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedHost::CloseDialog() { Record("close"); }

void ScriptedHost::LetThisOneThrough() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_letThrough = true;
}

void ScriptedHost::Answer(int answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
}

void ScriptedHost::OnMessage(std::function<void(const Message&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

void ScriptedHost::HoldMessages(bool hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
    m_changed.notify_all();
}

std::vector<int> ScriptedHost::Positions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_positions;
}

std::vector<ScriptedHost::Message> ScriptedHost::Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::string> ScriptedHost::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

bool ScriptedHost::Closed() {
    std::vector<std::string> calls = Calls();
    return !calls.empty() && calls.back() == "close";
}

bool ScriptedHost::WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return pred(m_calls); });
}

bool ScriptedHost::WaitForLast(const std::string& call) {
    return WaitFor([&](const std::vector<std::string>& calls) { return !calls.empty() && calls.back() == call; });
}

void ScriptedHost::Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_changed.notify_all();
}
