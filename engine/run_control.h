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
// The dialog holds the worker while it asks whether to cancel: HoldWorker resets the event,
// ReleaseWorker sets it again. The worker waits for the event at an entry head only while a
// hold is on: a wait on a signalled event costs a round trip to the system (under Wine, to its
// server) for each of up to 5,000 entries. Only this program resets the event: a second copy
// ends at once.
void HoldWorker();
void ReleaseWorker();
bool IsWorkerHeld();
// The worker's first step: creates the event if there is none yet and sets it, unless a hold
// is already on; then the worker holds at its first wait.
void OpenPauseEvent();
// Waits while the worker is held.
void WaitWhileHeld();
// Loose files and pack entries actually written during the run.
extern uint32_t g_nUpdatedCount;
// True while the worker runs; written only by the worker.
extern std::atomic<bool> g_bRunning;
// The dialog side of the run, set before the worker is started and never changed after.
extern RunHost* g_pRunHost;

uint32_t UpdateWorker(void* param);
