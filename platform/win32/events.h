// Win32 event objects: CreateEventW, SetEvent, ResetEvent, WaitForSingleObject
// and CloseHandle with Windows' numbers. Named events live in one process-wide
// table, so a second create of a name opens the same event (ERROR_ALREADY_EXISTS)
// as it would within one desktop session.
#pragma once

#include <cstdint>

namespace Brask::Platform {

using HANDLE = void*;

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Returns null on failure; GetLastError() says why, and is ERROR_ALREADY_EXISTS
// (183) when a named event already existed and was opened instead.
HANDLE CreateEventW(void* security_attributes, int manual_reset, int initial_state, const wchar_t* name);
int SetEvent(HANDLE event);
int ResetEvent(HANDLE event);
// Milliseconds or INFINITE; WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (bad handle).
std::uint32_t WaitForSingleObject(HANDLE event, std::uint32_t milliseconds);
int CloseHandle(HANDLE event);
// The calling thread's last error of these calls.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);

}  // namespace Brask::Platform
