// What a Windows module does when the loader maps it.
//
// Once loaded, a module stays mapped for the life of the process, as
// -z nodelete keeps the Linux modules: node unloads a module that only a
// Worker loaded when that Worker ends, while the module's threads (the
// promises entry's readers, a volume query stuck in the system) still run
// its code. Pinned when the loader maps it, before any of its code runs on
// another thread; every later FreeLibrary is then a no-op.
#include <windows.h>

#include "delay_load_hook.hpp"

namespace {

void pin_this_module() {
    HMODULE self = nullptr;
    // The address of this function names the module that holds it. Should
    // the pin fail the module still loads; it is then unloaded as before.
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&pin_this_module), &self);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        pin_this_module();
        system_info_node::windows::bind_host_imports();
    }
    return TRUE;
}
