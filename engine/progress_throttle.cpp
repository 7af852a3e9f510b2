/*
 * Passes progress on to the wrapped host, dropping repeats and spacing out the rest, while
 * m_wanted keeps the latest position for Flush.
 */
#include "engine/progress_throttle.h"

namespace {
constexpr std::chrono::milliseconds kMinInterval(15);
}

void ProgressThrottle::Send(int position) {
    m_host.SetProgressPos(position);
    m_sent = position;
    m_sentAt = std::chrono::steady_clock::now();
}

void ProgressThrottle::SetProgressPos(int position) {
    m_wanted = position;
    if (position == m_sent) return;
    // m_sent is -1 until the first send, so the first position never waits; a later one 5 ms after
    // a send is held.
    if (m_sent >= 0 && std::chrono::steady_clock::now() - m_sentAt < kMinInterval) return;
    Send(position);
}

void ProgressThrottle::Flush() {
    if (m_wanted >= 0 && m_wanted != m_sent) Send(m_wanted);
}

int ProgressThrottle::ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                                  unsigned style) {
    Flush();
    return m_host.ShowMessage(ownedByDialog, text, caption, style);
}
