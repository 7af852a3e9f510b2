#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>

// Console output as usual, plus the real time per iteration of every run, so that a program
// can print the ratio of a benchmark to its reference from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints "label: time ratio" for benchmark over reference, with the target.
    void PrintRatio(const std::string& label, const std::string& benchmark,
                    const std::string& reference, double target) const;

    void PrintTime(const std::string& label, const std::string& benchmark) const;

private:
    std::map<std::string, double> m_seconds;
};
