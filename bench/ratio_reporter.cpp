/*
 * Stores the mean real seconds per iteration of the runs it is given, under the full benchmark
 * name, and lets the console output go on as usual; the Print methods look the names up once the
 * runs are over.
 */
#include "bench/ratio_reporter.h"

#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregates such as means are left out, and so is a run without iterations, which would
        // divide by zero.
        if (run.iterations > 0 && run.run_type == Run::RT_Iteration)
            m_seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatio(const std::string& label, const std::string& benchmark,
                               const std::string& reference, double target) const {
    auto b = m_seconds.find(benchmark);
    auto r = m_seconds.find(reference);
    // A name without a stored run, as after a benchmark filter, prints no line at all.
    if (b == m_seconds.end() || r == m_seconds.end() || r->second <= 0) return;
    double ratio = b->second / r->second;
    std::printf("%-40s %10.3f ms  reference %10.3f ms  ratio %.2f (target %.2f or less)%s\n",
                label.c_str(), b->second * 1e3, r->second * 1e3, ratio, target,
                ratio <= target ? "" : "  OVER TARGET");
}

void RatioReporter::PrintTime(const std::string& label, const std::string& benchmark) const {
    auto b = m_seconds.find(benchmark);
    if (b != m_seconds.end()) std::printf("%-40s %10.3f ms\n", label.c_str(), b->second * 1e3);
}
