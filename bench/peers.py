"""The same jobs done by psutil, timed in this process the way bench/run.js
times the add-on: a warm-up, then calls until a budget or a count is reached.
Prints one JSON object: {"psutil": version, "cases": {name: {...}}}.

Run by bench/run.js with Debian's python3-psutil."""
import json
import math
import platform
import socket
import sys
import time

import psutil


def quantile(ordered, q):
    return ordered[min(len(ordered) - 1, max(0, math.ceil(q * len(ordered)) - 1))]


def time_calls(fn, min_calls=20, max_calls=5000, budget_s=1.0, warmup=3):
    for _ in range(warmup):
        fn()
    samples = []
    began = time.perf_counter()
    while len(samples) < max_calls and (len(samples) < min_calls or time.perf_counter() - began < budget_s):
        start = time.perf_counter()
        fn()
        samples.append((time.perf_counter() - start) * 1000)
    samples.sort()
    return {"calls": len(samples), "medianMs": quantile(samples, 0.5), "p90Ms": quantile(samples, 0.9)}


def cpu():
    # The processor figures over a 200 ms window, as getCpuInfo gives them.
    psutil.cpu_percent(interval=0.2)
    psutil.cpu_count(logical=False)
    psutil.cpu_count()
    psutil.cpu_freq()
    try:
        psutil.sensors_temperatures()
    except AttributeError:
        pass


def disk():
    # Local volumes with their space, and the processes' disk traffic from
    # two readings of every process's counters.
    for part in psutil.disk_partitions():
        try:
            psutil.disk_usage(part.mountpoint)
        except OSError:
            pass
    for _ in range(2):
        for p in psutil.process_iter(["io_counters"]):
            p.info


def host():
    socket.gethostname()
    platform.uname()
    psutil.boot_time()
    time.tzname


def memory():
    psutil.virtual_memory()
    psutil.swap_memory()


def network():
    # Two samples of the counters 100 ms apart, with the addresses.
    psutil.net_io_counters(pernic=True)
    psutil.net_if_addrs()
    time.sleep(0.1)
    psutil.net_io_counters(pernic=True)


PROCESS_FIELDS = ["pid", "ppid", "name", "exe", "memory_info", "memory_percent", "create_time", "cpu_times"]


def processes():
    # Every process with its parent, name, memory and times.
    return [p.info for p in psutil.process_iter(PROCESS_FIELDS)]


def current_process():
    me = psutil.Process()
    for p in [me, *me.children(recursive=True)]:
        try:
            with p.oneshot():
                p.ppid(), p.name(), p.memory_info(), p.create_time(), p.cpu_times()
        except psutil.NoSuchProcess:
            pass


def everything():
    cpu()
    memory()
    disk()
    host()
    network()
    network()
    processes()


WINDOWED = {"warmup": 1, "min_calls": 15, "max_calls": 15}
CASES = {
    "getCpuInfo": (cpu, WINDOWED),
    "getDiskInfo": (disk, {}),
    "getHostInfo": (host, {}),
    "getMemoryInfo": (memory, {}),
    "getNetworkInfo": (network, {"warmup": 2, "min_calls": 25, "max_calls": 25}),
    "getProcessInfo(1)": (processes, {"min_calls": 20, "max_calls": 2000, "budget_s": 1.5}),
    "getAllSystemInfo": (everything, {"warmup": 1, "min_calls": 10, "max_calls": 10}),
    "getCurrentNetwork": (network, {"warmup": 2, "min_calls": 25, "max_calls": 25}),
    "getCurrentProcessInfo": (current_process, {}),
}


def main():
    # --calls=N: exactly N calls of each (bench/run.js's turns), else each
    # job's own budget.
    calls = [int(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--calls=")]
    names = [a for a in sys.argv[1:] if not a.startswith("--")] or list(CASES)
    out = {"psutil": psutil.__version__, "python": platform.python_version(), "cases": {}}
    for name in names:
        fn, budget = CASES[name]
        if calls:
            budget = {"warmup": 2, "min_calls": calls[0], "max_calls": calls[0]}
        out["cases"][name] = time_calls(fn, **budget)
    # A bare Python's resident set after importing psutil: the peer's baseline.
    out["rssBytes"] = psutil.Process().memory_info().rss
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
