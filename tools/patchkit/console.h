#pragma once
#include <cstdint>
#include <string>

// A progress bar on standard error for long work, drawn only when it is a terminal; without
// one the tool stays quiet. Redrawn at most once per percent.
class ConsoleProgress {
public:
    ConsoleProgress(const std::string& label, uint64_t total);
    ~ConsoleProgress();
    void Advance(uint64_t amount) { Set(m_done + amount); }
    void Set(uint64_t done);
    void Finish();

private:
    std::string m_label;
    uint64_t m_total;
    uint64_t m_done = 0;
    int m_shownPercent = -1;
    bool m_bShown;
};

// A JSON string literal, in UTF-8, of a text that is already the console's text (see Shown).
std::string JsonString(const std::string& text);
