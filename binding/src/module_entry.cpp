// The add-on's one exported symbol.
#include "frame.hpp"

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                                  napi_value exports) {
    try {
        return system_info_node::register_module(env, exports);
    } catch (...) {
        return exports;
    }
}
