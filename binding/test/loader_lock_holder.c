/* A Windows library whose DllMain holds the process's loader lock, as a
 * library that is slow to start does (DXGI under Wine): once mapped it makes
 * the file "held" in the folder named by LOADER_LOCK_DIR, then stays in
 * DllMain until a file "release" appears there (at most 60 s, after which it
 * makes "timed-out"). binding/test/windows.test.js loads it from a Worker. */
#include <windows.h>

static void path_in(const wchar_t* dir, const wchar_t* name, wchar_t* out, size_t size) {
    lstrcpynW(out, dir, (int)size);
    size_t used = lstrlenW(out);
    if (used + 1 + lstrlenW(name) + 1 > size) return;
    out[used] = L'\\';
    lstrcpyW(out + used + 1, name);
}

static void touch(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t dir[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"LOADER_LOCK_DIR", dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    wchar_t held[MAX_PATH + 16], release[MAX_PATH + 16], timed_out[MAX_PATH + 16];
    path_in(dir, L"held", held, sizeof held / sizeof held[0]);
    path_in(dir, L"release", release, sizeof release / sizeof release[0]);
    path_in(dir, L"timed-out", timed_out, sizeof timed_out / sizeof timed_out[0]);
    touch(held);
    for (int waited = 0; GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; waited += 5) {
        if (waited >= 60000) {
            touch(timed_out);
            break;
        }
        Sleep(5);
    }
    return TRUE;
}
