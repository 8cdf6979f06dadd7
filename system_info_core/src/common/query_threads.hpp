// The helper threads that ask volumes about their space: started small and
// named, taking no signals (they belong to the host's threads), and either
// joined or left behind in a query that does not return. Each platform
// defines these (posix/query_threads.cpp, windows/query_threads_windows.cpp);
// an error is an errno value.
#pragma once

#include <cstdint>

namespace system_info_core::detail {

struct HelperThread {
    std::uintptr_t handle = 0;
};

// The helpers' thread name, so that one stuck in a query can be told apart
// (ps, /proc/PID/task, a debugger).
constexpr const char* kVolumeQueryThreadName = "volume-query";

// Starts body(arg) on a new thread: 0, or the error that kept it from
// starting (body is then not called).
int start_helper_thread(void (*body)(void*) noexcept, void* arg, HelperThread& thread);
void join_helper_thread(HelperThread thread);
// Lets the thread run on alone; it ends when body returns.
void leave_helper_thread(HelperThread thread);

}  // namespace system_info_core::detail
