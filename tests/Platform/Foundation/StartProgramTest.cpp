#include "Platform/Foundation/StartProgram.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"
#include "support/TextAppears.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A script that writes its arguments, its parent and what its input gave into `out`.
fs::path script(const fs::path& folder, const fs::path& out, bool executable) {
    const fs::path p = folder / "program";
    std::ofstream(p) << "#!/bin/sh\n"
                        "if read line; then input=line; else input=end; fi\n"
                        "echo \"args=$* parent=$PPID input=$input\" > '" << out.string() << ".part'\n"
                        "mv '" << out.string() << ".part' '" << out.string() << "'\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
}

TEST(StartProgramTest, StartsOnItsOwnOrSaysWhyNot) {
    struct Case {
        const char* name;
        const char* program;  // "script", "plain file", "missing" or ""
        bool started;
        const char* reason;   // part of the error when not started
    };
    const Case cases[] = {
        {"a program", "script", true, ""},
        {"not executable", "plain file", false, "Permission denied"},
        {"no such program", "missing", false, "No such file"},
        {"no program named", "", false, "no program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = taviro::test::freshDir("start");
        const fs::path out = folder / "out";
        const std::string program = c.program == std::string("script")       ? script(folder, out, true).string()
                                    : c.program == std::string("plain file") ? script(folder, out, false).string()
                                    : c.program == std::string("missing")    ? (folder / "missing").string()
                                                                             : std::string();
        std::string error;
        EXPECT_EQ(plat::startProgram({program, "one", "two"}, {.quietInput = true}, &error), c.started);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Nothing is left for this process to reap, whether or not it started.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        if (!c.started) continue;
        ASSERT_TRUE(taviro::test::textAppears([&] { return contentOf(out); }, "args="));
        const std::string line = contentOf(out);
        EXPECT_NE(line.find("args=one two "), std::string::npos) << line;
        EXPECT_EQ(line.find("parent=" + std::to_string(::getpid()) + " "), std::string::npos) << line;
        EXPECT_NE(line.find("input=end"), std::string::npos) << line;
    }
}

// Fork handlers run in the caller only: the process forked from it (a child of a
// process that may run other threads) makes only async-signal-safe calls, and
// fork() is none: its handlers may wait for a lock that another thread of the
// caller held, and no thread is left there to free it.
std::atomic<int>* g_forksElsewhere = nullptr;  // in memory the forked processes share
pid_t g_caller = 0;
void countForkElsewhere() {
    if (g_forksElsewhere && ::getpid() != g_caller) g_forksElsewhere->fetch_add(1);
}

TEST(StartProgramTest, NoForkHandlerRunsOutsideTheCaller) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_forksElsewhere = new (shared) std::atomic<int>(0);
    g_caller = ::getpid();
    static const int registered = ::pthread_atfork(countForkElsewhere, nullptr, nullptr);
    ASSERT_EQ(registered, 0);
    const fs::path folder = taviro::test::freshDir("handlers");
    const fs::path out = folder / "out";
    EXPECT_TRUE(plat::startProgram({script(folder, out, true).string()}, {.quietInput = true}));
    EXPECT_FALSE(plat::startProgram({(folder / "missing").string()}));
    EXPECT_TRUE(taviro::test::textAppears([&] { return contentOf(out); }, "args="));
    EXPECT_EQ(g_forksElsewhere->load(), 0);
    g_forksElsewhere = nullptr;
    ::munmap(shared, sizeof(std::atomic<int>));
}

// A caller with other threads running starts a program that runs on after the
// caller has ended, or says why it could not.
TEST(StartProgramTest, AProgramRunsOnAfterItsCallerEnded) {
    const fs::path folder = taviro::test::freshDir("caller");
    const fs::path out = folder / "out", go = folder / "go", program = folder / "program";
    // It waits for `go` (ten minutes at most), then writes.
    std::ofstream(program) << "#!/bin/sh\n"
                              "i=0\n"
                              "while [ ! -e '" << go.string() << "' ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done\n"
                              "echo \"args=$* parent=$PPID\" > '" << out.string() << ".part'\n"
                              "mv '" << out.string() << ".part' '" << out.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    const struct {
        fs::path program;
        const char* said;
    } cases[] = {
        {program, "started\n"},
        {folder / "missing", "not started: No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        taviro::test::ChildProcess caller(START_CALLER, {c.program.string(), "one"});
        ASSERT_TRUE(caller.started());
        const pid_t callerPid = caller.pid();
        const int status = caller.wait(std::chrono::minutes(5));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        caller.waitUntil([](const std::string& said) { return said.find('\n') != std::string::npos; });
        EXPECT_NE(caller.output().find(c.said), std::string::npos) << caller.output();
        if (WEXITSTATUS(status) != 0) continue;
        // The caller is gone; the program goes on.
        std::ofstream(go).put('\n');
        ASSERT_TRUE(taviro::test::textAppears([&] { return contentOf(out); }, "args=one "));
        EXPECT_EQ(contentOf(out).find("parent=" + std::to_string(callerPid) + "\n"), std::string::npos) << contentOf(out);
    }
}

} // namespace
