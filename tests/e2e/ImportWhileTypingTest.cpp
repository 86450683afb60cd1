// Another program's large import while words are typed: TaviroMac2 under a
// private ibus-daemon, typed into by a bare IBus client, while a separate
// process runs Kelvane's custom phrase import of 300,000 lines.
#include "e2e/PrivateIBus.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "Platform/Notifications/CommandReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

using namespace taviro::e2e;
namespace cmd = plat::command;

// The "okToUse" commands on the session bus, as the input method receives them.
struct ReadyWatch {
    std::mutex m;
    std::condition_variable changed;
    bool ready = true;
    Clock::time_point loweredAt;
    std::vector<Clock::duration> windows;  // each span from "okToUse" false to true

    void seen(const plat::Command& c) {
        const auto ok = c.name == cmd::kOkToUse ? c.boolValue(cmd::kOkToUseKey) : std::nullopt;
        if (!ok) return;
        std::lock_guard lk(m);
        if (!*ok && ready) loweredAt = Clock::now();
        if (*ok && !ready) windows.push_back(Clock::now() - loweredAt);
        ready = *ok;
        changed.notify_all();
    }
    // Waits until no change is under way, at most `limit`.
    void waitReady(Clock::duration limit) {
        std::unique_lock lk(m);
        changed.wait_for(lk, limit, [&] { return ready; });
    }
};

struct Word {
    std::vector<std::pair<std::string, int>> keys;  // keysym name and evdev code
    const char* text;
};

std::vector<std::pair<std::string, int>> letters(const std::string& s) {
    // evdev codes of the letters a..z on a US keyboard
    static const int codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    std::vector<std::pair<std::string, int>> out;
    for (char c : s) out.emplace_back(std::string(1, c), codes[c - 'a']);
    return out;
}

using ImportWhileTyping = HeadlessEndToEnd;

