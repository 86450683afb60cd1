// The console client as a user runs it: from the build tree, on the test's
// fresh home, through the real server, controller, engine and data.
#ifdef TAVIRO_TYPE_PATH
#include <gtest/gtest.h>

#include "support/ConsoleClient.h"
#include "support/TestHome.h"
#include "support/TextAppears.h"
#include "support/TracePages.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Notifications/Command.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "Platform/Notifications/DBusCommandChannel.h"

#include <sqlite3.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace taviro::test {
namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;  // with `errors` given to run
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program; with `home`, the program's home and data folders lie there;
// with `errors`, what it writes to standard error goes to that file and into `err`.
ProgramRun run(const std::vector<std::string>& args, const std::string& input = {},
               const std::optional<std::filesystem::path>& home = std::nullopt,
               const std::optional<std::filesystem::path>& errors = std::nullopt) {
    std::string env;
    if (home) {
        const std::string h = home->string();
        env = "HOME=" + quoted(h) + " XDG_DATA_HOME=" + quoted(h + "/data") + " XDG_CONFIG_HOME=" +
              quoted(h + "/config") + " XDG_CACHE_HOME=" + quoted(h + "/cache") + " ";
    }
    // Bounded: a program that hangs fails the test with status 124. Lookups
    // wait for their words however busy the machine: no verdict rests on speed.
    std::string command = "printf '%s' " + quoted(input) + " | " + env + "TAVIRO_TYPE_LOOKUP_WAIT=30 timeout 300 " + quoted(TAVIRO_TYPE_PATH);
    for (const auto& a : args) command += " " + quoted(a);
    command += " 2>" + (errors ? quoted(errors->string()) : std::string("/dev/null"));
    ProgramRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (errors) r.err = plat::readWholeFile(*errors).value_or("");
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Console, PrintsTheCommittedText) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"nihao "}, "", 0, "你好\n"},
        {{}, "nihao \n;h\nabc{Return}\n", 0, "你好\n《》\nabc\n"},
        {{"{Nope}"}, "", 1, ""},
        {{"--bogus"}, "", 2, ""},
    };
    for (const auto& c : cases) {
        // Each run in a home of its own: this test process may hold the shared
        // home's store open, and the child would wait on its locks.
        const ProgramRun r = run(c.args, c.input, freshDir("console"));
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_EQ(r.out, c.out) << c.input;
    }
}

// No machine the console runs on has a Touch Bar, and no console run shows
// one: its output and its errors tell nothing of it, whatever the run opens
// and closes (a candidate window, a client per line).
TEST(Console, SaysNothingOfATouchBar) {
    const struct {
        std::vector<std::string> args;
        std::string input, committed;
    } cases[] = {
        {{"nihao "}, "", "你好\n"},
        {{"--trace", "zhongguo{Esc}", "nihao "}, "", "{Esc}\t\t\n"},
        {{}, "nihao \nwo{Esc}\n;h\n", "《》\n"},
    };
    for (const auto& c : cases) {
        auto child = console(freshDir("console-touchbar"), c.args);
        child->send(c.input);
        child->closeInput();
        EXPECT_EQ(finish(*child), 0);
        EXPECT_NE(child->output().find(c.committed), std::string::npos) << child->output();
        EXPECT_EQ(child->output().find("Touch Bar"), std::string::npos) << child->output();
    }
}

TEST(Console, TraceShowsTheMarkedTextAndThePageAfterEachKey) {
    const ProgramRun r = run({"--trace", "zhongguoren "}, {}, freshDir("console-trace"));
    ASSERT_EQ(r.status, 0);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 13u);  // eleven letters, the space, the committed text
    EXPECT_EQ(out[0].rfind("z\tz\t", 0), 0u) << out[0];
    EXPECT_EQ(out[10].rfind("n\tzhongguoren\t[1.", 0), 0u) << out[10];
    EXPECT_NE(out[10].find("中国人"), std::string::npos) << out[10];
    EXPECT_EQ(out[11], "{Space}\t\t");
    EXPECT_EQ(out[12], "中国人");
}

TEST(Console, AWordChosenInOneRunLeadsInTheNext) {
    // A home of its own: this test process may hold the shared home's store open.
    const auto home = freshDir("console-learning");
    const ProgramRun first = run({"shi5"}, {}, home);  // the fifth candidate of "shi"
    ASSERT_EQ(first.status, 0);
    const auto chosen = lines(first.out);
    ASSERT_EQ(chosen.size(), 1u);
    ASSERT_FALSE(chosen[0].empty());
    for (const char* side : {"user.db-journal", "user.db-wal"})
        EXPECT_FALSE(std::filesystem::exists(home / "data" / "TaviroMac" / side)) << side;

    const ProgramRun second = run({"--trace", "shi"}, {}, home);
    ASSERT_EQ(second.status, 0);
    const auto out = lines(second.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].rfind("i\tshi\t[1." + chosen[0] + "]", 0), 0u) << out[2];
}

// The words of a trace's page: "[1.方案] 2.反感 3.放" -> 方案, 反感, 放.
std::vector<std::string> pageWords(const std::string& page) {
    std::vector<std::string> words;
    std::istringstream in(page);
    for (std::string token; in >> token;) {
        if (!token.empty() && token.front() == '[') token.erase(0, 1);
        if (!token.empty() && token.back() == ']') token.pop_back();
        const auto dot = token.find('.');
        if (dot != std::string::npos) words.push_back(token.substr(dot + 1));
    }
    return words;
}

// The page shown after the last key of each line typed, by the line's keys
// (the first time those keys were shown).
std::map<std::string, std::vector<std::string>> lastPages(const std::string& trace) {
    std::map<std::string, std::vector<std::string>> pages;
    for (const auto& line : lines(trace)) {
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        pages.emplace(line.substr(first + 1, second - first - 1), pageWords(line.substr(second + 1)));
    }
    return pages;
}

void writeSettings(const std::filesystem::path& home, const std::vector<std::string>& onKeys) {
    const auto folder = home / "data" / "TaviroMac";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "config.plist");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& key : onKeys) out << "<key>" << key << "</key><true/>\n";
    out << "</dict>\n</plist>\n";
}

// Each word stands on the page after the one before it, the first leading it.
void expectInOrder(const std::map<std::string, std::vector<std::string>>& pages, const std::string& keys,
                   const std::vector<std::string>& words) {
    const auto it = pages.find(keys);
    ASSERT_NE(it, pages.end()) << keys;
    const auto& page = it->second;
    std::string shown;
    for (const auto& w : page) shown += w + " ";
    ASSERT_FALSE(page.empty()) << keys;
    EXPECT_EQ(page.front(), words.front()) << keys << ": " << shown;
    auto at = page.begin();
    for (const auto& w : words) {
        const auto found = std::find(at, page.end(), w);
        EXPECT_NE(found, page.end()) << keys << ": " << w << " not after the words before it on " << shown;
        if (found == page.end()) break;
        at = found + 1;
    }
}

// Keys and the words their last page shows, in this order.
struct PageCase {
    const char* keys;
    std::vector<std::string> words;
};

// Types each case's keys (then Escape) and then the lines of `commits`, in
// one run on a new profile: every case's words stand in order on its page,
// and the run's last committed lines are `committed`.
void expectPagesThenCommits(const std::vector<PageCase>& cases, const std::string& commits,
                            const std::vector<std::string>& committed, const char* folder) {
    std::string input;
    for (const auto& c : cases) input += std::string(c.keys) + "{Esc}\n";
    input += commits;
    const ProgramRun r = run({"--trace"}, input, freshDir(folder));
    ASSERT_EQ(r.status, 0);
    const auto pages = lastPages(r.out);
    for (const auto& c : cases) expectInOrder(pages, c.keys, c.words);
    std::vector<std::string> got;
    for (const auto& line : lines(r.out))
        if (!line.empty() && line.find('\t') == std::string::npos) got.push_back(line);
    ASSERT_GE(got.size(), committed.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(committed.size()), got.end()),
              committed);
}

