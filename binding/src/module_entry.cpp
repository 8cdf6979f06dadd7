// The add-on's one exported symbol.
#include "frame.hpp"

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    try {
        return system_info_node::register_module(env, exports);
    } catch (...) {
        // Out of memory while loading. Loading must not seem to succeed with
        // functions missing; this throw needs no memory of ours.
        bool pending = false;
        if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) {
            napi_throw_error(env, "GenericFailure", "Failed to register the module's functions");
        }
        return nullptr;
    }
}
