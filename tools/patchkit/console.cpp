#include "tools/patchkit/console.h"

#include <cstdio>

#include "tools/patchkit/tool_fs.h"

ConsoleProgress::ConsoleProgress(const std::string& label, uint64_t total)
    : m_label(label), m_total(total == 0 ? 1 : total), m_bShown(ErrIsTerminal()) {}

ConsoleProgress::~ConsoleProgress() { Finish(); }

void ConsoleProgress::Set(uint64_t done) {
    m_done = done > m_total ? m_total : done;
    if (!m_bShown) return;
    int percent = int(m_done * 100 / m_total);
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
    if (!m_bShown || m_shownPercent < 0) return;
    PrintErr("\n");
    m_shownPercent = -1;
    m_bShown = false;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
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