// Words typed while the import is built are committed one by one, as typed:
// the input method is kept off its databases only around the import's commit,
// a small part of the import's time, instead of for the whole import.
TEST_F(ImportWhileTyping, EveryWordTypedDuringALargePhraseImportIsCommittedAsTyped) {
    ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));

    auto watch = std::make_shared<ReadyWatch>();
    auto receiver = plat::CommandReceiver::start([watch](const plat::Command& c) { watch->seen(c); },
                                                 [](std::function<void()> fn) { fn(); });
    ASSERT_TRUE(receiver);

    const fs::path file = dir_ / "phrases.txt";
    {
        std::ofstream out(file);
        for (int i = 0; i < 300000; ++i) {
            std::string code = "zzq";
            for (int n = i; n > 0; n /= 26) code += static_cast<char>('a' + n % 26);
            out << "短语" << i << '\t' << code << '\n';
        }
    }
    const std::vector<Word> words = {
        {letters("nihao"), "你好"},   {letters("zhongguo"), "中国"}, {letters("women"), "我们"},
        {letters("shijie"), "世界"},  {letters("pengyou"), "朋友"},  {letters("xuexi"), "学习"},
        {letters("gongzuo"), "工作"}, {letters("shenghuo"), "生活"}, {letters("jintian"), "今天"},
    };

    Child importer({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-import", file.string()}, "", errFile_);
    ASSERT_TRUE(importer.waitForLine([](const std::string& l) { return l == "START"; }, 60s));
    const auto started = Clock::now();
    Clock::duration importTook{};
    std::optional<std::string> done;
    int typedDuringImport = 0, typedAfter = 0;
    std::vector<std::string> wrong;
    for (std::size_t i = 0; typedAfter < 3 && Clock::now() - started < 600s; ++i) {
        if (!done) {
            done = importer.waitForLine([](const std::string& l) { return l.rfind("DONE", 0) == 0; }, 10ms);
            if (done) importTook = Clock::now() - started;
        }
        const Word& w = words[i % words.size()];
        const std::vector<std::pair<std::string, int>> head(w.keys.begin(), w.keys.end() - 1);
        ASSERT_TRUE(keys(head));
        // The last key of a word is held back from the short change itself, where
        // the input method offers only its waiting text.
        watch->waitReady(60s);
        ASSERT_TRUE(keys({w.keys.back(), {"space", 57}}));
        const auto commit = waitFor("COMMIT ", 30s);
        if (!commit) {
            wrong.push_back(std::string(w.text) + " was held");
            break;
        }
        if (*commit != std::string("COMMIT ") + w.text) wrong.push_back(*commit + " for " + w.text);
        if (done) ++typedAfter;
        else ++typedDuringImport;
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    if (!done) {
        done = importer.waitForLine([](const std::string& l) { return l.rfind("DONE", 0) == 0; }, 300s);
        importTook = Clock::now() - started;
    }
    ASSERT_TRUE(done) << "the import did not end";
    EXPECT_EQ(*done, "DONE 1");
    EXPECT_GE(typedDuringImport, 10) << "too few words typed while the import ran";

    receiver.reset();
    std::lock_guard lk(watch->m);
    ASSERT_FALSE(watch->windows.empty()) << "the import told the input method nothing";
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    for (const auto& w : watch->windows)
        EXPECT_LT(ms(w) * 5, ms(importTook)) << "the input method was kept off its databases for " << ms(w)
                                             << " ms of the import's " << ms(importTook) << " ms";
}

} // namespace

namespace {

using namespace taviro::e2e;

const char* const kLimitLine = "\"okToUse\" false has kept the input method off its databases for";

std::vector<std::pair<std::string, int>> withSpace(const std::string& word) {
    auto keys = letters(word);
    keys.emplace_back("space", 57);
    return keys;
}

// Lowerings of the flag every 3 s, never raising it, from one sender process
// or from a new process for each, until stopped or 40 in all.
class Lowerings {
public:
    Lowerings(bool newConnections, std::string errFile)
        : newConnections_(newConnections), errFile_(std::move(errFile)) {
        if (newConnections_) {
            lower();
            return;
        }
        std::vector<std::string> argv{sendPath(), "--stay", "okToUse=false"};
        for (int i = 1; i < kCount; ++i) {
            argv.emplace_back("--pause=3000");
            argv.emplace_back("okToUse=false");
        }
        senders_.emplace_back(argv, "", errFile_);
    }
    // Lowers again once 3 s have passed since the last (a new connection each).
    void tick() {
        if (newConnections_ && lowered_ < kCount && Clock::now() - last_ >= std::chrono::seconds(3)) lower();
    }
    // Whether lowerings are still to come.
    bool lowering() {
        if (newConnections_) return lowered_ < kCount;
        if (!allSent_)
            allSent_ = senders_.front().waitForLine([](const std::string& l) { return l == "SENT"; }, 0ms).has_value();
        return !allSent_;
    }
    void stop() {
        for (auto& sender : senders_) sender.stop();
    }

private:
    static constexpr int kCount = 40;
    static std::string sendPath() { return std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send"; }
    void lower() {
        senders_.emplace_back(std::vector<std::string>{sendPath(), "--stay", "okToUse=false"}, "", errFile_);
        last_ = Clock::now();
        ++lowered_;
    }
    bool newConnections_;
    std::string errFile_;
    std::vector<Child> senders_;
    Clock::time_point last_;
    int lowered_ = 0;
    bool allSent_ = false;
};

class SenderWhileTyping : public HeadlessEndToEnd {
protected:
    // The first client line not looked at yet that satisfies `match`, the
    // lowerings going on meanwhile.
    std::optional<std::string> waitLowering(Lowerings& lowerings, const std::function<bool(const std::string&)>& match,
                                            Clock::duration timeout) {
        for (const auto until = Clock::now() + timeout; Clock::now() < until;) {
            lowerings.tick();
            if (auto line = waitForMatch(match, 100ms)) return line;
        }
        return std::nullopt;
    }
    // Types `w` and Space; the word is added to `typed`.
    void type(const Word& w, std::vector<std::string>& typed) {
        auto keysOf = w.keys;
        keysOf.emplace_back("space", 57);
        ASSERT_TRUE(keys(keysOf)) << "the engine did not answer the keys of " << w.text;
        typed.push_back(w.text);
    }
};

// Kelvane's mix of commands in a flood (resets, closings, lowerings), from a
// sender that leaves with its last change still open: its lowering, still
// waiting behind a reset when it left, is not obeyed after its departure, and
// typing goes on without waiting for the limit.
TEST_F(SenderWhileTyping, ASenderThatLeavesInTheMiddleOfAFloodDoesNotFreezeTyping) {
    ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    const std::size_t logBefore = daemonLog().size();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> argv{std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send"};
        for (int i = 0; i < 4; ++i)
            for (const char* c : {"resetUserDict", "okToUse=false", "closeDatabase", "resetCustom", "needsReloadDBLink",
                                  "okToUse=true", "configNeedsReload"})
                argv.emplace_back(c);
        for (const char* c : {"resetUserDict", "resetCustom", "okToUse=false", "closeDatabase"}) argv.emplace_back(c);
        ASSERT_TRUE(runProgram(argv, errFile_)) << "the sender did not end";
        // Typing comes back; the departure, not the limit, gives the store back.
        bool typed = false;
        for (const auto until = Clock::now() + 90s; !typed && Clock::now() < until;) {
            ASSERT_TRUE(keys(withSpace("nihao")));
            typed = waitFor("COMMIT 你好", 20s).has_value();
            if (!typed) keys({{"Escape", 1}});
        }
        EXPECT_TRUE(typed) << daemonLog().substr(logBefore);
        EXPECT_EQ(daemonLog().find(kLimitLine, logBefore), std::string::npos) << daemonLog().substr(logBefore);
    }
}

// A sender that lowers the flag again and again, never raising it, from one
// connection or from a new connection (a new process) for each lowering: it
// holds typing at most the one limit in all. The words typed meanwhile are
// committed one by one, in order, each as its own word; some before the
// lowerings end.
TEST_F(SenderWhileTyping, ASenderLoweringAgainAndAgainHoldsTypingOnlyForItsLimit) {
    const std::vector<Word> words = {{letters("nihao"), "你好"}, {letters("women"), "我们"},
                                     {letters("zhongguo"), "中国"}};
    const auto isCommit = [](const std::string& l) { return l.rfind("COMMIT ", 0) == 0; };
    for (const bool newConnections : {false, true}) {
        SCOPED_TRACE(newConnections ? "a new connection for each lowering" : "one connection");
        // Each round with an input method of its own: what the last one's
        // lowerings used of the limit comes back only slowly.
        if (newConnections) {
            const pid_t engine = enginePid();
            HeadlessEndToEnd::TearDown();
            for (const auto until = Clock::now() + 60s; engine > 0 && ::kill(engine, 0) == 0 && Clock::now() < until;)
                std::this_thread::sleep_for(20ms);
            ASSERT_NO_FATAL_FAILURE(HeadlessEndToEnd::SetUp());
            looked_ = 0;
        }
        ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
        ASSERT_TRUE(waitFor("COMMIT 你好"));
        waitForMatch([](const std::string&) { return false; }, 0ms);
        const std::size_t from = client_.lines().size(), logFrom = daemonLog().size();
        Lowerings lowerings(newConnections, errFile_);

        // The hold seen: a composition offers only the waiting text.
        bool held = false;
        for (const auto until = Clock::now() + 120s; !held && Clock::now() < until;) {
            ASSERT_TRUE(keys(letters("n")));
            const auto table = waitLowering(
                lowerings, [](const std::string& l) { return l.rfind("TABLE ", 0) == 0; }, 60s);
            ASSERT_TRUE(table) << "no candidates for n";
            held = table->find(":坐等系统部署完毕") != std::string::npos;
            if (held) break;
            ASSERT_TRUE(keys({{"BackSpace", 14}}));
            ASSERT_TRUE(waitLowering(lowerings, [](const std::string& l) { return l == "PREEDIT "; }, 60s))
                << "Backspace left the composition";
            std::this_thread::sleep_for(20ms);  // the next look
        }
        ASSERT_TRUE(held) << "the input method never took the lowering; daemon log:\n" << daemonLog().substr(logFrom);

        // Words typed while held stand in the preedit as typed, past the first.
        std::vector<std::string> typed;
        ASSERT_TRUE(keys(letters("ihao")));
        ASSERT_TRUE(keys({{"space", 57}}));
        typed.push_back("你好");
        ASSERT_NO_FATAL_FAILURE(type(words[1], typed));
        ASSERT_NO_FATAL_FAILURE(type(words[2], typed));
        const auto showsHeldWords = [](const std::string& l) {
            const std::string prefix = "PREEDIT ";
            if (l.rfind(prefix, 0) != 0) return false;
            const std::string shown = l.substr(prefix.size());
            const auto secondWord = shown.find_first_not_of(' ', shown.find(' '));
            return !shown.empty() && shown[0] != ' ' && shown.find(' ') != std::string::npos &&
                   secondWord != std::string::npos &&
                   shown.find_first_not_of("abcdefghijklmnopqrstuvwxyz ") == std::string::npos;
        };
        EXPECT_TRUE(waitLowering(lowerings, showsHeldWords, 60s))
            << "no preedit showed the words typed after the first while held";
        EXPECT_FALSE(std::any_of(client_.lines().begin() + static_cast<std::ptrdiff_t>(from), client_.lines().end(),
                                 isCommit))
            << "a word was committed while held";

        // The limit ends the hold while the sender still lowers: the held words are handed on.
        bool limit = false;
        for (const auto until = Clock::now() + 120s; !limit && Clock::now() < until;) {
            lowerings.tick();
            limit = daemonLog().find(kLimitLine, logFrom) != std::string::npos;
            if (!limit) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(limit) << "the hold did not end at the limit; daemon log:\n" << daemonLog().substr(logFrom);
        std::vector<std::string> committed;
        while (committed.size() < typed.size()) {
            const auto line = waitLowering(lowerings, isCommit, 60s);
            if (!line) break;
            committed.push_back(line->substr(7));
        }
        EXPECT_EQ(committed, typed) << "the held words were not handed on in order after the limit";
        EXPECT_TRUE(lowerings.lowering()) << "nothing was committed while the sender kept lowering";

        // Lowered again past the limit, typing is not held for another limit:
        // each word is committed while the lowerings go on.
        for (int i = 0; i < 3; ++i) {
            ASSERT_NO_FATAL_FAILURE(type(words[static_cast<std::size_t>(i)], typed));
            const auto line = waitLowering(lowerings, isCommit, 60s);
            ASSERT_TRUE(line) << typed.back() << " typed past the limit was never committed";
            committed.push_back(line->substr(7));
        }
        EXPECT_EQ(committed, typed);
        EXPECT_TRUE(lowerings.lowering()) << "the words typed past the limit waited for the lowerings to end";
        lowerings.stop();

        // Typing goes on at once after the lowerings.
        ASSERT_TRUE(keys(withSpace("nihao")));
        EXPECT_TRUE(waitFor("COMMIT 你好", 60s));
    }
}

} // namespace
