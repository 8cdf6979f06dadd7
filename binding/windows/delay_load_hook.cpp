// Node-API (and libuv) are imported from "node.exe", delay-loaded: this hook
// hands the loader the host process's own image, so the module also works in
// a host of another name (electron.exe, a renamed or embedding executable)
// that exports the same functions.
#include "delay_load_hook.hpp"

#include <windows.h>

#include <delayimp.h>

#include <cstring>

namespace {

// True while bind_host_imports runs (under the loader lock, on the thread
// that loads the module, before any of its code can run elsewhere).
bool binding_all = false;

FARPROC WINAPI bind_to_host(unsigned event, PDelayLoadInfo info) {
    if (event != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
    if (_stricmp(info->szDll, "node.exe") != 0) return nullptr;
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}

// A function the host lacks stays unbound while all are bound at load: the
// module still loads, and only a call to that function fails, as it did
// when each was bound on its first call.
FARPROC WINAPI leave_unbound(unsigned event, PDelayLoadInfo info) {
    if (!binding_all || event != dliFailGetProc || info == nullptr || info->ppfn == nullptr) return nullptr;
    return *info->ppfn;
}

}  // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = bind_to_host;
PfnDliHook __pfnDliFailureHook2 = leave_unbound;

// The runtime's binder, which each unbound function's thunk calls, and the
// table of the imports from node.exe that dlltool made (GNU ld lists no
// delay-load directory in the image, so the runtime's own bind-all finds
// nothing).
FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* entry);
extern const ImgDelayDescr __DELAY_IMPORT_DESCRIPTOR_libnode_delay_a;
extern IMAGE_DOS_HEADER __ImageBase;
}

namespace system_info_node::windows {

void bind_host_imports() noexcept {
    const ImgDelayDescr& table = __DELAY_IMPORT_DESCRIPTOR_libnode_delay_a;
    auto* base = reinterpret_cast<BYTE*>(&__ImageBase);
    binding_all = true;
    // The table lists only the functions the module calls, ended by a null.
    for (auto* entry = reinterpret_cast<FARPROC*>(base + table.rvaIAT); *entry != nullptr; ++entry) {
        __delayLoadHelper2(&table, entry);
    }
    binding_all = false;
}

}  // namespace system_info_node::windows
