#pragma once
// A benchmark program's main in a throw-away home: HOME and the XDG data and
// config folders point into a new folder under /tmp, removed at the end, so
// that no benchmark reads or writes the real home.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace taviro::bench {

inline int runBenchmarksInThrowAwayHome(int argc, char** argv, const std::string& name) {
    std::string folder = "/tmp/" + name + ".XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    int status = 1;
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}

} // namespace taviro::bench
