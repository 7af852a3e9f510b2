/*
 * Throttles the progress output of long work and turns text into JSON string literals. Advance and
 * Set change the count under m_lock, then Show decides whether enough has changed, or enough time
 * has passed, to print. Finish, which the destructor also runs, closes the output once; later
 * counts print nothing.
 */
#include "tools/patchkit/console.h"

#include <cstdio>
#include <cstdlib>

#include "tools/patchkit/tool_fs.h"

namespace {

std::chrono::steady_clock::duration SecondsBetweenLines() {
    const char* given = std::getenv("PATCHKIT_PROGRESS_SECONDS");
    char* end = nullptr;
    double seconds = given && *given ? std::strtod(given, &end) : 5.0;
    // Trailing text such as "5s" is refused whole, and the negated comparison also catches NaN.
    // The upper bound keeps the cast to clock ticks in range. Zero passes: every count then prints
    // a line.
    if (given && *given && (*end != '\0' || !(seconds >= 0) || seconds > 1e6)) seconds = 5.0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// m_nextLine is computed from m_every, so m_every must stay declared before it in the class.
ConsoleProgress::ConsoleProgress(const std::string& label, uint64_t total, const std::string& unit)
    : m_label(label), m_total(total), m_unit(unit), m_bTerminal(ErrIsTerminal()), m_every(SecondsBetweenLines()),
      m_nextLine(std::chrono::steady_clock::now() + m_every) {}

ConsoleProgress::~ConsoleProgress() { Finish(); }

void ConsoleProgress::Advance(uint64_t amount) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_done += amount;
    Show();
}

void ConsoleProgress::Set(uint64_t done) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_done = done;
    Show();
}

std::string ConsoleProgress::Counted() const {
    uint64_t done = m_total && m_done > m_total ? m_total : m_done;
    if (m_total == 0) return std::to_string(done) + " " + m_unit;
    return std::to_string(done) + " of " + std::to_string(m_total) + " " + m_unit + " (" +
           std::to_string(done * 100 / m_total) + "%)";
}

// The caller holds m_lock; locking it again here would deadlock.
void ConsoleProgress::Show() {
    if (m_bFinished) return;
    if (!m_bTerminal) {
        auto now = std::chrono::steady_clock::now();
        if (now < m_nextLine) return;
        m_nextLine = now + m_every;
        m_bLineShown = true;
        PrintErr(m_label + ": " + Counted() + "\n");
        return;
    }
    if (m_total == 0) {
        // Redrawn once per MiB.
        int mebibytes = int(m_done >> 20);
        // Without a total, m_shownPercent holds mebibytes; its initial -1 lets even a count of 0
        // draw.
        if (mebibytes == m_shownPercent) return;
        m_shownPercent = mebibytes;
        PrintErr("\r" + m_label + " " + Counted());
        return;
    }
    uint64_t done = m_done > m_total ? m_total : m_done;
    // Rounds down: 1 of 3 gives 33, drawn as 13 marks and 27 dots.
    int percent = int(done * 100 / m_total);
    if (percent == m_shownPercent) return;
    m_shownPercent = percent;
    constexpr int kWidth = 40;
    std::string bar(size_t(percent * kWidth / 100), '#');
    bar.resize(kWidth, '.');
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3d%%", percent);
    PrintErr("\r" + m_label + " [" + bar + tail);
}

void ConsoleProgress::Finish() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_bFinished) return;
    m_bFinished = true;
    if (!m_bTerminal && m_bLineShown) PrintErr(m_label + ": " + Counted() + "\n");
    // Still -1 means no bar was drawn, so there is no line to end.
    if (m_bTerminal && m_shownPercent >= 0) PrintErr("\n");
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up pass through instead of comparing as negative and
    // being escaped.
    for (unsigned char c : ConsoleTextAsUtf8(text)) {
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json.push_back(char(c));
                }
        }
    }
    return json + "\"";
}
