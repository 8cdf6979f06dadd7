#include "types_process.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

namespace {

// One node's own figures; its children are converted by the caller.
ProcessInfo convert_figures(system_info_core::ProcessInfo& collected) {
    ProcessInfo info;
    info.pid = collected.pid;
    info.name = std::move(collected.name);
    info.cpu_usage = widen(collected.cpu_usage);
    info.memory_usage = widen(collected.memory_usage);
    info.used_memory = collected.used_memory;
    info.start_time = low32(collected.start_time);
    info.run_time = low32(collected.run_time);
    return info;
}

}  // namespace

ProcessInfo ProcessInfo::from(system_info_core::ProcessInfo&& collected) {
    // Each level holds a node's collected children (taken out of it, so that
    // they are consumed as they are converted) and the converted ones so far.
    struct Level {
        ProcessInfo info;
        bool has_list = false;
        std::vector<system_info_core::ProcessInfo> pending;
        std::size_t next = 0;
        std::vector<ProcessInfo> converted;
    };
    auto enter = [](system_info_core::ProcessInfo& node) {
        Level level{convert_figures(node), node.sub_list.has_value(), {}, 0, {}};
        if (level.has_list) {
            level.pending = std::move(*node.sub_list);
            level.converted.reserve(level.pending.size());
            node.sub_list.reset();
        }
        return level;
    };
    std::vector<Level> path;
    path.push_back(enter(collected));
    for (;;) {
        Level& level = path.back();
        if (level.next < level.pending.size()) {
            system_info_core::ProcessInfo& child = level.pending[level.next++];
            path.push_back(enter(child));
            continue;
        }
        ProcessInfo done = std::move(level.info);
        if (level.has_list) done.sub_list = std::move(level.converted);
        path.pop_back();
        if (path.empty()) return done;
        path.back().converted.push_back(std::move(done));
    }
}

namespace {

// The five properties defined together when the object is made.
Result<napi_value> make_plain_object(napi_env env, const ProcessInfo& info) {
    SI_TRY(pid, make_u32(env, info.pid));
    SI_TRY(name, make_string(env, info.name));
    SI_TRY(start_time, make_u32(env, info.start_time));
    SI_TRY(run_time, make_u32(env, info.run_time));
    SI_TRY(used_memory, make_double(env, info.used_memory));
    return make_object(
        env,
        {{"pid", pid}, {"name", name}, {"startTime", start_time}, {"runTime", run_time}, {"usedMemory", used_memory}});
}

// The properties added after the children: only those present.
Status set_optional_figures(napi_env env, napi_value object, const ProcessInfo& info) {
    SI_TRY_STATUS(set_optional_double(env, object, "cpuUsage", info.cpu_usage));
    SI_TRY_STATUS(set_optional_double(env, object, "memoryUsage", info.memory_usage));
    return Ok{};
}

}  // namespace

Result<napi_value> to_js(napi_env env, ProcessInfo&& root) {
    // The same Node-API calls in the same order as building each object in
    // turn (object, its array, each child in full, subList, the optional
    // figures), with the path kept on a stack of its own. Children are taken
    // out of their parent as it is entered and consumed one by one.
    struct Level {
        ProcessInfo info;
        napi_value object = nullptr;
        napi_value array = nullptr;
        std::vector<ProcessInfo> children;
        std::size_t next = 0;
    };
    std::vector<Level> path;
    auto enter = [&](ProcessInfo&& node) -> Status {
        Level level{std::move(node), nullptr, nullptr, {}, 0};
        SI_TRY(object, make_plain_object(env, level.info));
        level.object = object;
        if (level.info.sub_list) {
            level.children = std::move(*level.info.sub_list);
            level.info.sub_list.reset();
            SI_TRY(array, create_array(env, level.children.size()));
            level.array = array;
        }
        path.push_back(std::move(level));
        return Ok{};
    };
    SI_TRY_STATUS(enter(std::move(root)));
    for (;;) {
        Level& level = path.back();
        if (level.next < level.children.size()) {
            ProcessInfo child = std::move(level.children[level.next++]);
            SI_TRY_STATUS(enter(std::move(child)));
            continue;
        }
        if (level.array != nullptr) SI_TRY_STATUS(set_optional(env, level.object, "subList", level.array));
        SI_TRY_STATUS(set_optional_figures(env, level.object, level.info));
        napi_value done = level.object;
        path.pop_back();
        if (path.empty()) return done;
        Level& parent = path.back();
        SI_TRY_STATUS(set_element(env, parent.array, static_cast<std::uint32_t>(parent.next - 1), done));
    }
}

ProcessInfo ProcessInfo::clone() const {
    auto fields_of = [](const ProcessInfo& from) {
        ProcessInfo to;
        to.pid = from.pid;
        to.name = from.name;
        to.cpu_usage = from.cpu_usage;
        to.memory_usage = from.memory_usage;
        to.used_memory = from.used_memory;
        to.start_time = from.start_time;
        to.run_time = from.run_time;
        return to;
    };
    ProcessInfo top = fields_of(*this);
    // Each list is reserved before it is filled, so the addresses of its
    // elements on the work list stay valid.
    std::vector<std::pair<const ProcessInfo*, ProcessInfo*>> work{{this, &top}};
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        if (!from->sub_list) continue;
        to->sub_list.emplace();
        to->sub_list->reserve(from->sub_list->size());
        for (const ProcessInfo& child : *from->sub_list) to->sub_list->push_back(fields_of(child));
        for (std::size_t i = 0; i < from->sub_list->size(); ++i) {
            work.emplace_back(&(*from->sub_list)[i], &(*to->sub_list)[i]);
        }
    }
    return top;
}

}  // namespace system_info_node::types
