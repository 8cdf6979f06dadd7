// Node-API (and libuv) are imported from "node.exe", delay-loaded: on the
// first call this hook hands the loader the host process's own image, so the
// module also works in a host of another name (electron.exe, a renamed or
// embedding executable) that exports the same functions.
#include <windows.h>

#include <delayimp.h>

#include <cstring>

namespace {

FARPROC WINAPI bind_to_host(unsigned event, PDelayLoadInfo info) {
    if (event != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
    if (_stricmp(info->szDll, "node.exe") != 0) return nullptr;
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}

}  // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = bind_to_host;
}
