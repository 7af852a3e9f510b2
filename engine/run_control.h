#pragma once
#include <atomic>
#include <cstdint>

#include "platform/os_services.h"

class RunHost;

// The one worker thread of a program run.
struct CWorkerThread {
    ThreadHandle m_hThread;
    std::atomic<bool> m_bAbort;  // the stop request: set by the dialog, read by the worker
    uint32_t (*m_pfnThreadProc)(void*);
    uint32_t m_nThreadId;

    // Clears the stop request and starts m_pfnThreadProc on a new thread.
    bool Start();
};

extern CWorkerThread g_Worker;
// The manual-reset event "Cansel": reset while the dialog asks whether to cancel, so that the
// worker holds at its next entry head. 0 until the worker creates it.
extern std::atomic<EventHandle> g_hPauseEvent;
// True while the worker runs; written only by the worker.
extern std::atomic<bool> g_bRunning;
// The dialog side of the run, set before the worker is started and never changed after.
extern RunHost* g_pRunHost;

uint32_t UpdateWorker(void* param);
