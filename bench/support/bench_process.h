#pragma once

// What the benchmarks that run whole programs share: a network namespace of their own where
// only loopback is up, and telling the test command's quick pass from a measuring run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// Runs this program again inside the namespace and does not return; returns once inside.
// Where no namespace can be had it says so and ends the process with 0 (nothing measured).
inline void enterLoopbackNamespace(int argc, char** argv, const char* name) {
    if (std::getenv("DUNAP_BENCH_IN_NETNS")) return;
    setenv("DUNAP_BENCH_IN_NETNS", "1", 1);
    std::vector<const char*> args{"unshare", "-n", "sh", "-c",
                                  "ip link set lo up && exec \"$0\" \"$@\""};
    if (getuid() != 0) args.insert(args.begin() + 1, "-r");
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char**>(args.data()));
    std::fprintf(stderr, "%s: no network namespace here; nothing measured\n", name);
    std::exit(0);
}

// The quick pass (a tiny --benchmark_min_time) only shows that every path still runs.
inline bool isQuickPass(int argc, char** argv) {
    const char* flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return std::strtod(argv[i] + std::strlen(flag), nullptr) < 0.01;
        if (std::strcmp(argv[i], "--quick") == 0) return true;
    }
    return false;
}

}  // namespace bench
