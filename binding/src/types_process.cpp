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

Result<napi_value> to_js(napi_env env, ProcessInfo&& root) {
    // Each level is one object being built, with the path kept on a stack of
    // its own: its plain properties are made as it is entered, then each
    // child in full into its array, then the object with subList and the
    // optional figures. Children are taken out of their parent as it is
    // entered and consumed one by one.
    struct Level {
        ProcessInfo info;
        ObjectBuilder object;
        napi_value array = nullptr;
        std::vector<ProcessInfo> children;
        std::size_t next = 0;
    };
    std::vector<Level> path;
    auto enter = [&](ProcessInfo&& node) -> Status {
        Level level{std::move(node), ObjectBuilder(env), nullptr, {}, 0};
        const ProcessInfo& info = level.info;
        level.object.u32("pid", info.pid)
            .text("name", info.name)
            .u32("startTime", info.start_time)
            .u32("runTime", info.run_time)
            .number("usedMemory", info.used_memory);
        if (level.object.failed()) return level.object.finish().failure();
        if (level.info.sub_list) {
            level.children = std::move(*level.info.sub_list);
            level.info.sub_list.reset();
            Result<napi_value> array = create_array(env, level.children.size());
            if (!array) return array.failure();
            level.array = array.value();
        }
        path.push_back(std::move(level));
        return Ok{};
    };
    if (Status entered = enter(std::move(root)); !entered) return entered.failure();
    for (;;) {
        Level& level = path.back();
        if (level.next < level.children.size()) {
            ProcessInfo child = std::move(level.children[level.next++]);
            if (Status entered = enter(std::move(child)); !entered) return entered.failure();
            continue;
        }
        Result<napi_value> done =
            level.object
                .optional_value("subList", level.array != nullptr, [&] { return Result<napi_value>(level.array); })
                .optional_number("cpuUsage", level.info.cpu_usage)
                .optional_number("memoryUsage", level.info.memory_usage)
                .finish();
        if (!done) return done;
        path.pop_back();
        if (path.empty()) return done;
        Level& parent = path.back();
        Status set = set_element(env, parent.array, static_cast<std::uint32_t>(parent.next - 1), done.value());
        if (!set) return set.failure();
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
