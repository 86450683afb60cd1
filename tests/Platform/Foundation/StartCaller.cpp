// Starts the program its arguments name, as a caller with other threads does,
// says "started" or why not on its standard output, and ends.
#include "Platform/Foundation/StartProgram.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    // Threads that allocate all the while: the start forks while they run.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&stop] {
            while (!stop.load()) std::vector<std::string> strings(16, std::string(64, 'x'));
        });
    std::string error;
    const bool started = plat::startProgram(std::vector<std::string>(argv + 1, argv + argc), {.quietInput = true}, &error);
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("%s\n", started ? "started" : ("not started: " + error).c_str());
    return started ? 0 : 1;
}
