// The double-pinyin scheme edited in Kelvane's scheme editor while TaviroMac2 runs
// under a private ibus-daemon: words learnt before the save are typed with the
// new keys of the syllables they were learnt as, and the old keys type what the
// new layout gives them.
#include "e2e/PrivateIBus.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Notifications/DBusCommandChannel.h"
#include "Settings/ConfigManager.h"
#include "Settings/Editors/SPEditorController.h"
#include "Settings/InputMethodCommands.h"
#include "Settings/NotificationSender.h"
#include "support/LearntRows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace taviro::e2e;

std::vector<std::string> learnt() { return taviro::test::learntRows(plat::Paths::perUserFolder() / "user.db"); }

bool has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

std::pair<std::string, int> key(char c) {
    static const int codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c == ';') return {"semicolon", 39};
    return {std::string(1, c), codes[c - 'a']};
}

class SchemeEditEndToEnd : public HeadlessEndToEnd {
protected:
    void SetUp() override {}  // each case starts its own input method on its own profile

    // A profile typing 智能ABC with no word learnt yet.
    static void profile() {
        const fs::path per = plat::Paths::perUserFolder();
        const fs::path keyMaps = plat::Paths::userFolder() / "KeyMaps";
        fs::remove_all(per);
        fs::remove_all(keyMaps);
        fs::create_directories(per);
        fs::create_directories(keyMaps);
        for (const char* name : {"智能ABC", "自然码"}) {
            const auto shipped = plat::Paths::resourcePath(plat::Bundle::Kelvane, std::string(name) + ".plist");
            ASSERT_TRUE(shipped) << name << " is made by the full build";
            fs::copy_file(*shipped, keyMaps / (std::string(name) + ".plist"));
        }
        fs::copy_file(keyMaps / "智能ABC.plist", per / "spScheme.plist");
        ASSERT_TRUE(plat::writePlistFile(per / "config.plist",
                                         plat::PlistValue(plat::PlistValue::Dictionary{
                                             {"QuanPin", false}, {"InputPlanName", "智能ABC"}})));
    }

    // Types `keys` until the page satisfies `wanted` (the input method may still be
    // opening its dictionaries, or reading a new layout), then Escape; the last page.
    std::string page(const std::string& keys, const std::function<bool(const std::string&)>& wanted) {
        std::string last;
        for (const auto until = Clock::now() + 180s; Clock::now() < until;) {
            std::vector<std::pair<std::string, int>> list;
            for (char c : keys) list.push_back(key(c));
            if (!this->keys(list)) return last;
            if (auto table = waitForMatch([](const std::string& l) { return l.rfind("TABLE ", 0) == 0; }, 20s))
                last = *table;
            this->keys({{"Escape", 1}});
            if (wanted(last)) return last;
        }
        return last;
    }
    static bool offers(const std::string& table, const std::string& word) {
        return table.find(":" + word + " ") != std::string::npos || table.ends_with(":" + word);
    }
    static bool first(const std::string& table, const std::string& word) {
        const auto colon = table.find(':');
        return colon != std::string::npos && table.compare(colon + 1, word.size() + 1, word + " ") == 0;
    }

    // Kelvane's double-pinyin page chooses `scheme`: the running input method reloads it.
    static void choose(const std::string& scheme) {
        auto channel = std::make_shared<plat::DBusCommandChannel>();
        auto before = kelvane::NotificationSender::setChannel(channel);
        kelvane::ConfigManager config(plat::Paths::perUserFolder());
        EXPECT_TRUE(kelvane::InputMethodCommands::selectDoublePinyinScheme(
            config, scheme, plat::Paths::perUserFolder(), plat::Paths::userFolder()));
        EXPECT_TRUE(channel->flush(60s));
        kelvane::NotificationSender::setChannel(before);
    }