// Keys that cut into syllables two ways offer every reading on the first
// page, the likelier first; an apostrophe fixes the cut.
TEST(Console, EveryReadingOfTheKeysOnTheFirstPage) {
    const std::vector<PageCase> cases = {
        {"fangan", {"方案", "反感"}},
        {"pingan", {"平安"}},
        {"wanan", {"晚安"}},
        {"dangan", {"档案", "胆敢"}},
        {"lianai", {"恋爱"}},
        {"qinai", {"亲爱"}},
        {"changan", {"长安"}},
        {"zhenai", {"真爱", "珍爱"}},
        {"enai", {"恩爱"}},
        {"yanan", {"延安"}},
        {"jianao", {"煎熬"}},
        {"fangai", {"妨碍"}},
        {"renai", {"仁爱"}},
        {"jine", {"金额"}},
        {"xian", {"先", "西安"}},
        {"danganguanli", {"档案管理", "档案"}},
        {"pinganguilai", {"平安归来", "平安"}},
        {"wananqinaide", {"晚安亲爱的", "晚安"}},
        {"zhegefanganbucuo", {"这个方案不错"}},
        {"wanangeiwodahuidianhua", {"晚安给我打回电话"}},
        {"fanganyijingdingle", {"方案已经定了", "方案"}},
        {"dangannaguolaile", {"档案拿过来了", "档案"}},
        {"xianjiaotongdaxue", {"西安交通大学", "先交通大学", "西安"}},
        {"xiangaosu", {"先告诉"}},
        {"xianzaijidianle", {"现在几点了", "现在"}},
        {"fan'gan", {"反感"}},
        {"xi'an", {"西安"}},
    };
    // The committed lines: the likelier reading with Space, the other with its digit.
    expectPagesThenCommits(cases, "fangan \npingan \nfangan2\nwanangeiwodahuidianhua \nxianjiaotongdaxue \n",
                           {"方案", "平安", "反感", "晚安给我打回电话", "西安交通大学"}, "console-readings");
}

// A syllable that ends in a vowel before a word that begins with a or e
// splits where the phrase reads likelier (ku'an of 仓库安装), and stays whole
// where it reads likelier whole; an apostrophe forces the split.
TEST(Console, ASyllableSplitsInsideAPhrase) {
    const std::vector<PageCase> cases = {
        {"cangkuanzhuang", {"仓库安装", "仓库"}},
        {"nianzhuang", {"你安装"}},
        {"yunxuanzhuang", {"允许安装"}},
        {"shijianzhuang", {"实际安装"}},
        {"bubianzhuang", {"不必安装"}},
        {"bixuewai", {"必须额外"}},
        {"liechuanzhao", {"列出按照"}},
        {"dangankuanzhuang", {"档案库安装"}},
        {"woquxianjiaotongdaxue", {"我去西安交通大学"}},
        {"ni'anzhuang", {"你安装"}},
        {"xian", {"先", "西安"}},
        {"jian", {"见"}},
        {"nian", {"年"}},
        {"xiangaosu", {"先告诉"}},
        {"xianjiaotongdaxue", {"西安交通大学", "先交通大学"}},
        {"fangan", {"方案", "反感"}},
        {"jine", {"金额"}},
    };
    expectPagesThenCommits(cases, "cangkuanzhuang \nbixuewai \n", {"仓库安装", "必须额外"}, "console-splits");
}

// A long composition whose sentence splits a syllable keeps its first words
// on the first page beside the sentence, typed straight or after a Backspace;
// the sentence as typed, as long, comes behind them.
TEST(Console, ALongSplitSentenceKeepsTheFirstWordsOnItsPage) {
    const std::vector<PageCase> cases = {
        {"qingnibixuewaijiancharuanjianbao", {"请你必须额外检查软件包", "请你"}},
        {"woquxianjiaotongdaxuekanpengyoumen", {"我去西安交通大学看朋友们", "我去"}},
        {"shiyongzhebixuewaijiancharuanjianbao", {"使用者必须额外检查软件包", "使用者"}},
        {"zhegeruanjiandeshiyongzhebixuewai{BS}i", {"这个软件的使用者必须额外", "这个软件"}},
        // Short ones keep the sentence as typed beside the sentence.
        {"xianjiaotongdaxue", {"西安交通大学", "先交通大学", "西安"}},
    };
    std::vector<std::string> args = {"--trace"};
    for (const auto& c : cases) args.push_back(c.keys);
    const ProgramRun r = run(args, {}, freshDir("console-long-splits"));
    ASSERT_EQ(r.status, 0);
    const auto pages = finalTracePages(lines(r.out));
    ASSERT_EQ(pages.size(), cases.size()) << r.out;
    for (std::size_t i = 0; i < cases.size(); ++i)
        expectInOrder({{cases[i].keys, pages[i]}}, cases[i].keys, cases[i].words);
}

// Backspace leaves the sentence a correction made as typing the keys gives it.
TEST(Console, BackspaceKeepsACorrectedSentence) {
    const struct {
        const char* setting;
        const char* keys;
        const char* word;
    } cases[] = {
        {"Gn2ng", "quagnndeshuj{BS} ", "全功能的书"},
        {"Gn2ng", "quagnndeshu ", "全功能的书"},
    };
    for (const auto& c : cases) {
        const auto home = freshDir("console-correction-backspace");
        writeSettings(home, {c.setting});
        const ProgramRun r = run({c.keys}, {}, home);
        ASSERT_EQ(r.status, 0) << c.keys;
        const auto out = lines(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), c.word) << c.setting << " " << c.keys;
    }
}

// A correction that is on is tried before the rest of the keys is cut.
TEST(Console, CorrectionsComeBeforeTheRestIsCut) {
    struct Case {
        const char* setting;
        const char* keys;
        const char* word;
    } cases[] = {
        {"Gn2ng", "zhognguo", "中国"},
        {"Uen2un", "luen", "论"},
        {"Uen2un", "luenwen", "论文"},
    };
    for (const auto& c : cases) {
        const auto home = freshDir("console-corrections");
        writeSettings(home, {c.setting});
        const ProgramRun r = run({"--trace", std::string(c.keys) + " "}, {}, home);
        ASSERT_EQ(r.status, 0) << c.keys;
        expectInOrder(lastPages(r.out), c.keys, {c.word});
        const auto out = lines(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), c.word) << c.setting << " " << c.keys;
    }
}

TEST(Console, HelpListsTheEscapes) {
    const ProgramRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* escape : {"{Left}", "{PageDown}", "{Shift}", "{Ctrl}", "{C-x}", "{BS}", "{Esc}"})
        EXPECT_NE(r.out.find(escape), std::string::npos) << escape;
}

// Nothing at a database path may stop start-up: a FIFO is not opened.
TEST(Console, AFifoAtADatabasePathDoesNotStopStartUp) {
    for (const char* name : {"custom.db", "user.db-journal"}) {
        const auto home = freshDir("console-fifo");
        const auto folder = home / "data" / "TaviroMac";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0);
        const ProgramRun r = run({"nihao "}, {}, home);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, "你好\n") << name;
    }
}

