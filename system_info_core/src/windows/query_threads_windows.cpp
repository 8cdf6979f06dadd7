#include "common/query_threads.hpp"

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

namespace system_info_core::detail {

// Windows delivers no signals to threads, and the runtime's threads are what
// the rest of the module uses: a std::thread, held by its handle.
int start_helper_thread(void (*body)(void*) noexcept, void* arg, HelperThread& thread) {
    try {
        auto* started = new std::thread(body, arg);
        thread.handle = reinterpret_cast<std::uintptr_t>(started);
        return 0;
    } catch (const std::system_error& e) {
        // The runtime's errno-style code, as on the other systems.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

void join_helper_thread(HelperThread thread) {
    auto* started = reinterpret_cast<std::thread*>(thread.handle);
    started->join();
    delete started;
}

void leave_helper_thread(HelperThread thread) {
    auto* started = reinterpret_cast<std::thread*>(thread.handle);
    started->detach();
    delete started;
}

}  // namespace system_info_core::detail
