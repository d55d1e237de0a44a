// The operating-system and sound-card seam: a small exec layer (tasks, signals,
// libraries), the PowerUP call gate and allocator, and the card library
// "marimbo.library" with its outputs. A port to the original target replaces
// this folder alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- exec ---------------------------------------------------------------

struct Task;

constexpr uint32_t SIGBREAKF_CTRL_C = 1u << 12;

// The calling task (name must be null). Ctrl-C (SIGINT), SIGTERM and SIGHUP
// set its break signal, also while a call blocks (none is restarted); a
// console write into a closed pipe fails instead of ending the process.
// Starts a run: the log begins anew, and SONAPLAY_FAIL_ALLOC=N,
// SONAPLAY_FAIL_READ=N and SONAPLAY_NO_SIGNAL=1 in the environment set the
// failure injection below.
Task* FindTask(const char* name);
// Library base, or null when it cannot be opened. Only "marimbo.library" up to
// version 2 exists; SONAPLAY_CARD chooses where it plays: alsa[:DEVICE] (also
// when unset), wav:PATH, null, paced[:MS] or memory. When that output cannot be
// opened, one line on stderr says why.
void* OpenLibrary(const char* name, uint32_t version);
// Stops the card and joins its thread.
void CloseLibrary(void* base);
// Signal number 0..31, or -1 when none is free. -1 asks for any free signal,
// handed out from 31 down; 0..15 are exec's own. Clears the signal.
int32_t AllocSignal(int32_t signal_number);
void FreeSignal(int32_t signal_number);
// Sets the task's priority (kept in this layer only) and returns the old one.
int32_t SetTaskPri(Task* task, int32_t priority);
// Blocks until one of the signals in mask is set; returns and clears those set.
// Signals outside mask stay pending. An empty mask returns 0 at once.
uint32_t Wait(uint32_t mask);
// Sets signals of a task and wakes it if it waits for them.
void Signal(Task* task, uint32_t mask);
// Sets the calling task's signals of mask to new_signals; returns all its
// signals as they were. SetSignal(0, 0) looks without changing anything.
uint32_t SetSignal(uint32_t new_signals, uint32_t mask);
// After a run that SIGTERM or SIGHUP broke off, ends the process by that
// signal's default action (the console flushed first), so that whoever
// started it sees how it ended; returns at once after any other run.
void end_by_termination_signal();
// The 32-bit word that stands for a task in a card control record (the
// pointer itself on a 32-bit target), and back.
uint32_t task_word(Task* task);
Task* task_from_word(uint32_t word);

// ---- Input ----------------------------------------------------------------

// Opens the named file for reading without waiting: a FIFO's writer is
// awaited by read_or_break. Null when it cannot be opened; io_error_reason
// says why.
FILE* open_input(const char* name);
// Why the last open_input or read_or_break that failed did, as the system
// says it ("No such file or directory").
const char* io_error_reason();

constexpr int32_t read_failed = -1;
constexpr int32_t read_broken = -2;
// Reads up to n bytes of file, waiting for input and for the task's break
// signal at once (dos.library's Read in a shell that checks Ctrl-C). Returns
// the bytes read (at least one), 0 at the end of the file, read_failed, or
// read_broken when a break is pending; the break stays pending for Wait.
int32_t read_or_break(FILE* file, uint8_t* destination, uint32_t n);

// ---- Console --------------------------------------------------------------

// True when what is written to file is thrown away unseen (it is the null
// device), so that a display refreshed many times a second need not be written.
bool writes_are_discarded(FILE* file);

// ---- PowerUP --------------------------------------------------------------

constexpr uint32_t MEMF_PUBLIC = 0x1;
constexpr uint32_t MEMF_CLEAR = 0x10000;

void* PPCAllocVec(uint32_t size, uint32_t attributes);
void PPCFreeVec(void* memory);