// What the user types never goes through a link planted in a database's place:
// the file it leads to (or the missing one it names) stays as it was, over two
// runs, and the link is set aside beside the fresh file. One database a test: each
// case runs the program twice.
class ConsoleDatabasePlace : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleDatabasePlace, LinksInTheDatabasesPlacesAreNeverWrittenThrough) {
    namespace fs = std::filesystem;
    enum Plant { link, dangling, hardLink, fifo, directory };
    const char* const kinds[] = {"link", "dangling link", "hard link", "FIFO", "folder"};
    const std::string file = GetParam();
    const char* name = file.c_str();
    for (const Plant plant : {link, dangling, hardLink, fifo, directory}) {
        const std::string what = std::string(name) + " as a " + kinds[plant];
        SCOPED_TRACE(what);
        const auto home = freshDir("console-link");
        const auto folder = home / "data" / "TaviroMac";
        fs::create_directories(folder);
        const auto outsideDir = freshDir("console-outside");
        const auto outside = outsideDir / "other.db";
        if (plant == link || plant == hardLink) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(outside.c_str(), &db), SQLITE_OK);
            sqlite3_exec(db, "CREATE TABLE other (x); INSERT INTO other VALUES (1);", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            fs::permissions(outside, fs::perms(0644));
        }
        if (plant == hardLink)
            fs::create_hard_link(outside, folder / name);
        else if (plant == fifo)
            ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
        else if (plant == directory)
            fs::create_directory(folder / name);
        else
            fs::create_symlink(outside, folder / name);
        const auto state = [&] {
            std::ostringstream s;
            for (const auto& e : fs::directory_iterator(outsideDir)) {
                struct stat st {};
                ::lstat(e.path().c_str(), &st);
                std::ifstream in(e.path(), std::ios::binary);
                s << e.path().filename().string() << ' ' << (st.st_mode & 07777) << ' ' << in.rdbuf() << '\n';
            }
            return s.str();
        };
        const std::string before = state();
        for (int runs = 0; runs < 2; ++runs) {
            const ProgramRun r = run({"nihao ", "zhongguo "}, {}, home);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "你好\n中国\n");
            EXPECT_EQ(state(), before) << "the outside file changed, run " << runs + 1;
        }
        int aside = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind(std::string(name) + ".unusable-", 0) == 0) ++aside;
        // A dangling link is set aside too (it may be the user's own, to a file not
        // there yet), and the starting phrases take custom.db's place.
        EXPECT_EQ(aside, 1);
        struct stat st {};
        ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleDatabasePlace, ::testing::Values("user.db", "keys.db", "think.db", "custom.db"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Two clients on one per-user folder: neither keeps user.db locked, and every
// commit of both is learnt.
TEST(Console, TwoClientsShareTheFolder) {
    const auto home = freshDir("console-shared");
    std::string input;
    for (int i = 0; i < 20; ++i) input += "nihao \n";
    ProgramRun first, second;
    std::thread other([&] { second = run({}, input, home); });
    first = run({}, input, home);
    other.join();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(lines(first.out).size(), 20u);
    EXPECT_EQ(lines(second.out).size(), 20u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home / "data" / "TaviroMac" / "user.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(Weight) FROM \"Quanpin\" WHERE Word='你好'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // One row: the first commit adds it with weight 0, each later one adds 1.
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    EXPECT_EQ(sqlite3_column_int(st, 1), 39);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A home whose config.plist holds the given settings (true/false keys,
// numbers, or text values written as they stand).
std::filesystem::path homeWith(const char* name, const std::vector<std::pair<std::string, std::string>>& keys) {
    const auto home = freshDir(name);
    const auto folder = home / "data" / "TaviroMac";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "config.plist");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : keys) {
        out << "<key>" << key << "</key>";
        if (value == "true" || value == "false")
            out << "<" << value << "/>\n";
        else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            out << "<integer>" << value << "</integer>\n";
        else
            out << "<string>" << value << "</string>\n";
    }
    out << "</dict></plist>\n";
    return home;
}

// Lines typed into `taviro-type --listen` on `home`, one output line each;
// with `hold`, a sender on the session bus holds the store ("okToUse" false)
// from before the first line until all of them have been sent.
std::vector<std::string> typeWhileListening(const std::filesystem::path& home, const std::vector<std::string>& lines,
                                            bool hold) {
    const auto errors = home / "stderr.txt";
    const std::string h = home.string();
    ChildProcess child("/usr/bin/env", {"HOME=" + h, "XDG_DATA_HOME=" + h + "/data", "XDG_CONFIG_HOME=" + h + "/config",
                                        "XDG_CACHE_HOME=" + h + "/cache", "TAVIRO_TYPE_LOOKUP_WAIT=30", "/bin/sh", "-c",
                                        "exec \"$0\" --listen 2>\"$1\"", TAVIRO_TYPE_PATH, errors.string()});
    const auto log = [&] { return plat::readWholeFile(errors).value_or(""); };
    // It answers its first line once it listens.
    EXPECT_EQ(child.ask("", std::chrono::minutes(2)), "") << log();
    plat::DBusCommandChannel sender;
    const auto okToUse = [&](bool ok) {
        plat::Command c = plat::Command::plain(plat::command::kOkToUse);
        c.userInfo[plat::command::kOkToUseKey] = ok;
        sender.post(c);
        EXPECT_TRUE(sender.flush(std::chrono::seconds(60)));
    };
    if (hold) {
        okToUse(false);
        EXPECT_TRUE(textAppears(log, "commands: the store is held", std::chrono::minutes(2))) << log();
    }
    for (const auto& line : lines) child.send(line);
    if (hold) okToUse(true);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(child.nextLine(std::chrono::minutes(2)));
    child.closeInput();
    EXPECT_EQ(finish(child), 0) << log();
    EXPECT_EQ(log().find("dropped"), std::string::npos) << log();
    return out;
}

// Lines typed while a sender on the session bus holds the store wait for it,
// and each gives what it gives without a hold once it is back: nothing is
// dropped, and every line keeps its own words, in full and double pinyin.
TEST(Console, LinesTypedWhileASenderHoldsTheStoreAreTypedOnceItIsBack) {
    const std::vector<std::string> lines = {"nihao ", "women shijie ", "ni{Esc}hao ", "zhongguo{BS}o ",
                                            "wo{Down} ", "ta, ", "xian{Right} hao"};
    for (const char* quanPin : {"true", "false"}) {
        SCOPED_TRACE(std::string("QuanPin ") + quanPin);
        const auto without = typeWhileListening(homeWith("console-unheld", {{"QuanPin", quanPin}}), lines, false);
        const auto held = typeWhileListening(homeWith("console-held", {{"QuanPin", quanPin}}), lines, true);
        EXPECT_EQ(held, without);
        EXPECT_NE(without.front(), "");
    }
}

// A buffer with no words of its own offers only its own keys: never the words
// of an earlier buffer of the composition, and no key is lost.
TEST(Console, ABufferWithoutWordsOffersItsKeysAsTyped) {
    struct Case {
        const char* keys;
        const char* committed;
        bool endsWith = false;  // `committed` is what the text ends with
    };
    const std::vector<std::pair<const char*, std::vector<Case>>> ways = {
        {"full pinyin",
         {
             {"nihao7  ", "nihao7 "},        // a digit above the count joins the code
             {"nihao777  ", "nihao777 "},
             {"ni9hao   ", "ni9hao  "},
             {"xian8hao  ", "xian8hao "},
             {"nihaoi  ", "你好i"},          // one key left after the word
             {"nihaoii  ", "你好ii"},        // several
             // The third candidate (no emoji of ni'hao, which would take the
             // whole buffer) leaves them too.
             {"nihaoii3  ", "ii ", true},
         }},
        {"double pinyin",
         {
             {"womf99  ", "我们99"},
             {"womf7  ", "我们7"},
             {"nihk8  ", "你好8"},
             {"wo9  ", "我9"},
         }},
    };
    for (const auto& [way, cases] : ways) {
        SCOPED_TRACE(way);
        const auto home = homeWith("console-nowords", {{"QuanPin", std::string(way) == "full pinyin" ? "true" : "false"}});
        std::string input;
        for (const auto& c : cases) input += std::string(c.keys) + "\n";
        const ProgramRun r = run({}, input, home);
        ASSERT_EQ(r.status, 0);
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), cases.size()) << r.out;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string want = cases[i].committed;
            if (cases[i].endsWith)
                EXPECT_TRUE(out[i].size() > want.size() && out[i].compare(out[i].size() - want.size(), want.size(),
                                                                          want) == 0)
                    << cases[i].keys << " gave " << out[i];
            else
                EXPECT_EQ(out[i], want) << cases[i].keys;
        }
    }
}

// The text-replacement store made as docs/using.md says: its phrases lead the
// page of their shortcut in every way of typing pinyin.
TEST(Console, TextReplacementsLeadTheirShortcutsPage) {
    for (const char* quanPin : {"true", "false"}) {
        SCOPED_TRACE(std::string("QuanPin ") + quanPin);
        const auto home = homeWith("console-replacements", {{"QuanPin", quanPin}});
        const auto store = home / "data" / "KeyboardServices" / "TextReplacements.db";
        std::filesystem::create_directories(store.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE ZTEXTREPLACEMENTENTRY (ZSHORTCUT TEXT, ZPHRASE TEXT);"
                               "INSERT INTO ZTEXTREPLACEMENTENTRY VALUES ('dz', '北京市海淀区……');"
                               "INSERT INTO ZTEXTREPLACEMENTENTRY VALUES ('wdd', '我的地址');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        const ProgramRun r = run({"dz ", "wdd ", "dz2"}, {}, home);
        ASSERT_EQ(r.status, 0);
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), 3u) << r.out;
        EXPECT_EQ(out[0], "北京市海淀区……");
        EXPECT_EQ(out[1], "我的地址");
        // The words of the keys follow it.
        EXPECT_NE(out[2], "北京市海淀区……");
        EXPECT_FALSE(out[2].empty());
    }
}

// The page shown after the last key of each script (letters only).
std::vector<std::vector<std::string>> lastPages(const std::vector<std::string>& scripts,
                                                const std::filesystem::path& home) {
    std::vector<std::string> args = {"--trace"};
    args.insert(args.end(), scripts.begin(), scripts.end());
    const ProgramRun r = run(args, {}, home);
    EXPECT_EQ(r.status, 0);
    return lastTracePages(lines(r.out), scripts);
}

// With a fuzzy sound on, a word that only the fuzzy spelling makes does not
// take the page from a sentence that splits a syllable: 你安装 leads
// "nianzhuang" with l-n on, and 连庄 follows it.
TEST(Console, AFuzzySoundLeavesTheSplitSentenceFirst) {
    const struct {
        const char* option;
        const char* keys;
        std::vector<std::string> words;
    } cases[] = {
        {"L2n", "nianzhuang", {"你安装", "连庄"}},
        {"L2n", "woyaonianzhuang", {"我要你安装", "我要连庄"}},
        {"L2n", "lanhai", {"男孩"}},
        {"Z2zh", "cangkuanzhuang", {"仓库安装"}},
        {"An2ang", "bixuewai", {"必须额外"}},
    };
    for (const auto& c : cases) {
        const auto pages = lastPages({c.keys}, homeWith("console-fuzzy-split", {{c.option, "true"}}));
        ASSERT_EQ(pages.size(), 1u) << c.keys;
        expectInOrder({{c.keys, pages[0]}}, c.keys, c.words);
    }
}

// English words stand on the first page of a full-pinyin syllable only when
// they are common ones.
TEST(Console, OnlyCommonEnglishWordsStandAmongASyllablesWords) {
    struct Case {
        const char* keys;
        const char* english;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"qian", "Qianas", false},    {"cheng", "Chengchow", false}, {"xian", "Xians", false},
        {"lian", "liana", false},     {"nian", "Niantic", false},    {"ying", "Yingkow", false},
        {"huan", "huanaco", false},   {"jiao", "jiao", false},       {"liang", "liang", false},
        {"hao", "hao", false},        {"jin", "jin", false},         {"yang", "Yangon", false},
        {"chang", "change", true},    {"shou", "should", true},      {"quan", "quantity", true},
        {"dang", "danger", true},     {"men", "men", true},          {"ban", "ban", true},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(c.keys);
    const auto pages = lastPages(scripts, freshDir("console-english"));
    ASSERT_EQ(pages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& page = pages[i];
        ASSERT_FALSE(page.empty()) << cases[i].keys;
        const bool shown = std::find(page.begin(), page.end(), cases[i].english) != page.end();
        EXPECT_EQ(shown, cases[i].shown) << cases[i].keys << " " << cases[i].english;
        // Never before the first two Chinese words.
        for (std::size_t k = 0; k < 2 && k < page.size(); ++k)
            EXPECT_NE(page[k], cases[i].english) << cases[i].keys;
    }
}

// Longer English words come from the common levels of the word list in
// every way of typing (the word typed itself from any): hellova, couldst and
// theirselves are not offered for hello, could and theirsel.
TEST(Console, EnglishCompletionsComeFromTheCommonLevels) {
    struct Case {
        const char* keys;
        const char* english;
        bool shown;
    };
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<Case>>> ways = {
        {{{"QuanPin", "true"}},
         {{"theirsel", "theirselves", false}, {"theirselves", "theirselves", true}, {"couldst", "couldst", true},
          {"helloes", "helloes", true}, {"computer", "computers", true}}},
        {{{"QuanPin", "false"}},
         {{"hello", "hellova", false}, {"hello", "helloes", false}, {"could", "couldst", false},
          {"hello", "hello", true}, {"couldst", "couldst", true}, {"comput", "computer", true}}},
        {{{"QuanPin", "false"}, {"FourCode", "1"}},
         {{"hello", "hellova", false}, {"could", "couldst", false}, {"hello", "hello", true},
          {"compu", "computer", true}}},
        {{{"QuanPin", "false"}, {"FourCode", "1"}, {"ZFullSpell", "true"}},
         {{"zhello", "hellova", false}, {"zcould", "couldst", false}, {"zhello", "hello", true},
          {"zcould", "could", true}}},
    };
    for (const auto& [settings, cases] : ways) {
        SCOPED_TRACE(settings.back().first + " " + settings.back().second);
        std::vector<std::string> scripts;
        for (const auto& c : cases) scripts.push_back(c.keys);
        const auto pages = lastPages(scripts, homeWith("console-english-levels", settings));
        ASSERT_EQ(pages.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& page = pages[i];
            const bool shown = std::find(page.begin(), page.end(), cases[i].english) != page.end();
            EXPECT_EQ(shown, cases[i].shown) << cases[i].keys << " " << cases[i].english;
        }
    }
}

