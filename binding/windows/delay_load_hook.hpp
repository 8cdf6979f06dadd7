// The module's imports from the host process (Node-API, libuv).
#pragma once

namespace system_info_node::windows {

// Binds every import from the host now, while the loader maps the module,
// instead of on each function's first call. Binding a function takes the
// process's loader lock, which a reader thread holds for as long as a system
// library it loads takes to start (DXGI under Wine: 100 ms and more on a
// busy machine): bound on first call, the JavaScript thread's first promise
// round waited that long on it, and so did the readers' first wake-ups.
void bind_host_imports() noexcept;

}  // namespace system_info_node::windows
