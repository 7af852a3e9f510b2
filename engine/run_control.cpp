#include "engine/run_control.h"

CWorkerThread g_Worker = {0, {false}, UpdateWorker, 0};
std::atomic<EventHandle> g_hPauseEvent{0};
std::atomic<bool> g_bRunning{false};
RunHost* g_pRunHost = nullptr;

namespace {
std::atomic<bool> g_bHeld{false};
}

void HoldWorker() {
    g_bHeld = true;
    if (EventHandle event = g_hPauseEvent) ResetSignal(event);
}

void ReleaseWorker() {
    if (EventHandle event = g_hPauseEvent) SignalEvent(event);
    g_bHeld = false;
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
