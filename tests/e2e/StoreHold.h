#pragma once
// Field programs on the private desktop while a real sender holds the store
// over the D-Bus channel ("okToUse" false, as Kelvane's import sends it), and
// the input method's log lines that say what it did with the held keys.
#include "e2e/FieldProcess.h"
#include "e2e/PrivateDesktop.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace taviro::e2e {

class StoreHoldDesktop : public X11Desktop {
protected:
    // The field program, with its arguments, until it says it is on screen.
    void start(Field& field, const std::string& program, const std::vector<std::string>& args = {}) {
        field.title = program;
        std::vector<std::string> argv{std::string(TAVIRO_BIN_DIR) + "/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        field.process = Child(argv, "", errFile_);
        ASSERT_TRUE(field.process.waitForLine(
                        [&](const std::string& l) {
                            field.take(l);
                            return l == "READY";
                        },
                        120s))
            << field.title << " did not start";
    }

    // The field program's window gets the keyboard focus.
    void focus(Field& field) {
        // Only the window on screen: GTK's hidden leader window has the same name.
        ASSERT_TRUE(runProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                std::to_string(field.process.pid()), "--name", field.title, "windowfocus", "--sync"},
                               errFile_));
    }

    // A click at a point of the field program's window (its pixels).
    void click(Field& field, int x, int y) {
        ASSERT_TRUE(runProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(field.process.pid()),
                                "--name", field.title, "mousemove", "--window", "%1", std::to_string(x),
                                std::to_string(y), "click", "1"},
                               errFile_));
    }

    std::size_t logged(const std::string& line) const {
        const std::string log = daemonLog();
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
        return n;
    }

    // Waits until the input method logged the line once more than `before` times.
    bool loggedAgain(const std::string& line, std::size_t before, Clock::duration timeout = 120s) {
        const auto until = Clock::now() + timeout;
        while (logged(line) <= before) {
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // A sender holds the store until letGo(); once the input method has it.
    void hold() {
        const auto before = logged("the store is held");
        sender_ = Child({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "--stay", "okToUse=false"}, "", errFile_);
        ASSERT_TRUE(sender_.waitForLine([](const std::string& l) { return l == "SENT"; }, 60s));
        ASSERT_TRUE(loggedAgain("the store is held", before)) << "the input method never held; daemon log:\n"
                                                              << daemonLog();
    }

    // The sender goes, and its hold with it; returns once the store can be used.
    void letGo() {
        const auto before = logged("the store can be used");
        sender_.stop();
        ASSERT_TRUE(loggedAgain("the store can be used", before)) << "the hold never ended; daemon log:\n"
                                                                  << daemonLog();
    }

    // Control+Q comes back from the field once every key before it had its
    // effect there (neither field binds it). `names`: fields of a window of
    // two, one of which has the focus ("": the one field). The name of the
    // field it came back from. Not Control+F12: a key with Control handed back
    // through IBus must be one of Latin-1, or Qt 6.4's IBus module crashes on it.
    std::optional<std::string> settle(Field& field, const std::vector<std::string>& names = {""}) {
        const auto passed = [&](const Field& f, const std::string& name) -> const std::vector<std::string>& {
            return name.empty() ? f.passed : f.of(name).passed;
        };
        std::vector<std::size_t> before;
        for (const auto& name : names) before.push_back(passed(field, name).size());
        keys({"ctrl+q"});
        std::optional<std::string> from;
        field.waitUntil([&](const Field& f) {
            for (std::size_t i = 0; i < names.size() && !from; ++i) {
                const auto& p = passed(f, names[i]);
                // GTK names the key "q", Qt "Q".
                if (std::find_if(p.begin() + static_cast<std::ptrdiff_t>(before[i]), p.end(),
                                 [](const std::string& k) { return k == "q" || k == "Q"; }) != p.end())
                    from = names[i];
            }
            return from.has_value();
        });
        return from;
    }

    Child sender_;
};

} // namespace taviro::e2e