// With a fuzzy pair on, a single syllable shows the everyday characters of
// both spellings on its first page, merged by how common they are.
TEST(Console, AFuzzySyllablesFirstPageHoldsBothSpellingsCommonCharacters) {
    struct Case {
        const char* keys;
        const char* partnerCharacter;  // a character of the partner spelling only
    };
    const std::vector<std::pair<const char*, std::vector<Case>>> options = {
        {"S2sh", {{"si", "是"}, {"shi", "死"}}},
        {"Z2zh", {{"zi", "只"}, {"zhi", "子"}}},
        {"C2ch", {{"ci", "吃"}, {"chi", "次"}}},
        {"L2n", {{"li", "你"}, {"ni", "里"}}},
        {"R2l", {{"ri", "里"}, {"li", "日"}}},
        {"F2h", {{"heng", "风"}, {"feng", "横"}}},
        {"An2ang", {{"shan", "上"}, {"shang", "山"}, {"fan", "方"}, {"zhuan", "装"}, {"zhuang", "转"}}},
        {"En2eng", {{"shen", "生"}, {"sheng", "神"}, {"chen", "成"}}},
        {"In2ing", {{"xin", "行"}, {"xing", "心"}, {"lin", "另"}}},
    };
    for (const auto& [option, cases] : options) {
        SCOPED_TRACE(option);
        std::vector<std::string> scripts;
        for (const auto& c : cases) scripts.push_back(c.keys);
        const auto pages = lastPages(scripts, homeWith("console-fuzzy", {{option, "true"}}));
        ASSERT_EQ(pages.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_NE(std::find(pages[i].begin(), pages[i].end(), cases[i].partnerCharacter), pages[i].end())
                << cases[i].keys << " lacks " << cases[i].partnerCharacter;
    }
    // The same in double pinyin, whose key pairs spell these syllables alike.
    const auto pages = lastPages({"si", "zi"}, homeWith("console-fuzzy-double", {{"QuanPin", "false"},
                                                                               {"S2sh", "true"},
                                                                               {"Z2zh", "true"}}));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(std::find(pages[0].begin(), pages[0].end(), "是"), pages[0].end());
    EXPECT_NE(std::find(pages[1].begin(), pages[1].end(), "只"), pages[1].end());
}

// An address typed in Chinese mode goes in as typed: after "@", "www." or a
// "." followed by a letter (whether it turned the page, as after li, or had
// no page to turn, as after nou, which has one word) the rest of it, digits
// too, is part of it, and nothing of it is learnt. Digits and decimals
// elsewhere act as before.
TEST(Console, AnAddressIsTypedAsItIs) {
    const auto home = freshDir("console-address");
    struct Case {
        const char* keys;
        const char* out;
    };
    const Case cases[] = {
        {"zhang.san@163.com ", "zhang.san@163.com"},
        {"zhang.san@163.com{Return}", "zhang.san@163.com"},
        {"www.163.com ", "www.163.com"},
        {"www.163.com.cn ", "www.163.com.cn"},
        {"abc@163.com ", "abc@163.com"},
        {"nou.dia4@126.com ", "nou.dia4@126.com"},
        {"nou.x2.com ", "nou.x2.com"},
        {"li.si4@126.com ", "li.si4@126.com"},
        {"mail.x2.com ", "mail.x2.com"},
        {"nihao1", "你好"},
        {"nihao 3.14", "你好3.14"},
        {"192.168.1.1", "192.168.1.1"},
    };
    std::string input;
    for (const auto& c : cases) input += std::string(c.keys) + "\n";
    const ProgramRun r = run({}, input, home);
    ASSERT_EQ(r.status, 0);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), std::size(cases)) << r.out;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << cases[i].keys;

    // Only 你好 was chosen: no word, sentence or phrase of an address was learnt.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home / "data" / "TaviroMac" / "user.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(Py || ' ' || Word, ', ') FROM \"Quanpin\" WHERE Word <> '你好'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const auto* learnt = sqlite3_column_text(st, 0);
    EXPECT_EQ(learnt, nullptr) << "learnt: " << reinterpret_cast<const char*>(learnt);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A code table of a few codes in the home, code tables alone under the rule
// (and the further settings).
std::filesystem::path homeWithTable(const char* name, int rule,
                                    const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<std::pair<std::string, std::string>> settings = {{"QuanPin", "false"},
                                                                 {"DisableDatabase", "true"},
                                                                 {"FourCode", std::to_string(rule)},
                                                                 {"CodeTableName", "测试码表"},
                                                                 {"CodeTableVersion", "1"}};
    // A setting given again takes the place of the one above.
    for (const auto& [key, value] : more)
        std::erase_if(settings, [&key](const auto& setting) { return setting.first == key; });
    settings.insert(settings.end(), more.begin(), more.end());
    const auto home = homeWith(name, settings);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((home / "data" / "TaviroMac" / "mainCodeTable.database").c_str(), &db), SQLITE_OK);
    // a has three pages of words, ab and b one each.
    std::string sql = "CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT, Weight INTEGER);"
                      "INSERT INTO CodeTable VALUES ('ab','学',0),('b','不',0)";
    const char* words[] = {"工", "式", "戈", "七", "革", "芳", "菜", "花", "茶", "草", "东", "西", "南", "北", "中", "甲"};
    for (int i = 0; i < 16; ++i) sql += ",('a','" + std::string(words[i]) + "'," + std::to_string(i) + ")";
    EXPECT_EQ(sqlite3_exec(db, (sql + ";").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return home;
}

// A "." that turned the page, then a letter, makes the keys an address that
// goes in as typed: host names ("baidu.com", also after pinyin that has words)
// stay whole in every way of typing, as do addresses after "@" or "www." and
// in English. A "." that "," paged back from again is a page key only: the
// letters after it go on with the composition, which types as without it.
TEST(Console, APeriodThatTurnedThePageThenALetterMakesAnAddress) {
    struct Way {
        std::string name;
        std::filesystem::path home;
        std::vector<std::string> pagedBack;  // keys with a "." that "," pages back from
        std::vector<std::string> addresses;  // keys that go in as typed, space aside
    };
    const std::vector<std::string> everywhere = {"me@qq.com ", "www.qq.com ", "a.b ", "a..b "};
    const std::vector<std::string> hostNames = {"baidu.com ", "mail.google.com ", "github.com ", "sina.com.cn "};
    std::vector<Way> ways = {
        {"full pinyin", homeWith("console-dot-full", {}),
         {"nihao.,zhongguo ", "wo.,ai.,ni "},
         {"nihao.zhongguo ", "women.tamen ", "wo.ai.ni ", "zhongguo.renmin ", "nihao.zhongguo.renmin ",
          "zhang.san@163.com ", "nou.dia.kei ", "{Shift}nihao.zhongguo", "{Shift}a.b.c"}},
        {"double pinyin", homeWith("console-dot-double", {{"QuanPin", "false"}}),
         {"nihk.,nihk "},
         {"nihk.nihk ", "wo.ai.ni ", "{Shift}nihk.nihk"}},
    };
    for (auto& way : ways) way.addresses.insert(way.addresses.end(), hostNames.begin(), hostNames.end());
    for (int rule = 0; rule <= 4; ++rule)
        ways.push_back({"code tables alone, rule " + std::to_string(rule), homeWithTable("console-dot-table", rule),
                        {"a.,b "},
                        {"{Shift}a.b"}});
    // Words known in every way.
    const std::map<std::string, std::string> known = {
        {"nihao.,zhongguo ", "你好中国"}, {"wo.,ai.,ni ", "我爱你"}, {"a.,b ", "学"}};
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.addresses.insert(way.addresses.end(), everywhere.begin(), everywhere.end());
        std::vector<std::string> scripts;
        for (const auto& keys : way.pagedBack) {
            scripts.push_back(keys);
            std::string undotted;
            for (char c : keys)
                if (c != '.' && c != ',') undotted += c;
            scripts.push_back(undotted);
        }
        for (const auto& keys : way.addresses) scripts.push_back(keys);
        std::string input;
        for (const auto& script : scripts) input += script + "\n";
        const ProgramRun r = run({}, input, way.home);
        ASSERT_EQ(r.status, 0);
        auto out = lines(r.out);
        ASSERT_EQ(out.size(), scripts.size()) << r.out;
        // A word its rule committed by itself leaves the space to the application.
        for (auto& line : out)
            while (!line.empty() && line.back() == ' ') line.pop_back();
        for (std::size_t i = 0; i < way.pagedBack.size(); ++i) {
            const std::string& typed = out[2 * i];
            EXPECT_EQ(typed, out[2 * i + 1]) << way.pagedBack[i] << " types otherwise than without its \".\"";
            EXPECT_EQ(typed.find_first_of("abcdefghijklmnopqrstuvwxyz.,"), std::string::npos)
                << way.pagedBack[i] << " gave " << typed;
            if (const auto it = known.find(way.pagedBack[i]); it != known.end()) EXPECT_EQ(typed, it->second);
        }
        for (std::size_t i = 0; i < way.addresses.size(); ++i) {
            std::string want = way.addresses[i];
            if (want.rfind("{Shift}", 0) == 0) want.erase(0, 7);
            while (!want.empty() && want.back() == ' ') want.pop_back();
            EXPECT_EQ(out[2 * way.pagedBack.size() + i], want) << way.addresses[i];
        }
    }
}

// A "," with no earlier page to go back to is the punctuation it is, in every
// way of typing and under every commit rule: the highlighted word, then "，"
// (under English punctuation, "," itself). On a later page "," pages back.
// Digits keep their "." (3.14, v1.2.3); "," after a digit is mapped as before.
TEST(Console, ACommaWithNoEarlierPageIsPunctuation) {
    struct Case {
        const char* keys;
        const char* out;  // with mapped punctuation; "，" is "," under English punctuation
    };
    const std::vector<Case> numbers = {{"3.14", "3.14"}, {"1,000", "1，000"}};
    struct Way {
        std::string name;
        std::vector<std::pair<std::string, std::string>> settings;
        int rule;  // with the small code table under this rule; -1: none
        std::vector<Case> cases;
    };
    std::vector<Way> ways = {
        {"full pinyin", {}, -1,
         {{"nihao,wohao ", "你好，我好"}, {"women, ", "我们，"}, {"hao,de ", "好，的"}, {"nihao,3.14", "你好，3.14"},
          {"ni.,1", "你"}, {"ni.,, ", "你，"}, {"v1.2.3 ", "v1.2.3"}}},
        {"double pinyin", {{"QuanPin", "false"}}, -1,
         {{"nihk,wohk ", "你好，我好"}, {"nihk,3.14", "你好，3.14"}, {"ni.,1", "你"}, {"ni.,, ", "你，"},
          {"hello,", "hello，"}}},
    };
    for (int rule = 0; rule <= 4; ++rule)
        ways.push_back({"code tables alone, rule " + std::to_string(rule), {}, rule,
                        {{"a, ", "工，"}, {"a.,1", "工"}, {"a.,, ", "工，"}, {"ab,", "学，"}, {"b,b ", "不，不"},
                         {"hello,", "hello，"}, {"v1.2.3 ", "v1.2.3"}}});
    for (const bool english : {false, true}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name + (english ? ", English punctuation" : ""));
            auto settings = way.settings;
            settings.emplace_back("ForceEngComma", english ? "true" : "false");
            const auto home = way.rule < 0 ? homeWith("console-comma", settings)
                                           : homeWithTable("console-comma-table", way.rule, settings);
            auto cases = way.cases;
            cases.insert(cases.end(), numbers.begin(), numbers.end());
            std::string input;
            for (const auto& c : cases) input += std::string(c.keys) + "\n";
            const ProgramRun r = run({}, input, home);
            ASSERT_EQ(r.status, 0);
            auto out = lines(r.out);
            ASSERT_EQ(out.size(), cases.size()) << r.out;
            for (std::size_t i = 0; i < cases.size(); ++i) {
                std::string want = cases[i].out;
                if (english)
                    for (std::size_t at; (at = want.find("，")) != std::string::npos;) want.replace(at, 3, ",");
                while (!out[i].empty() && out[i].back() == ' ') out[i].pop_back();
                EXPECT_EQ(out[i], want) << cases[i].keys;
            }
        }
    }
}

// Every page key turns the page when there is one to turn to; one that cannot
// (a back key on the first page, a forward key on the last, either on a list of
// one page) is the key it is: the highlighted word, then its punctuation ("-"
// and "=" pass as typed). "." with no page to turn to joins the keys, which it
// makes an address. With "," ".", "[" "]" and "-" "=" all paging, in every way
// of typing and under every commit rule, with Chinese and English punctuation.
TEST(Console, APageKeyWithNoPageToTurnToIsTheKeyItIs) {
    struct Case {
        std::string keys;
        std::string out;  // with Chinese punctuation
    };
    // Pinyin: nihao (nihk) has many pages, ne one.
    auto pinyin = [](const std::string& nihao, const std::string& wohao, const std::string& hao) {
        return std::vector<Case>{
            // A back key on the first page.
            {nihao + "," + wohao + " ", "你好，我好"},
            {nihao + "[" + wohao + " ", "你好【我好"},
            {nihao + "-" + wohao + " ", "你好-我好"},
            // Forward, back, and back again from the first page.
            {nihao + ".,," + wohao + " ", "你好，我好"},
            {nihao + "][[" + wohao + " ", "你好【我好"},
            {nihao + "=--" + wohao + " ", "你好-我好"},
            // Forward and back: nothing but the pages turned.
            {nihao + "][" + wohao + " ", "你好我好"},
            {nihao + "=-" + wohao + " ", "你好我好"},
            // One page: neither way turns.
            {nihao + " ne," + hao + " ", "你好呢，好"},
            {nihao + " ne[" + hao + " ", "你好呢【好"},
            {nihao + " ne]" + hao + " ", "你好呢】好"},
            {nihao + " ne-" + hao + " ", "你好呢-好"},
            {nihao + " ne=" + hao + " ", "你好呢=好"},
            {nihao + " ne." + hao + " ", "你好ne." + hao},
        };
    };
    // The small table: a has three pages (工 ... 菜, 花 ... 北, 中 甲), b one (不).
    auto table = [](int rule) {
        return std::vector<Case>{
            {"a,b ", "工，不"},     {"a[b ", "工【不"},       {"a-b ", "工-不"},
            {"a.,,b ", "工，不"},   {"a][[b ", "工【不"},     {"a=--b ", "工-不"},
            {"a][b ", "学"},         {"a=-b ", "学"},          {"a]1", "花"},
            // The last page: forward no further.
            {"a..,1", "花"},         {"a]]]b ", "中】不"},     {"a===b ", "中=不"},
            {"a... ", "a..."},       {"a...b ", "a...b"},
            // One page; a code with one word no longer code begins is committed at
            // once under 空码直接上屏, and the "." after it is punctuation.
            {"b,b ", "不，不"},     {"b[b ", "不【不"},       {"b]b ", "不】不"},
            {"b-b ", "不-不"},       {"b=b ", "不=不"},
            {"b. ", rule == 4 ? "不。" : "b."},
        };
    };
    struct Way {
        std::string name;
        int rule;  // with the small code table under this rule; -1: none
        std::vector<std::pair<std::string, std::string>> settings;
        std::vector<Case> cases;
    };
    std::vector<Way> ways = {
        {"full pinyin", -1, {}, pinyin("nihao", "wohao", "hao")},
        {"double pinyin", -1, {{"QuanPin", "false"}}, pinyin("nihk", "wohk", "hk")},
        // Double pinyin and the table: the table's words join the pinyin's
        // without a rule, and stand alone under one.
        {"double pinyin and a table, 空格上屏", 0, {{"DisableDatabase", "false"}}, pinyin("nihk", "wohk", "hk")},
        {"double pinyin and a table, 空码顶字上屏", 3, {{"DisableDatabase", "false"}}, table(3)},
    };
    for (int rule = 0; rule <= 4; ++rule) ways.push_back({"code tables alone, rule " + std::to_string(rule), rule, {}, table(rule)});
    const std::vector<std::pair<std::string, std::string>> english = {{"，", ","}, {"【", "["}, {"】", "]"}, {"。", "."}};
    for (const bool englishPunctuation : {false, true}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name + (englishPunctuation ? ", English punctuation" : ""));
            auto settings = way.settings;
            for (const char* paging : {"DjPage", "KhPage", "JdPage"}) settings.emplace_back(paging, "true");
            settings.emplace_back("ForceEngComma", englishPunctuation ? "true" : "false");
            const auto home = way.rule < 0 ? homeWith("console-page-keys", settings)
                                           : homeWithTable("console-page-keys-table", way.rule, settings);
            std::string input;
            for (const auto& c : way.cases) input += c.keys + "\n";
            const ProgramRun r = run({}, input, home);
            ASSERT_EQ(r.status, 0);
            auto out = lines(r.out);
            ASSERT_EQ(out.size(), way.cases.size()) << r.out;
            for (std::size_t i = 0; i < way.cases.size(); ++i) {
                std::string want = way.cases[i].out;
                if (englishPunctuation)
                    for (const auto& [mapped, typed] : english)
                        for (std::size_t at; (at = want.find(mapped)) != std::string::npos;)
                            want.replace(at, mapped.size(), typed);
                while (!out[i].empty() && out[i].back() == ' ') out[i].pop_back();
                EXPECT_EQ(out[i], want) << way.cases[i].keys;
            }
        }
    }
}

