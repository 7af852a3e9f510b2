#include "engine/run_control.h"

CWorkerThread g_Worker = {0, {false}, UpdateWorker, 0};
std::atomic<EventHandle> g_hPauseEvent{0};
std::atomic<bool> g_bRunning{false};
RunHost* g_pRunHost = nullptr;

bool CWorkerThread::Start() {
    m_bAbort = false;
    m_hThread = StartThread(m_pfnThreadProc, this, &m_nThreadId);
    return m_hThread != 0;
}
