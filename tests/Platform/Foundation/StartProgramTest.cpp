#include "Platform/Foundation/StartProgram.h"
#include "support/TestHome.h"
#include "support/TextAppears.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace
