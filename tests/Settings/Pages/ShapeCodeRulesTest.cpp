// Every shipped code table under every commit rule the code-table page offers with
// it: the table and the rule are picked through the page's presenters, then codes are
// typed through the input method's console client, which reads the settings again
// when the page's saves tell it to, as the input method does. A code is never cut
// short by a rule, and the words of a code keep their places on its page.
#ifdef TAVIRO_TYPE_PATH
#include "InputMethod/App/PrivateBus.h"
#include "support/ChildProcess.h"
#include "support/TextAppears.h"
#include "support/TracePages.h"
#include "Pages/ConsoleTyping.h"
#include "Tables/TablePageFixture.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "Platform/Notifications/DBusCommandChannel.h"
#include "Platform/Text/TextFileReader.h"
#include "Settings/ConfigManager.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/Tables/CodeTablePage.h"
#include "Settings/Tables/CustomPhraseEditor.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// What the console client printed for each script: the candidates shown after each
// key (one page, cells as "n.word") and the committed text.
struct Traced {
    std::vector<std::vector<std::string>> pages;
    std::string committed;
};

// taviro-type --trace --listen on this test's folders and bus, one process for
// several runs of scripts: each script is typed on a line of its own, and its
// lookups wait for their words however busy the machine is. Its errors and log
// go to a file of their own.
class TracingConsole {
public:
    TracingConsole()
        : errors_(taviro::test::freshDir("stderr") / "err.txt"),
          child_("/bin/sh", {"-c", "TAVIRO_TYPE_LOOKUP_WAIT=30 exec \"$0\" --trace --listen 2>\"$1\"",
                             TAVIRO_TYPE_PATH, errors_.string()}) {
        // It answers its first line once it listens.
        listening_ = type({""}).size() == 1;
    }
    bool listening() const { return listening_; }

    // The log's size now, and whether it tells of the settings read again after
    // that, within `timeout`.
    std::size_t logSize() const { return errors().size(); }
    bool settingsReadAgainAfter(std::size_t from, std::chrono::minutes timeout) const {
        return taviro::test::textAppears([this] { return errors(); }, "commands: the settings were read again",
                                         timeout, from);
    }

    // Types the scripts; what each gave, once all have been typed (bounded).
    std::vector<Traced> type(const std::vector<std::string>& scripts) {
        for (const auto& script : scripts) child_.send(script);
        const std::size_t until = committed_ + scripts.size();
        child_.waitUntil([&](const std::string& out) { return committedLines(out) >= until; }, std::chrono::minutes(10));
        std::vector<Traced> runs(1);
        const std::string& out = child_.output();
        for (std::size_t end; runs.size() <= scripts.size() && (end = out.find('\n', parsed_)) != std::string::npos;) {
            const std::string line = out.substr(parsed_, end - parsed_);
            parsed_ = end + 1;
            const auto f = plat::splitFields(line, '\t');
            if (f.size() == 3) {
                runs.back().pages.push_back(taviro::test::tracePageField(std::string(f[2])));
            } else {
                runs.back().committed = line;
                runs.emplace_back();
                ++committed_;
            }
        }
        runs.pop_back();
        return runs;
    }

    // Ends the input; the exit status (0: it ended well).
    int finish() {
        child_.closeInput();
        child_.waitUntil([](const std::string&) { return false; }, std::chrono::minutes(1));
        return child_.wait(std::chrono::minutes(1));
    }

    std::string errors() const { return plat::readWholeFile(errors_).value_or(""); }

private:
    // Lines of committed text in the output: the lines that are not a key's trace.
    static std::size_t committedLines(const std::string& out) {
        std::size_t n = 0;
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            if (plat::splitFields(std::string_view(out).substr(at, end - at), '\t').size() != 3) ++n;
        return n;
    }

    std::filesystem::path errors_;
    taviro::test::ChildProcess child_;
    std::size_t parsed_ = 0;     // output bytes taken into runs
    std::size_t committed_ = 0;  // scripts typed to their end
    bool listening_ = false;
};

// Kelvane's commands, sent on the test's bus. While a console listens, a post
// of "configNeedsReload" returns once the console has read the settings again:
// each save is read before the next, and the next script is typed under the
// last. A console that does not read them again fails the test.
class ConsoleChannel : public plat::CommandChannel {
public:
    void post(const plat::Command& command) override {
        TracingConsole* console = console_.load();
        const std::size_t from = console ? console->logSize() : 0;
        bus_.post(command);
        if (!console || command.name != plat::command::kConfigNeedsReload) return;
        if (!console->settingsReadAgainAfter(from, std::chrono::minutes(2))) {
            ADD_FAILURE() << "the console did not read the settings again: " << console->errors();
            console_.store(nullptr);
        }
    }
    void attach(TracingConsole* console) { console_.store(console); }

private:
    plat::DBusCommandChannel bus_;
    std::atomic<TracingConsole*> console_{nullptr};
};

// The codes of a table file with their words in the file's order.
std::map<std::string, std::vector<std::string>> tableCodes(const fs::path& file) {
    std::map<std::string, std::vector<std::string>> codes;
    const auto text = plat::readWholeFile(file).value_or("");
    for (auto line : plat::splitLines(text)) {
        const auto f = plat::splitFields(line, '\t');
        if (f.size() >= 2 && !f[1].empty()) codes[std::string(f[1])].emplace_back(f[0]);
    }
    return codes;
}

// Some codes of every kind: the shortest, the longest, codes that begin longer ones,
// codes from all over the table, and some named codes where the table has them.
std::vector<std::string> sampleCodes(const std::map<std::string, std::vector<std::string>>& codes) {
    std::vector<std::string> all, prefixes;
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        all.push_back(it->first);
        auto next = std::next(it);
        if (next != codes.end() && next->first.size() > it->first.size() && next->first.starts_with(it->first))
            prefixes.push_back(it->first);
    }
    std::set<std::string> picked;
    auto spread = [&](const std::vector<std::string>& from, std::size_t n) {
        if (from.empty()) return;
        const std::size_t step = std::max<std::size_t>(1, from.size() / n);
        for (std::size_t i = 0; i < from.size() && i / step < n; i += step) picked.insert(from[i]);
    };
    std::vector<std::string> byLength = all;
    std::stable_sort(byLength.begin(), byLength.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    for (std::size_t i = 0; i < 40 && i < byLength.size(); ++i) {
        picked.insert(byLength[i]);
        picked.insert(byLength[byLength.size() - 1 - i]);
    }
    spread(prefixes, 70);
    spread(all, 50);
    // Codes the rules once cut (的, 能力, 转, 马) and the command words.
    for (const char* code : {"dep", "ngli", "kqqni", "nvsm", "sj", "rq", "xq", "z"})
        if (codes.count(code)) picked.insert(code);
    return {picked.begin(), picked.end()};
}

std::string digit(std::size_t position) { return std::to_string(position + 1); }

class ShapeCodeRules : public test::ConsoleTypingFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // The test's home in memory where the machine has room there: every word
    // picked is learnt with synchronous writes, which on a disk shared with
    // other work take most of these tests' time. Both programs find their
    // folders through these variables, as they do on disk.
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << "no bus of the test's own";
        std::error_code ec;
        const auto room = fs::space("/dev/shm", ec);
        std::string folder = "/dev/shm/taviro-rules-XXXXXX";
        if (!ec && room.available >= (std::uintmax_t{2} << 30) && ::mkdtemp(folder.data())) {
            memoryHome_ = folder;
            const std::pair<const char*, fs::path> homes[] = {{"HOME", memoryHome_},
                                                              {"XDG_DATA_HOME", memoryHome_ / ".local/share"},
                                                              {"XDG_CONFIG_HOME", memoryHome_ / ".config"},
                                                              {"XDG_CACHE_HOME", memoryHome_ / ".cache"}};
            for (const auto& [name, path] : homes) {
                const char* before = std::getenv(name);
                savedHomes_.emplace_back(name, before ? before : "");
                fs::create_directories(path, ec);
                ::setenv(name, path.c_str(), 1);
            }
        }
        test::ConsoleTypingFixture::SetUp();
        // The page's commands go to the console on this test's bus.
        NotificationSender::setChannel(commands_);
    }
    void TearDown() override {
        if (console_) {
            commands_->attach(nullptr);
            EXPECT_EQ(console_->finish(), 0) << console_->errors();
            console_.reset();
        }
        test::ConsoleTypingFixture::TearDown();
        commands_.reset();
        for (const auto& [name, value] : savedHomes_) ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ec;
        if (!memoryHome_.empty()) fs::remove_all(memoryHome_, ec);
    }

    fs::path memoryHome_;
    std::vector<std::pair<std::string, std::string>> savedHomes_;
    taviro::test::PrivateBus bus_;
    std::shared_ptr<ConsoleChannel> commands_ = std::make_shared<ConsoleChannel>();
    std::unique_ptr<TracingConsole> console_;

    // The test's console client, started at the first use: from then on each
    // save of the page is read by it before the page goes on.
    TracingConsole& console() {
        if (!console_) {
            console_ = std::make_unique<TracingConsole>();
            EXPECT_TRUE(console_->listening()) << console_->errors();
            commands_->attach(console_.get());
        }
        return *console_;
    }

    // The text each script committed.
    std::vector<std::string> committed(const std::vector<std::string>& scripts) {
        std::vector<std::string> lines;
        for (const auto& run : console().type(scripts)) lines.push_back(run.committed);
        return lines;
    }

    static bool served(const std::function<void(std::function<void(bool)>)>& start) {
        return test::serveUntilDone(start, std::chrono::seconds(300));
    }

    // A new profile's first click on 纯码表: the page builds 五笔86 and picks it.
    void pickTheFirstTable(ConfigManager& config) {
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        ASSERT_TRUE(served([&](std::function<void(bool)> done) {
            tab.setTablePicked(done);
            tab.didSelectPage(Tab2Controller::codeTablesAlone);
        }));
        ASSERT_EQ(ConfigManager(perUser_).codeTableName, "五笔86");
    }

    // Each script typed under each case's settings, set through the page; the text
    // committed, without the space a rule left to the application.
    template <typename Case>
    void typeCases(CodeTablePage& page, const std::vector<std::string>& scripts, const Case& cases) {
        for (const auto& c : cases) {
            ASSERT_TRUE(page.setCommitRule(c.rule));
            page.setEmptyCleanIndex(c.emptyCode);
            page.setEmptySlide(c.slide);
            auto lines = committed(scripts);
            for (auto& line : lines)
                while (!line.empty() && line.back() == ' ') line.pop_back();
            EXPECT_EQ(lines, c.typed) << page.commitRules()[c.rule] << ", 空码 " << c.emptyCode
                                      << (c.slide ? "" : "，空码滑动关");
        }
    }

    struct RuleCase {
        int rule, emptyCode;
        bool slide;
        std::vector<std::string> typed;
    };
    // Every rule the page offers from `firstRule` on, under every empty-code
    // choice, with 空码滑动 on and, for the rules that look at empty codes, off:
    // `typed(rule)` is what the scripts give.
    static std::vector<RuleCase> everyChoice(const CodeTablePage& page, int firstRule,
                                             const std::function<std::vector<std::string>(int)>& typed) {
        std::vector<RuleCase> cases;
        for (int rule = firstRule; rule < 5; ++rule) {
            if (!page.commitRuleOffered(rule)) continue;
            for (int emptyCode : {0, 1, 2})
                for (bool slide : {true, false})
                    if (rule >= 3 || slide) cases.push_back({rule, emptyCode, slide, typed(rule)});
        }
        return cases;
    }

    // Types every sampled code and picks its first two words from the page it shows;
    // the failures are told with the rule and the code.
    static void typeEveryCode(TracingConsole& console, const std::map<std::string, std::vector<std::string>>& codes,
                              const std::vector<std::string>& sample, const std::string& rule) {
        std::vector<std::string> scripts;
        for (const auto& code : sample) scripts.push_back(code + "{Esc}");
        // The codes and then the picks from their pages.
        const auto shown = console.type(scripts);
        ASSERT_EQ(shown.size(), sample.size()) << rule << console.errors();

        std::vector<std::string> picks, words;
        std::size_t failures = 0;
        auto fail = [&](const std::string& what) {
            if (++failures <= 12) ADD_FAILURE() << rule << ": " << what;
        };
        for (std::size_t i = 0; i < sample.size(); ++i) {
            const std::string& code = sample[i];
            const auto& entries = codes.at(code);
            const Traced& run = shown[i];
            if (run.pages.size() != code.size() + 1) {
                fail(code + ": " + std::to_string(run.pages.size()) + " keys traced");
                continue;
            }
            if (!run.committed.empty()) {
                // Committed by the rule at the code's last key: its only word.
                if (run.committed != entries.front() || entries.size() != 1)
                    fail(code + " committed " + run.committed + " by itself");
                continue;
            }
            const auto& page = run.pages[code.size() - 1];
            for (std::size_t rank = 0; rank < 2 && rank < entries.size(); ++rank) {
                const auto at = std::find(page.begin(), page.end(), entries[rank]);
                if (at == page.end() || std::size_t(at - page.begin()) != rank) {
                    std::string list;
                    for (const auto& w : page) list += w + " ";
                    fail(code + ": " + entries[rank] + " is not at place " + digit(rank) + " of " + list);
                    continue;
                }
                picks.push_back(code + (rank == 0 ? std::string(" ") : digit(rank)));
                words.push_back(entries[rank]);
            }
        }
        const auto typed = console.type(picks);
        ASSERT_EQ(typed.size(), picks.size()) << rule << console.errors();
        for (std::size_t i = 0; i < picks.size(); ++i) {
            // A code its rule committed leaves the space to the application.
            const std::string& line = typed[i].committed;
            if (line != words[i] && line != words[i] + " ") fail(picks[i] + " typed " + line + ", not " + words[i]);
        }
        EXPECT_EQ(failures, 0u) << rule << ": " << failures << " codes of " << sample.size() << " failed";
    }
};

TEST_P(ShapeCodeRules, EveryCodeTypesUnderEveryRuleOffered) {
    const std::string title = GetParam();
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    ASSERT_TRUE(served([&](std::function<void(bool)> done) {
        tab.setTablePicked(done);
        tab.didSelectPage(Tab2Controller::codeTablesAlone);
    }));
    CodeTablePage page(config, TableLocations::current());
    page.install();
    page.willAppear();
    ASSERT_TRUE(served([&](std::function<void(bool)> done) { page.selectMainCodeTable(title, nullptr, done); }));
    ASSERT_EQ(ConfigManager(perUser_).codeTableName, title);

    const auto codes = tableCodes(page.userFolder() / (title + ".txt"));
    ASSERT_FALSE(codes.empty());
    const auto sample = sampleCodes(codes);
    const auto titles = page.commitRules();
    int offered = 0;
    for (int rule = 0; rule < 5; ++rule) {
        if (!page.commitRuleOffered(rule)) {
            // A rule left out is said on the page.
            EXPECT_FALSE(page.codeLengthNote().empty()) << titles[rule];
            continue;
        }
        ++offered;
        ASSERT_TRUE(page.setCommitRule(rule));
        // 空码滑动 is on at first; the rules that look at empty codes are typed without it
        // too, and then with empty codes cleared as well.
        for (bool slide : {true, false}) {
            if (!slide && rule < 3) continue;
            page.setEmptySlide(slide);
            typeEveryCode(console(), codes, sample, titles[rule] + (slide ? "" : "，空码滑动关"));
        }
        if (rule >= 3) {
            page.setEmptyCleanIndex(1);
            typeEveryCode(console(), codes, sample, titles[rule] + "，空码滑动关，空码自动清空");
            page.setEmptyCleanIndex(0);
        }
        page.setEmptySlide(true);
    }
    EXPECT_GE(offered, 3);
}