// Guide buttons that run commands: ;q 全拼, ;a to ;e the commit rules 0 to 4.
void writeGuideCommands(const std::filesystem::path& home) {
    std::ofstream out(home / "data" / "TaviroMac" / "BootButtons.plist");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>q</key><string>#全拼</string><key>a</key><string>#空格上屏</string>"
           "<key>b</key><string>#四码上屏</string><key>c</key><string>#顶字上屏</string>"
           "<key>d</key><string>#空码顶字上屏</string><key>e</key><string>#空码直接上屏</string>"
           "</dict></plist>\n";
}

// A guide command that changes the way of typing makes a new strategy: the
// keys after it, in its line and in the lines after, wait until it is set up
// and commit what they spell. On one processor, where the strategy's set-up
// and the keys take turns, the way is switched back and forth.
TEST(Console, KeysAfterAGuideCommandTypeInTheWayItChose) {
    std::vector<std::pair<std::string, std::string>> typed = {{";qnihao ", "你好"}, {"zhongguoren ", "中国人"}};
    for (int i = 0; i < 8; ++i) {
        typed.push_back({";qnihk ", "你好"});
        typed.push_back({";qnihao ", "你好"});
    }
    std::string input;
    for (const auto& [keys, word] : typed) input += keys + "\n";
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto home = homeWith("console-guide-way", {{"QuanPin", "false"}});
        writeGuideCommands(home);
        // The program started now runs on one processor.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const ProgramRun r = run({}, input, home);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_EQ(r.status, 0);
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), typed.size()) << r.out;
        for (std::size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(out[i], typed[i].second) << typed[i].first;
    }
}

// The code-length rules act on the codes of a main code table in use only:
// never on full pinyin (also with a table beside it, as 拼音+码表 keeps the
// rule when 全拼 is picked), nor on the full spelling after "z", nor on the
// pinyin spellings of the built-in table that serves with no table in use;
// the table's own codes are still pushed out and committed. Every rule, set
// in the settings file or by the guide commands. Double pinyin under a rule
// with no table in use types the built-in table's spellings, as the rule
// chooses the shape-code strategy: its own keys stay as typed, never lost,
// and the user is told once, in every layout.
TEST(Console, TheCodeLengthRulesActOnATablesCodesNeverOnPinyin) {
    // The table: wo 我 (wom begins womf), womf 我们, ke 可, keyi 可以, ni 你.
    auto addTableAndGuides = [](const std::filesystem::path& home) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((home / "data" / "TaviroMac" / "mainCodeTable.database").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT, Weight INTEGER);"
                               "INSERT INTO CodeTable VALUES ('wo','我',0),('womf','我们',0),('ke','可',0),"
                               "('keyi','可以',0),('ni','你',0),('ni','泥',1);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        writeGuideCommands(home);
    };
    using Lines = std::vector<std::pair<std::string, std::string>>;
    const Lines fullPinyin = {{"nihao ", "你好"}, {"zhongguoren ", "中国人"}, {"nihaoshijie ", "你好世界"}};
    const Lines fullSpelling = {{"znihao ", "你好"}, {"zzhongguoren ", "中国人"}};
    // Double pinyin without a table: its keys for 你好, 中国 and 我们 in a layout.
    // Under a rule the built-in table's pinyin spellings are the codes, and the
    // layout's keys go in as typed.
    auto withoutTable = [](std::string nihao, std::string zhongguo, std::string women) {
        return [=](int rule) {
            return rule == 0 ? Lines{{nihao + " ", "你好"}, {zhongguo + " ", "中国"}, {women + " ", "我们"}}
                             : Lines{{"nihao ", "你好"}, {"zhongguoren ", "中国人"}, {women + " ", women}};
        };
    };
    // A rule pushes or commits each word at its code's end; with none Space does.
    auto tableCodes = [](int rule) {
        return Lines{{rule == 0 ? "womf keyi ni " : "womfkeyini ", "我们可以你"}};
    };
    const std::string rules = "abcde";
    struct Way {
        std::string name;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string guideAfter;  // the guide command, after the rule's, that reaches the way
        std::function<Lines(int)> lines;
        bool toldUnderARule = false;  // double pinyin's keys do not type under a rule: said once
    };
    const auto table = [](std::vector<std::pair<std::string, std::string>> more) {
        std::vector<std::pair<std::string, std::string>> s = {
            {"QuanPin", "false"}, {"DisableDatabase", "false"}, {"CodeTableName", "测试码表"}, {"CodeTableVersion", "1"},
            {"MixEnglishInput", "false"}, {"ZFullSpell", "true"}};
        for (const auto& [key, value] : more)
            for (auto& setting : s)
                if (setting.first == key) setting.second = value;
        return s;
    };
    const std::vector<Way> ways = {
        {"full pinyin", {{"QuanPin", "true"}}, "", [&](int) { return fullPinyin; }},
        // 双拼+码表 with the rule, then 全拼.
        {"full pinyin and a table", table({}), ";q", [&](int) { return fullPinyin; }},
        {"double pinyin without a table", {{"QuanPin", "false"}}, "", withoutTable("nihk", "asgo", "womf"), true},
        {"double pinyin without a table, 自然码", {{"QuanPin", "false"}, {"InputPlanName", "自然码"}}, "",
         withoutTable("nihk", "vsgo", "womf"), true},
        {"double pinyin without a table, 微软双拼2003", {{"QuanPin", "false"}, {"InputPlanName", "微软双拼2003"}}, "",
         withoutTable("nihk", "vsgo", "womf"), true},
        {"double pinyin without a table, 拼音加加", {{"QuanPin", "false"}, {"InputPlanName", "拼音加加"}}, "",
         withoutTable("nihd", "vygo", "womr"), true},
        // A table named whose database is not in use.
        {"double pinyin and a table not in use", table({{"CodeTableVersion", "-1"}, {"ZFullSpell", "false"}}), "",
         withoutTable("nihk", "asgo", "womf"), true},
        {"double pinyin and a table", table({}), "",
         [&](int rule) {
             auto lines = tableCodes(rule);
             lines.insert(lines.end(), fullSpelling.begin(), fullSpelling.end());
             return lines;
         }},
        {"code tables alone", table({{"DisableDatabase", "true"}}), "",
         [&](int rule) {
             auto lines = tableCodes(rule);
             lines.insert(lines.end(), fullSpelling.begin(), fullSpelling.end());
             return lines;
         }},
    };
    const std::string told = "双拼的上屏方式需要主码表";
    for (const auto& way : ways)
        for (int rule = 0; rule <= 4; ++rule)
            for (const bool byGuide : {false, true}) {
                SCOPED_TRACE(way.name + ", rule " + std::to_string(rule) + (byGuide ? ", by the guide commands" : ""));
                auto settings = way.settings;
                settings.emplace_back("FourCode", std::to_string(byGuide ? 0 : rule));
                // The way's own state from the settings file, but for the guide's part.
                const bool quanPinAfter = way.guideAfter == ";q";
                if (quanPinAfter && !byGuide) settings[0] = {"QuanPin", "true"};
                const auto home = homeWith("console-rules", settings);
                addTableAndGuides(home);
                Lines script;
                if (byGuide) {
                    script.push_back({";" + rules.substr(static_cast<std::size_t>(rule), 1), ""});
                    if (!way.guideAfter.empty()) script.push_back({way.guideAfter, ""});
                }
                const auto typed = way.lines(rule);
                script.insert(script.end(), typed.begin(), typed.end());
                std::string input;
                for (const auto& [keys, word] : script) input += keys + "\n";
                const ProgramRun r = run({}, input, home, home / "errors.txt");
                ASSERT_EQ(r.status, 0);
                auto out = lines(r.out);
                ASSERT_EQ(out.size(), script.size()) << r.out;
                for (std::size_t i = 0; i < script.size(); ++i) {
                    while (!out[i].empty() && out[i].back() == ' ') out[i].pop_back();
                    EXPECT_EQ(out[i], script[i].second) << script[i].first;
                }
                std::size_t times = 0;
                for (std::size_t at = 0; (at = r.err.find(told, at)) != std::string::npos; at += told.size()) ++times;
                EXPECT_EQ(times, way.toldUnderARule && rule > 0 ? 1u : 0u) << r.err;
            }
}

