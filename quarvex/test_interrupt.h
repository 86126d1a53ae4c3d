#pragma once

// Interrupts this process as the system does, for the tests of what an
// interrupt ends.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <vector>

namespace test_interrupt {

// The interrupts a console or a session sends, the usual one first.
#ifdef _WIN32
inline const std::vector<int> kInterrupts = {CTRL_C_EVENT, CTRL_BREAK_EVENT};
#else
inline const std::vector<int> kInterrupts = {SIGINT, SIGTERM, SIGHUP};
#endif

// Sends this process the interrupt: the signal (POSIX), or the console's
// control routine run on a thread of its own, which calls the handlers
// (Windows: a test runner, wine's included, has no console in which Ctrl+C
// could be pressed).
inline void interruptThisProcess(int interrupt = kInterrupts.front()) {
#ifdef _WIN32
  FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  if (routine == nullptr) routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  ASSERT_NE(routine, nullptr);
  const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine));
  const HANDLE thread =
      CreateThread(nullptr, 0, start, reinterpret_cast<void*>(static_cast<ULONG_PTR>(interrupt)), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  ASSERT_EQ(::kill(::getpid(), interrupt), 0);
#endif
}

}  // namespace test_interrupt