// 68k register values for a library call; a[6] is set to the base by the gate.
struct CallRegs {
    uint32_t d[8] = {};
    void* a[8] = {};
};

// Calls the library's operation at the (negative) vector offset and returns d0.
uint32_t PPCCallOS(void* base, int32_t vector_offset, const CallRegs& regs);

// ---- marimbo.library --------------------------------------------------------

// Offsets into the library base and its control record.
constexpr int marimbo_record_offset = 0x38;  // base: pointer to the control record
constexpr int marimbo_task_offset = 0x54;    // record: task word to signal
constexpr int marimbo_mask_offset = 0x58;    // record: signal mask to send
constexpr int marimbo_busy_offset = 0x5C;    // record: buffers taken and not yet finished,
                                             // lowered before each buffer-done signal
constexpr int marimbo_fault_offset = 0x60;   // record: 0, or why the card stopped playing

// Why a card stopped playing: it takes no sound after that, but still signals
// each buffer it is given. The output has said why on stderr.
constexpr uint32_t card_fault_output = 1;  // a write failed or the device refused the format
constexpr uint32_t card_fault_format = 2;  // a WAV file cannot hold more: its 4 GiB, another frequency

// The card copies nothing: it reads the buffer until it signals it finished.
// It reads the low 16 bits of d1 and d2, and no further than the end of a
// PPCAllocVec block. Any length is taken; a trailing half frame is not played.
constexpr int32_t card_play_buffer = -60;  // a0 buffer, d0 bytes, d1 play mode, d2 Hz
constexpr int32_t card_vector_84 = -84;    // d0 = 0: stop playing
constexpr int32_t card_vector_36 = -36;    // stop; afterwards no buffer is read or signalled

// True, after one line on stderr that says why, when the card writes its
// sound into the file that input reads (a WAV file at the same device and
// inode): its first buffer would overwrite the input.
bool card_writes_input(FILE* input);

constexpr uint32_t play_mode_stereo = 0xD0;  // the card plays any mode other than mono as stereo
constexpr uint32_t play_mode_mono = 0xC0;

// ---- Test support -------------------------------------------------------------

// Every resource handed out and every card call, in order, as short lines:
// "FindTask", "OpenLibrary", "CloseLibrary", "PPCAllocVec 147456", "PPCFreeVec",
// "AllocSignal 31", "FreeSignal 31", "SetTaskPri 5", "card -60 147456 0xD0 44100",
// "card -84 0", "card -36", "Wait". The log of a run, from its FindTask; also
// written to the file SONAPLAY_PLATFORM_LOG names at CloseLibrary (and when
// OpenLibrary fails). Kept only while that variable is set or a test asked for
// it with platform_keep_log: a long run logs a line for every play buffer.
std::vector<std::string> platform_log();
void platform_keep_log(bool keep);
void platform_log_clear();
// Resources still held (libraries, memory blocks, signals); 0 after a clean run.
int platform_outstanding();
// Failure injection: the n-th following PPCAllocVec (1 = next) returns null;
// the n-th following read_or_break and every one after it fail as on a device
// with an input/output error (EIO); AllocSignal returns -1 while
// signals_exhausted is set. 0 / false turns each off.
void platform_fail_alloc(int nth);
void platform_fail_read(int nth);
void platform_exhaust_signals(bool signals_exhausted);
// The next open_input of name reads these bytes instead of a file (the
// fuzzer's inputs, with no file written and opened for each). The bytes stay
// the caller's and must outlive the input's reads. The stream has no
// descriptor: it never waits, and the card cannot write into it.
void platform_serve_input(const char* name, const uint8_t* bytes, size_t size);

// The "memory" card keeps every buffer it is given, for tests and fuzzing;
// cleared when it is opened.
struct CardBuffer {
    const void* address;
    uint32_t mode;
    uint32_t frequency;
    std::vector<uint8_t> bytes;  // as handed over: 16-bit big-endian PCM
};
std::vector<CardBuffer>& memory_card_buffers();
