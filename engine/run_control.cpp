#include "engine/run_control.h"

#include <mutex>

CWorkerThread g_Worker = {0, {false}, UpdateWorker, 0};
std::atomic<EventHandle> g_hPauseEvent{0};
std::atomic<bool> g_bRunning{false};
uint32_t g_nUpdatedCount = 0;
RunHost* g_pRunHost = nullptr;

namespace {
std::atomic<bool> g_bHeld{false};
// Orders the hold against the worker's first setting of the event: a question opened before
// the worker has begun (an Esc typed ahead) must still hold it.
std::mutex g_holdOrder;
}  // namespace

void HoldWorker() {
    std::lock_guard<std::mutex> lock(g_holdOrder);
    g_bHeld = true;
    if (EventHandle event = g_hPauseEvent) ResetSignal(event);
}

void ReleaseWorker() {
    std::lock_guard<std::mutex> lock(g_holdOrder);
    if (EventHandle event = g_hPauseEvent) SignalEvent(event);
    g_bHeld = false;
}

void OpenPauseEvent() {
    std::lock_guard<std::mutex> lock(g_holdOrder);
    if (!g_hPauseEvent) g_hPauseEvent = CreatePauseEvent();
    // The event has a name: creating it may open one that another process left set, so a
    // hold already on resets it here.
    EventHandle event = g_hPauseEvent;
    if (!event) return;
    if (g_bHeld) ResetSignal(event);
    else SignalEvent(event);
}

bool IsWorkerHeld() { return g_bHeld; }

void WaitWhileHeld() {
    EventHandle event = g_hPauseEvent;
    if (event && g_bHeld) WaitForSignal(event);
}

bool CWorkerThread::Start() {
    m_bAbort = false;
    m_hThread = StartThread(m_pfnThreadProc, this, &m_nThreadId);
    return m_hThread != 0;
}