    // The weights of the rows of `table` that hold `word` under `keys`.
    static std::vector<double> weights(const std::string& table, const std::string& keys, const std::string& word) {
        std::vector<double> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((plat::Paths::perUserFolder() / "user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            const std::string sql = "SELECT Weight FROM \"" + table + "\" WHERE Py = ? AND Word = ?";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, keys.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 2, word.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_double(st, 0));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    // Kelvane's scheme editor opens `scheme`, gives the finals `yun` and saves.
    kelvane::SPEditorController::SaveResult edit(const std::string& scheme, const std::map<std::string, std::string>& yun) {
        auto channel = std::make_shared<plat::DBusCommandChannel>();
        auto before = kelvane::NotificationSender::setChannel(channel);
        kelvane::ConfigManager config(plat::Paths::perUserFolder());
        kelvane::SPEditorController editor(config, plat::Paths::userFolder());
        editor.viewDidLoad();
        editor.didSelectFile(scheme);
        EXPECT_FALSE(editor.reload());
        const auto& keys = kelvane::SPEditorController::alphaKeys();
        for (const auto& [k, v] : yun)
            editor.controlTextDidEndEditing(kelvane::SPEditorController::Table::Plan,
                                            int(std::find(keys.begin(), keys.end(), k) - keys.begin()), 2, v);
        auto result = editor.save();
        EXPECT_TRUE(channel->flush(60s));
        kelvane::NotificationSender::setChannel(before);
        return result;
    }
};

// 我们 learnt by `womf` (wo men), then the layout in use (or another) saved with other keys.
TEST_F(SchemeEditEndToEnd, LearntWordsAreTypedWithTheNewKeysOfTheirSyllables) {
    const struct {
        const char* name;
        const char* scheme;
        std::map<std::string, std::string> yun;
        const char* womenKeys;  // where 我们 is learnt afterwards; none: set aside
        bool womfIsMang;        // womf types wo mang afterwards
    } cases[] = {
        {"a final moved to another key", "智能ABC", {{"f", "ang"}, {";", "en"}}, "wom;", true},
        {"two keys swapped", "智能ABC", {{"f", "ang"}, {"h", "en"}}, "womh", true},
        {"a final removed from every key", "智能ABC", {{"f", "ang"}}, nullptr, true},
        {"a scheme not in use", "自然码", {{"f", "ang"}, {"h", "en"}}, "womf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(profile());
        ASSERT_NO_FATAL_FAILURE(HeadlessEndToEnd::SetUp());
        looked_ = 0;
        const auto women = page("womf", [](const std::string& t) { return first(t, "我们"); });
        ASSERT_TRUE(first(women, "我们")) << women << "\n" << daemonLog();
        ASSERT_TRUE(keys({key('w'), key('o'), key('m'), key('f'), {"space", 57}}));
        ASSERT_TRUE(waitFor("COMMIT 我们"));
        for (const auto until = Clock::now() + 60s; !has(learnt(), "智能ABC|womf|我们") && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(has(learnt(), "智能ABC|womf|我们")) << ::testing::PrintToString(learnt());
        const auto before = learnt();

        const auto saved = edit(c.scheme, c.yun);
        EXPECT_EQ(saved.outcome, kelvane::SPEditorController::SaveOutcome::Saved);
        const bool inUse = std::string(c.scheme) == "智能ABC";
        EXPECT_EQ(saved.alert.message.empty(), !inUse) << saved.alert.message << saved.alert.informative;

        if (c.womfIsMang) {
            // The old keys type what the new layout gives them: 我忙, and not the learnt 我们.
            const auto mang = page("womf", [](const std::string& t) { return offers(t, "我忙") && !offers(t, "我们"); });
            EXPECT_TRUE(offers(mang, "我忙")) << mang;
            EXPECT_FALSE(offers(mang, "我们")) << mang;
        }
        if (c.womenKeys) {
            const auto again = page(c.womenKeys, [](const std::string& t) { return first(t, "我们"); });
            EXPECT_TRUE(first(again, "我们")) << again;
            EXPECT_TRUE(has(learnt(), std::string("智能ABC|") + c.womenKeys + "|我们")) << ::testing::PrintToString(learnt());
        } else {
            EXPECT_TRUE(has(learnt(), "智能ABC 旧键位|womf|我们")) << ::testing::PrintToString(learnt());
            EXPECT_FALSE(has(learnt(), "智能ABC|womf|我们")) << ::testing::PrintToString(learnt());
        }
        if (!inUse) {
            EXPECT_EQ(learnt(), before);
        }
        // The next case's profile is made once this input method has ended.
        const pid_t engine = enginePid();
        HeadlessEndToEnd::TearDown();
        for (const auto until = Clock::now() + 60s; engine > 0 && ::kill(engine, 0) == 0 && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
    }
}

// 我们 learnt on womf in 自然码, 智能ABC chosen, 自然码's f and h swapped in the editor, 自然码
// chosen again, each choice reloaded by the running input method: womh types 我们 and
// raises its row instead of learning a second one, and womf types wo mang.
TEST_F(SchemeEditEndToEnd, AnEditOfASchemeNotInUseReachesItsWordsWhenItIsChosenAgain) {
    ASSERT_NO_FATAL_FAILURE(profile());
    ASSERT_NO_FATAL_FAILURE(HeadlessEndToEnd::SetUp());
    choose("自然码");
    const auto women = page("womf", [](const std::string& t) { return first(t, "我们"); });
    ASSERT_TRUE(first(women, "我们")) << women << "\n" << daemonLog();
    ASSERT_TRUE(keys({key('w'), key('o'), key('m'), key('f'), {"space", 57}}));
    ASSERT_TRUE(waitFor("COMMIT 我们"));
    for (const auto until = Clock::now() + 60s; !has(learnt(), "自然码|womf|我们") && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(has(learnt(), "自然码|womf|我们")) << ::testing::PrintToString(learnt());
    const auto learntWeight = weights("自然码", "womf", "我们");
    ASSERT_EQ(learntWeight.size(), 1u);

    choose("智能ABC");
    const auto saved = edit("自然码", {{"f", "ang"}, {"h", "en"}});
    EXPECT_EQ(saved.outcome, kelvane::SPEditorController::SaveOutcome::Saved) << saved.alert.message;
    EXPECT_NE(saved.alert.informative.find("1 个已学习的词已改用新的键位"), std::string::npos) << saved.alert.informative;
    EXPECT_EQ(weights("自然码", "womh", "我们"), learntWeight);
    EXPECT_TRUE(weights("自然码", "womf", "我们").empty());

    choose("自然码");
    const auto again = page("womh", [](const std::string& t) { return first(t, "我们"); });
    ASSERT_TRUE(first(again, "我们")) << again;
    ASSERT_TRUE(keys({key('w'), key('o'), key('m'), key('h'), {"space", 57}}));
    ASSERT_TRUE(waitFor("COMMIT 我们"));
    for (const auto until = Clock::now() + 60s;
         weights("自然码", "womh", "我们") == learntWeight && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(weights("自然码", "womh", "我们"), std::vector<double>{learntWeight[0] + 1});
    EXPECT_TRUE(weights("自然码", "womf", "我们").empty());
    const auto mang = page("womf", [](const std::string& t) { return !offers(t, "我们"); });
    EXPECT_FALSE(offers(mang, "我们")) << mang;
}

} // namespace
