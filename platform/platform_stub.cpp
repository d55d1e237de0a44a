/*
 * Answers calls with failure or nothing and holds no tasks, signals or memory: the null library
 * base makes run() return 5 before it allocates play buffers.
 */
#include "platform/platform.h"
// placeholder until the real layer lands
Task* FindTask(const char*) { return nullptr; }
void* OpenLibrary(const char*, uint32_t) { return nullptr; }
void CloseLibrary(void*) {}
int32_t AllocSignal(int32_t) { return -1; }
void FreeSignal(int32_t) {}
int32_t SetTaskPri(Task*, int32_t) { return 0; }
// Returns 0 without blocking, so a loop waiting for a bit would spin.
uint32_t Wait(uint32_t) { return 0; }
void Signal(Task*, uint32_t) {}
uint32_t task_word(Task*) { return 0; }
Task* task_from_word(uint32_t) { return nullptr; }
void* PPCAllocVec(uint32_t, uint32_t) { return nullptr; }
void PPCFreeVec(void*) {}
uint32_t PPCCallOS(void*, int32_t, const CallRegs&) { return 0; }
std::vector<std::string> platform_log() { return {}; }
void platform_log_clear() {}
int platform_outstanding() { return 0; }
void platform_fail_alloc(int) {}
void platform_exhaust_signals(bool) {}
// Static, so the returned reference stays valid after the call.
std::vector<CardBuffer>& memory_card_buffers() { static std::vector<CardBuffer> b; return b; }