// The full spelling after "z" reads the same in double pinyin and beside a
// code table, under every rule: "'" cuts its syllables, and one syllable
// whole (zen, zai) is itself before a double-pinyin reading that only guesses
// how its last key goes on (则能 of zen).
TEST(Console, TheFullSpellingAfterZIsCutByTheApostropheAndLeadsAGuess) {
    const std::vector<std::pair<std::string, std::string>> typed = {
        {"zxi'an ", "西安"}, {"zfan'gan ", "反感"}, {"zxian ", "先"},   {"zen ", "恩"},
        {"zai ", "爱"},      {"zou ", "偶"},        {"zer ", "而"},     {"zhan'gan ", "韩干"}};
    struct Way {
        std::string name;
        int rule;  // with the small code table under this rule; -1: none
        std::vector<std::pair<std::string, std::string>> settings;
    };
    std::vector<Way> ways = {{"double pinyin", -1, {{"QuanPin", "false"}}},
                             {"double pinyin, 自然码", -1, {{"QuanPin", "false"}, {"InputPlanName", "自然码"}}}};
    for (int rule = 0; rule <= 4; ++rule) {
        ways.push_back({"double pinyin and a table, rule " + std::to_string(rule), rule, {{"DisableDatabase", "false"}}});
        ways.push_back({"code tables alone, rule " + std::to_string(rule), rule, {}});
    }
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.settings.emplace_back("ZFullSpell", "true");
        const auto home = way.rule < 0 ? homeWith("console-zfull-cut", way.settings)
                                       : homeWithTable("console-zfull-cut-table", way.rule, way.settings);
        std::string input;
        for (const auto& [keys, word] : typed) input += keys + "\n";
        const ProgramRun r = run({}, input, home);
        ASSERT_EQ(r.status, 0);
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), typed.size()) << r.out;
        for (std::size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(out[i], typed[i].second) << typed[i].first;
    }
}

// With English typed among the words, an English word typed whole leads the
// longer words that begin with it, so that Space takes it as typed (star,
// not start), in every way of typing that lists English completions.
TEST(Console, AnEnglishWordTypedWholeLeadsTheLongerWordsBeginningWithIt) {
    const std::vector<std::string> words = {"star ", "stay ", "hello ", "start "};
    const std::vector<std::string> committed = {"star", "stay", "hello", "start"};
    struct Way {
        std::string name;
        int rule;  // with the small code table under this rule; -1: none
        std::vector<std::pair<std::string, std::string>> settings;
    };
    std::vector<Way> ways = {{"double pinyin", -1, {{"QuanPin", "false"}}}};
    for (int rule = 0; rule <= 4; ++rule) {
        ways.push_back({"double pinyin and a table, rule " + std::to_string(rule), rule, {{"DisableDatabase", "false"}}});
        ways.push_back({"code tables alone, rule " + std::to_string(rule), rule, {}});
    }
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.settings.emplace_back("MixEnglishInput", "true");
        const auto home = way.rule < 0 ? homeWith("console-english-whole", way.settings)
                                       : homeWithTable("console-english-whole-table", way.rule, way.settings);
        std::string input;
        for (const auto& keys : words) input += keys + "\n";
        const ProgramRun r = run({}, input, home);
        ASSERT_EQ(r.status, 0);
        auto out = lines(r.out);
        ASSERT_EQ(out.size(), words.size()) << r.out;
        for (std::size_t i = 0; i < words.size(); ++i) {
            while (!out[i].empty() && out[i].back() == ' ') out[i].pop_back();
            EXPECT_EQ(out[i], committed[i]) << words[i];
        }
    }
}

// Full pinyin typed after "z" in double pinyin reads as full pinyin does, in
// every layout: a syllable splits inside a phrase (ni'an'zhuang), SunPinyin's
// sentence stands where no phrase matches, and "'" cuts the syllables.
TEST(Console, DoublePinyinFullSpellingReadsAsFullPinyin) {
    const std::vector<std::pair<std::string, std::string>> typed = {
        {"znianzhuang ", "你安装"},         {"zcangkuanzhuang ", "仓库安装"},
        {"zxi'an ", "西安"},                {"zfan'gan ", "反感"},
        {"zfangan ", "方案"},               {"zxianjiaotongdaxue ", "西安交通大学"},
        {"zwoquxianjiaotongdaxue ", "我去西安交通大学"}};
    for (const char* layout : {"自然码", "微软双拼2003", "小浪双拼", "智能ABC"}) {
        SCOPED_TRACE(layout);
        const auto home = homeWith("console-zfull",
                                   {{"QuanPin", "false"}, {"ZFullSpell", "true"}, {"InputPlanName", layout}});
        std::string input;
        for (const auto& [keys, word] : typed) input += keys + "\n";
        const ProgramRun r = run({}, input, home);
        ASSERT_EQ(r.status, 0);
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), typed.size()) << r.out;
        for (std::size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(out[i], typed[i].second) << typed[i].first;
    }
}

} // namespace
} // namespace taviro::test
#endif
