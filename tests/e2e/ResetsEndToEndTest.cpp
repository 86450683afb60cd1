// Kelvane's three resets (user dictionary, custom phrases, guide buttons) with the input
// method running under a private ibus-daemon and with none running: the files end the
// same, and the input method, running or started afterwards, types from them.
#include "e2e/PrivateIBus.h"
#include "support/ChildProcess.h"
#include "support/ConsoleClient.h"
#include "support/TextAppears.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace taviro::e2e;

// The tables of a database and the rows of each, as text.
std::vector<std::string> contentOf(const fs::path& path) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    auto each = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) row(st);
        sqlite3_finalize(st);
    };
    std::vector<std::string> tables;
    each("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
         [&](sqlite3_stmt* st) { tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); });
    for (const auto& t : tables)
        each("SELECT * FROM \"" + t + "\"", [&](sqlite3_stmt* st) {
            std::string row = t;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* text = sqlite3_column_text(st, c);
                row += "|" + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            out.push_back(row);
        });
    sqlite3_close(db);
    return out;
}

void exec(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 30000); // the input method may be writing
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::map<std::string, std::string> builtInGuideButtons() {
    const auto path = plat::Paths::resourcePath(plat::Bundle::Kelvane, "BootButtons.plist");
    return path ? plat::readStringMapFile(*path).value_or(std::map<std::string, std::string>{})
                : std::map<std::string, std::string>{};
}

// A key whose built-in guide text is plain text, and that text.
std::pair<std::string, std::string> plainGuideKey() {
    for (const auto& [key, value] : builtInGuideButtons())
        if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z' && !value.empty() &&
            value.find_first_of("#%$") == std::string::npos)
            return {key, value};
    return {};
}

int evdevOf(char letter) {
    static const int codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    return codes[letter - 'a'];
}

// What the user made before the resets: a learnt word, a phrase, an edited guide key.
void userData(const std::string& guideKey) {
    const fs::path per = plat::Paths::perUserFolder();
    const fs::path user = plat::Paths::userFolder();
    fs::create_directories(per);
    exec(per / "user.db", "CREATE TABLE IF NOT EXISTS Mine (Py TEXT, Word TEXT, Weight double, New BOOL);"
                          "INSERT INTO Mine VALUES ('wode', '我的词', 1, 1);");
    exec(per / "custom.db", "CREATE TABLE IF NOT EXISTS Mine (Code TEXT, Word TEXT);"
                            "INSERT INTO Mine VALUES ('dz', '我的地址');");
    auto table = builtInGuideButtons();
    table[guideKey] = "我改过的";
    plat::PlistValue::Dictionary dict;
    for (const auto& [k, v] : table) dict[k] = v;
    fs::create_directories(user / "BootButtons");
    ASSERT_TRUE(plat::writePlistFile(user / "BootButtons" / "BootButtons.plist", plat::PlistValue(dict)));
}

// Runs Kelvane's resets in their own process (or, with `args`, what they ask); its answer line.
std::string runResets(const std::string& errFile, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-reset"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child resets(argv, "", errFile);
    const auto line = resets.waitForLine([](const std::string&) { return true; }, 120s);
    resets.waitExit(30s);
    return line.value_or("no answer");
}

// What the resets leave, the same whether the input method runs or not: no word of the
// user's, the input method's own phrases, the built-in guide buttons named in the settings.
void expectResetFiles() {
    const fs::path per = plat::Paths::perUserFolder();
    for (const auto& row : contentOf(per / "user.db")) EXPECT_EQ(row.find("我的词"), std::string::npos) << row;
    const auto bundled = plat::Paths::resourcePath(plat::Bundle::TaviroMac2, "custom.db");
    ASSERT_TRUE(bundled);
    EXPECT_EQ(contentOf(per / "custom.db"), contentOf(*bundled));
    EXPECT_EQ(plat::readStringMapFile(plat::Paths::userFolder() / "BootButtons" / "BootButtons.plist"),
              builtInGuideButtons());
    const auto settings = plat::readPlistFile(per / "config.plist");
    ASSERT_TRUE(settings && settings->asDictionary());
    const auto name = settings->asDictionary()->find("BootButtonName");
    ASSERT_NE(name, settings->asDictionary()->end());
    EXPECT_EQ(name->second.asString(), "BootButtons.plist");
}

class ResetsEndToEnd : public HeadlessEndToEnd {
protected:
    // The text a guide key commits: ";" then the key.
    std::optional<std::string> guide(const std::string& key) {
        if (!keys({{"semicolon", 39}, {key, evdevOf(key[0])}})) return std::nullopt;
        return waitFor("COMMIT ");
    }
};

TEST_F(ResetsEndToEnd, TheRunningInputMethodTypesFromWhatTheResetsLeave) {
    const auto [key, builtIn] = plainGuideKey();
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    userData(key);
    EXPECT_EQ(guide(key), "COMMIT 我改过的");

    EXPECT_EQ(runResets(errFile_), "DONE");
    expectResetFiles();
    EXPECT_EQ(guide(key), "COMMIT " + builtIn);
    // It still types and learns, into the new dictionary.
    ASSERT_TRUE(typeNihao());
    EXPECT_TRUE(waitFor("COMMIT 你好"));
}

