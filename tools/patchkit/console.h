#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// Progress of long work on standard error, counted in bytes (or in another unit that the work
// names); standard output keeps only the
// command's result (its JSON too). On a terminal a bar, redrawn at most once per percent;
// otherwise (a log, CI) a line every few seconds, and a last one when the work ends if any
// line came before: PATCHKIT_PROGRESS_SECONDS sets the seconds between lines (5 unless set).
// Any thread may count.
class ConsoleProgress {
public:
    // total 0: the work's size is not known ahead (a listing): the bytes so far are shown.
    ConsoleProgress(const std::string& label, uint64_t total, const std::string& unit = "bytes");
    ~ConsoleProgress();
    void Advance(uint64_t amount);
    void Set(uint64_t done);
    void Finish();

private:
    void Show();
    std::string Counted() const;

    std::mutex m_lock;
    std::string m_label;
    uint64_t m_total;
    std::string m_unit;
    uint64_t m_done = 0;
    int m_shownPercent = -1;
    bool m_bTerminal;
    bool m_bFinished = false;
    bool m_bLineShown = false;
    std::chrono::steady_clock::duration m_every;
    std::chrono::steady_clock::time_point m_nextLine;
};

// A JSON string literal, in UTF-8, of a text that is already the console's text (see Shown).
std::string JsonString(const std::string& text);
