#pragma once
// Typing through the input method's console client (taviro-type) on the test's own
// folders, for the tests that check a page's settings against what types.
#include "RecordingChannelFixture.h"
#include "NewProfile.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane::test {

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Typed {
    std::vector<std::string> lines; // one per script
    std::string errors;             // what it told on stderr
};

// Types each script on its own line through the console client, on this test's
// own folders; `options` go to the client ("--trace").
inline Typed type(const std::vector<std::string>& scripts, const std::vector<std::string>& options = {}) {
    std::string input;
    for (const auto& s : scripts) input += s + "\n";
    const std::filesystem::path errors = taviro::test::freshDir("stderr") / "err.txt";
    std::string client = shellQuoted(TAVIRO_TYPE_PATH);
    for (const auto& o : options) client += " " + shellQuoted(o);
    const std::string command = "printf '%s' " + shellQuoted(input) + " | TAVIRO_TYPE_LOOKUP_WAIT=30 timeout 300 " + client + " 2>" +
                                shellQuoted(errors.string());
    Typed out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.lines.push_back(line);
    out.errors = plat::readWholeFile(errors).value_or("");
    return out;
}

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Kelvane's side of a test with the console client: this test's own folders, and the
// resources of the build.
class ConsoleTypingFixture : public RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        ::setenv("KELVANE_RESOURCES", KELVANE_RESOURCE_DIR, 1);
        startOnANewProfile();
        perUser_ = plat::Paths::perUserFolder();
        std::filesystem::create_directories(perUser_);
    }
    void TearDown() override {
        ::unsetenv("KELVANE_RESOURCES");
        RecordingChannelFixture::TearDown();
    }
    std::filesystem::path scheme() const { return perUser_ / "spScheme.plist"; }

    std::filesystem::path perUser_;
};

} // namespace kelvane::test