#if defined(HALF_SWITCHED_DB)

// The file at `path` as inode and birth time; none when no file is there.
std::optional<std::pair<std::uint64_t, std::int64_t>> fileBirth(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    return std::make_pair(static_cast<std::uint64_t>(st.stx_ino),
                          static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec);
}

// A word learnt while another program holds user.db's lock waits in the running input
// method; the dictionary is replaced meanwhile: emptied by Kelvane's resets or by a
// sender's resetUserDict, or by Kelvane's import of a user dictionary. The word never
// lands in the emptied dictionary and lands in the imported one, beside its words; one
// learnt after lands in either.
TEST_F(ResetsEndToEnd, AWordWaitingForALockedDictionaryLandsInAnImportedOneNotInOneEmptied) {
    ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    const fs::path user = plat::Paths::perUserFolder() / "user.db";
    auto rowsUntil = [&](const char* word, int n) {
        for (const auto until = Clock::now() + 60s; taviro::test::userRows(user, word) != n && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        return taviro::test::userRows(user, word);
    };
    // The table is made (你好 written) before the lock is taken.
    ASSERT_EQ(rowsUntil("你好", 1), 1) << daemonLog();
    // A user dictionary from elsewhere: this one's as it is now, its 中国 (or 你好) made 世界 (shijie).
    const fs::path other = fs::path(errFile_).parent_path() / "other-user.db";
    const struct {
        const char* name;
        std::function<void()> replace;
        bool imported;
    } cases[] = {
        {"Kelvane's resets", [this] { EXPECT_EQ(runResets(errFile_), "DONE"); }, false},
        {"a sender's resetUserDict",
         [this] {
             EXPECT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "resetUserDict"}, errFile_));
         },
         false},
        {"Kelvane's import",
         [&] { EXPECT_EQ(runResets(errFile_, {"--import-user-dictionary", other.string()}), "DONE"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logBefore = daemonLog().size();
        if (c.imported) {
            fs::remove(other);
            fs::copy_file(user, other);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(other.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "UPDATE Quanpin SET Word = '世界', Py = 'shijie' WHERE Word IN ('中国', '你好')", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
            ASSERT_EQ(taviro::test::userRows(other, "世界"), 1);
        }
        {
            taviro::test::ChildProcess holder(HALF_SWITCHED_DB, {"--hold", user.string()});
            ASSERT_TRUE(holder.waitFor("held", 60s)) << holder.output();
            ASSERT_TRUE(keys({{"w", 17}, {"o", 24}, {"m", 50}, {"e", 18}, {"n", 49}, {"space", 57}}));
            ASSERT_TRUE(waitFor("COMMIT 我们"));
            ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, "learnt words wait", 60s, logBefore))
                << daemonLog().substr(logBefore);
            const auto before = fileBirth(user);
            c.replace();
            // The new dictionary is in place before the next word.
            auto replaced = [&] {
                const auto now = fileBirth(user);
                return now && now != before;
            };
            for (const auto until = Clock::now() + 60s; !replaced() && Clock::now() < until;)
                std::this_thread::sleep_for(20ms);
            ASSERT_TRUE(replaced()) << daemonLog().substr(logBefore);
            holder.closeInput();
            holder.wait(60s);
        }
        ASSERT_TRUE(keys({{"z", 44}, {"h", 35}, {"o", 24}, {"n", 49}, {"g", 34}, {"g", 34}, {"u", 22}, {"o", 24},
                          {"space", 57}}));
        ASSERT_TRUE(waitFor("COMMIT 中国"));
        EXPECT_EQ(rowsUntil("中国", 1), 1) << daemonLog().substr(logBefore);
        EXPECT_EQ(rowsUntil("我们", c.imported ? 1 : 0), c.imported ? 1 : 0) << daemonLog().substr(logBefore);
        EXPECT_EQ(taviro::test::userRows(user, "世界"), c.imported ? 1 : 0);
        EXPECT_EQ(taviro::test::userRows(user, "你好"), 0);
    }
}

#endif

// No input method runs while the resets are made; the one started afterwards finds them.
class ResetsWithoutInputMethod : public ResetsEndToEnd {
protected:
    void SetUp() override {
        key_ = plainGuideKey();
        ASSERT_FALSE(key_.first.empty());
        userData(key_.first);
        const fs::path log = taviro::test::freshDir("resets") / "stderr.log";
        EXPECT_EQ(runResets(log.string()), "DONE");
        expectResetFiles();
        ResetsEndToEnd::SetUp();
    }
    std::pair<std::string, std::string> key_;
};

TEST_F(ResetsWithoutInputMethod, TheInputMethodStartedAfterwardsTypesFromWhatTheResetsLeft) {
    ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    EXPECT_EQ(guide(key_.first), "COMMIT " + key_.second);
    expectResetFiles();
}

} // namespace