// After a code with no word (aaac in 五笔86), the key that clears it starts the next
// code (wqiy, 你) under every rule and every choice of what an empty code does; a rule
// that keeps the empty code keeps the keys after it too.
TEST_F(ShapeCodeRules, TheKeyThatClearsAnEmptyCodeStartsTheNext) {
    ConfigManager config(perUser_);
    ASSERT_NO_FATAL_FAILURE(pickTheFirstTable(config));
    CodeTablePage page(config, TableLocations::current());
    page.willAppear();
    const struct {
        int rule, emptyCode;  // the pop-ups' indexes
        const char* typed;
    } cases[] = {
        // Under 空格上屏 nothing is cleared before Space: the keys have no word,
        // so Space commits them as typed, or clears them when it is to.
        {0, 0, "aaacwqiy"}, {0, 1, "aaacwqiy"}, {0, 2, ""},
        // The empty code is cleared at its fourth key, or kept.
        {1, 0, "aaacwqiy"}, {1, 1, "你"},     {1, 2, ""},
        {2, 0, "aaacwqiy"}, {2, 1, "你"},     {2, 2, ""},
        // The key that empties a code pushes the word before it: aaa|cwqi|y.
        {3, 0, "工验钞主"}, {3, 1, "工验钞主"}, {3, 2, "工验钞主"},
        {4, 0, "工验钞主"}, {4, 1, "工验钞主"}, {4, 2, "工验钞主"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(page.setCommitRule(c.rule));
        page.setEmptyCleanIndex(c.emptyCode);
        EXPECT_EQ(committed({"aaacwqiy "}), std::vector<std::string>{c.typed})
            << page.commitRules()[c.rule] << " " << c.emptyCode;
    }
}

// With 空码滑动 off, co has no word of its own (only longer codes) and cow begins no
// code of 五笔86: the w is a key that empties the code. The code before it is kept
// or cleared as the empty-code choice says, as every rule does with its empty
// codes, and the w is never lost: cleared, it starts wqiy (你).
TEST_F(ShapeCodeRules, AKeyAfterAWordlessPrefixIsAnEmptyCodeUnderEveryChoice) {
    ConfigManager config(perUser_);
    ASSERT_NO_FATAL_FAILURE(pickTheFirstTable(config));
    CodeTablePage page(config, TableLocations::current());
    page.willAppear();
    const struct {
        int rule, emptyCode;
        bool slide;
        std::vector<std::string> typed;
    } cases[] = {
        // 空格上屏: Space commits the keys as typed, or clears them.
        {0, 0, false, {"cowqiy"}}, {0, 1, false, {"cowqiy"}}, {0, 2, false, {""}},
        // The rules with a code length clear an empty code at that length (cowq), or
        // at the key past it (cowqi): iy (注) is typed after it.
        {1, 0, false, {"cowqiy"}}, {1, 1, false, {"注"}}, {1, 2, false, {""}},
        {2, 0, false, {"cowqiy"}}, {2, 1, false, {"注"}}, {2, 2, false, {""}},
        // The empty-code rules: the w clears co when it is to, and starts wqiy.
        {3, 0, false, {"cowqiy"}}, {3, 1, false, {"你"}}, {3, 2, false, {""}},
        {4, 0, false, {"cowqiy"}}, {4, 1, false, {"你"}}, {4, 2, false, {""}},
    };
    typeCases(page, {"cowqiy "}, cases);
}

// Custom phrases under codes longer than the keys typed: aaaw has one word and no
// longer code in 五笔86, aaac and cow begin none. Added through the custom-phrase
// editor, they keep 空码直接上屏 from committing aaaw, keep the empty-code rules
// from pushing out 工 (aaa) at the c or clearing co at the w, and can be typed.
TEST_F(ShapeCodeRules, ACustomPhraseWithALongerCodeKeepsItsCodeOpen) {
    ConfigManager config(perUser_);
    ASSERT_NO_FATAL_FAILURE(pickTheFirstTable(config));
    {
        ModelManager store(perUser_);
        CustomPhraseEditor editor(store);
        ASSERT_TRUE(editor.importRows({{"aaawj", "工薪阶层"}, {"aaacx", "工作日志"}, {"cowx", "自定短语"}}));
    }
    CodeTablePage page(config, TableLocations::current());
    page.willAppear();
    const std::vector<std::string> scripts = {"aaawj ", "aaaw ", "aaacx ", "cowx "};
    const std::vector<std::string> phrases = {"工薪阶层", "斯蒂芬", "工作日志", "自定短语"};
    struct Case {
        int rule, emptyCode;
        bool slide;
        std::vector<std::string> typed;
    };
    std::vector<Case> cases;
    for (int rule : {0, 3, 4})
        for (int emptyCode : {0, 1, 2})
            for (bool slide : {true, false}) cases.push_back({rule, emptyCode, slide, phrases});
    typeCases(page, scripts, cases);
}

// Common English words of five to ten letters, the reported ones among them.
const char* const kEnglishWords[] = {
    "about",    "people",   "admits",    "because",  "advances",  "afraid",   "ancient",  "authors",
    "changed",  "dating",   "decide",    "dedicated", "designed", "during",   "equipment", "examined",
    "exceptions", "expecting", "facts",  "flashed",  "fully",     "gather",   "genuine",  "glass",
    "grave",    "holding",  "human",     "imply",    "indeed",    "informing", "inner",   "kills",
    "knows",    "learns",   "lights",    "loose",    "machines",  "march",    "minority", "notices",
    "obtained", "obtains",  "offers",    "operating", "parts",    "pleasant", "pocket",   "pound",
    "preserve", "proposes", "quiet",     "reaching", "refused",   "rejects",  "relation", "reliable",
    "reply",    "restored", "restores",  "returns",  "section",   "sense",    "simplest", "society",
    "stations", "story",    "strength",  "suitably", "technical", "thing",    "titles",   "transfers",
    "under",    "vaguely",  "willed",    "worse",
};

// English typed inline (中英混输 is on at first) goes in whole with Space under
// every rule and every choice of what an empty code does: a rule that commits
// by length or by an empty code waits while the keys spell a word the list
// offers. A word with a table code of five keys or more at its start is left
// out: that code's words are listed, not English.
TEST_P(ShapeCodeRules, EnglishWordsGoInWholeUnderEveryRule) {
    const std::string title = GetParam();
    ConfigManager config(perUser_);
    ASSERT_NO_FATAL_FAILURE(pickTheFirstTable(config));
    CodeTablePage page(config, TableLocations::current());
    page.willAppear();
    ASSERT_TRUE(served([&](std::function<void(bool)> done) { page.selectMainCodeTable(title, nullptr, done); }));
    const auto codes = tableCodes(page.userFolder() / (title + ".txt"));
    std::vector<std::string> scripts, words;
    for (const std::string word : kEnglishWords) {
        bool coded = false;
        for (std::size_t n = 5; n <= word.size() && !coded; ++n) coded = codes.count(word.substr(0, n)) > 0;
        if (coded) continue;
        scripts.push_back(word + " ");
        words.push_back(word);
    }
    ASSERT_GE(words.size(), std::size(kEnglishWords) * 9 / 10);
    typeCases(page, scripts, everyChoice(page, 0, [&](int) { return words; }));
}

// abou (𦵸 alone) begins about. The rules that commit it by itself wait while
// the keys may still spell the word, and every key that does not go on with it
// acts as it did without the wait: codes typed one after another, a digit, a
// punctuation key, Backspace and Escape come out as before.
TEST_F(ShapeCodeRules, KeysAfterACodeThatBeginsAWordActAsBefore) {
    ConfigManager config(perUser_);
    ASSERT_NO_FATAL_FAILURE(pickTheFirstTable(config));
    CodeTablePage page(config, TableLocations::current());
    page.willAppear();
    const std::vector<std::string> scripts = {"abouwqiy ", "abou1", "abou,", "abou{BS}{BS}", "abou{Esc}",
                                              "abou ", "about "};
    // Committed by itself at u (the digit, the comma and Backspace then act on
    // the text), or kept for the key after it: pushed out by the next code, picked
    // by the digit, committed before the comma (no earlier page to go back to),
    // edited by Backspace.
    const std::vector<std::string> byItself = {"𦵸你", "𦵸1", "𦵸，", "", "𦵸", "𦵸", "about"};
    const std::vector<std::string> kept = {"𦵸你", "𦵸", "𦵸，", "", "", "𦵸", "about"};
    typeCases(page, scripts, everyChoice(page, 1, [&](int rule) { return rule == 1 || rule == 4 ? byItself : kept; }));
}

// Addresses go in as typed under every rule: after "@", or "www.", or a "."
// with no page to turn, the keys are kept as typed (gmai alone is 𣍖).
TEST_F(ShapeCodeRules, AddressesGoInAsTypedUnderEveryRule) {
    ConfigManager config(perUser_);
    ASSERT_NO_FATAL_FAILURE(pickTheFirstTable(config));
    CodeTablePage page(config, TableLocations::current());
    page.willAppear();
    const std::vector<std::string> addresses = {"me@qq.com", "john@gmail.com", "www.qq.com", "www.163.com.cn",
                                                "info@example.org", "admin@mail.qq.com"};
    std::vector<std::string> scripts;
    for (const auto& a : addresses) scripts.push_back(a + " ");
    typeCases(page, scripts, everyChoice(page, 0, [&](int) { return addresses; }));
}

INSTANTIATE_TEST_SUITE_P(ShippedTables, ShapeCodeRules,
                         ::testing::Values("自然码", "雅虎倉頡", "五笔86", "大牛双拼", "键道3", "键道3音笔", "仓颉五代",
                                           "五笔画", "星空键道6.2", "09五笔第一代", "智能 ABC 固顶码"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return "Table" + std::to_string(info.index);
                         });

} // namespace
} // namespace kelvane
#endif
