// Keys typed into real fields (GTK 3 and Qt, through their toolkits' IBus
// modules) while a sender holds the store over the real D-Bus channel
// ("okToUse" false, as Kelvane's import sends it): once it lets go every key
// has the effect it has without a hold, in the field it was typed into, in the
// order typed, once. The test waits for what the input method says it did
// (the store held, let go, the held keys handed on) and for the field to give
// back a Control key typed after everything else.
#include "e2e/StoreHold.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace taviro::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the input method logs when a key it handed to the field was never answered.
constexpr const char* kUnanswered = "a key handed to the field was never answered";


class HeldKeys : public StoreHoldDesktop, public ::testing::WithParamInterface<FieldKind> {
protected:
    void SetUp() override {
        startDesktop("e2e-held-keys");
        if (IsSkipped() || HasFatalFailure()) return;
        ::setenv("QT_IM_MODULE", "ibus", 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("GTK_IM_MODULE", "ibus", 1);
        start(other_);
        start(field_);
        focus(field_);
        if (HasFatalFailure()) return;
        selectEngine();
    }

    void TearDown() override {
        sender_.stop();
        field_.process.stop();
        other_.process.stop();
        stopDesktop();
        for (const char* v : {"QT_IM_MODULE", "QT_QPA_PLATFORM", "GTK_IM_MODULE"}) ::unsetenv(v);
    }

    void start(Field& field) { StoreHoldDesktop::start(field, GetParam().program); }

    void focus(Field& field) {
        StoreHoldDesktop::focus(field);
        ASSERT_TRUE(field.waitUntil([](const Field& f) { return f.focused; })) << field.title << " never got the focus";
    }

    bool settle(Field& field) { return StoreHoldDesktop::settle(field).has_value(); }

    // The field holds exactly this text and draws no preedit once every key had its effect.
    void expectText(Field& field, const std::string& text, const char* which) {
        field.waitUntil([&](const Field& f) { return f.text == text && f.preedit.empty(); });
        ASSERT_TRUE(settle(field)) << which << " never gave the Control key back: " << field.shows();
        EXPECT_EQ(field.text, text) << which << ": " << field.shows();
        EXPECT_EQ(field.preedit, "") << which << ": " << field.shows();
    }

    // A click into the field: GTK lets go of its preedit there (a reset).
    void click(Field& field) {
        ASSERT_TRUE(runProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(field.process.pid()),
                                "--name", field.title, "mousemove", "--window", "%1", "60", "15", "click", "1"},
                               errFile_));
    }

    // Types keys where "@away" and "@back" move the focus to the other
    // program's field and back, and "@click" clicks into the field.
    void typeScript(const std::vector<std::string>& script) {
        std::vector<std::string> run;
        const auto flush = [&] {
            if (!run.empty()) keys(run);
            run.clear();
        };
        for (const auto& k : script) {
            if (k == "@away" || k == "@back" || k == "@click") flush();
            if (k == "@away" || k == "@back") {
                // The keys after it wait until the input method serves the field.
                const auto activations = logged("!!!active!!!");
                focus(k == "@away" ? other_ : field_);
                if (HasFatalFailure()) return;
                ASSERT_TRUE(loggedAgain("!!!active!!!", activations)) << daemonLog();
            } else if (k == "@click") {
                click(field_);
            } else {
                run.push_back(k);
            }
            if (HasFatalFailure()) return;
        }
        flush();
    }

    // Both fields empty, the focus in the first.
    void clearFields() {
        for (Field* f : {&other_, &field_}) {
            focus(*f);
            if (HasFatalFailure()) return;
            keys({"ctrl+a", "BackSpace"});
            ASSERT_TRUE(f->waitUntil([](const Field& x) { return x.text.empty() && x.preedit.empty(); })) << f->shows();
        }
    }

    // What both fields hold once a script typed with or without a hold had its effect.
    std::pair<std::string, std::string> typed(const std::vector<std::string>& script, bool withHold) {
        clearFields();
        if (HasFatalFailure()) return {};
        const auto handedOn = logged("held keys handed on");
        if (withHold) hold();
        if (HasFatalFailure()) return {};
        typeScript(script);
        if (HasFatalFailure()) return {};
        if (withHold) {
            letGo();
            if (HasFatalFailure()) return {};
            EXPECT_TRUE(loggedAgain("held keys handed on", handedOn)) << daemonLog();
        }
        EXPECT_TRUE(settle(field_)) << field_.shows();
        return {field_.text, other_.text};
    }

    // The words picked are not learnt: a script typed twice meets the same lists.
    void learnNothing() {
        const auto config = plat::Paths::perUserFolder() / "config.plist";
        auto settings = plat::readPlistFile(config).value_or(plat::PlistValue::dictionary());
        if (!settings.isDictionary()) settings = plat::PlistValue::dictionary();
        settings.mutableDictionary()["UserDict"] = plat::PlistValue(false);
        ASSERT_TRUE(plat::writePlistFile(config, settings));
        const std::size_t from = daemonLog().size();
        ASSERT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "configNeedsReload"}, errFile_));
        ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, kSettingsReadAgain, 120s, from))
            << daemonLog().substr(from);
    }

    Field field_, other_;
};

// A word typed into one field while the store is held is committed to that
// field, not lost when the focus moves to another: what the keys before the
// focus change commit lands in the first field once it has the focus again
// (the host reaches a field only while it has it), the composition the focus
// change ended is dropped as without a hold, and the other field gets its own.
TEST_P(HeldKeys, AWordTypedBeforeTheFocusMovedIsCommittedToItsField) {
    if (IsSkipped() || HasFatalFailure()) return;
    hold();
    if (HasFatalFailure()) return;
    keys({"n", "i", "h", "a", "o", "space", "s", "h", "i"});
    ASSERT_TRUE(field_.waitUntil([](const Field& f) { return f.preedit.find("shi") != std::string::npos; }))
        << "the held keys never showed: " << field_.shows();
    focus(other_);
    keys({"w", "o", "m", "e", "n", "space"});
    ASSERT_TRUE(other_.waitUntil([](const Field& f) { return !f.preedit.empty(); })) << other_.shows();
    const auto handedOn = logged("held keys handed on");
    letGo();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(loggedAgain("held keys handed on", handedOn)) << daemonLog();
    expectText(other_, "我们", "the field focused second");

    focus(field_);
    ASSERT_TRUE(loggedAgain("held keys handed on", handedOn + 1)) << "the first field's keys were never handed on; "
                                                                 << field_.shows();
    expectText(field_, "你好", "the field typed into first");
    // Typing goes on there as usual.
    keys({"s", "h", "i", "j", "i", "e", "space"});
    expectText(field_, "你好世界", "the field typed into first, after");
}

// Keys that move the caret, typed while the store is held, reach the field
// once, in the order typed, after the keys held before them.
TEST_P(HeldKeys, CaretKeysTypedDuringAHoldReachTheFieldInOrderOnce) {
    if (IsSkipped() || HasFatalFailure()) return;
    const struct {
        std::vector<std::string> keys;
        const char* text;
    } cases[] = {
        {{"n", "i", "h", "a", "o", "space", "Left", "Left", "comma", "space", "w", "o", "space"}, "， 我你好"},
        {{"w", "o", "m", "e", "n", "space", "Home", "t", "a", "space"}, "他我们"},
        {{"w", "o", "m", "e", "n", "space", "Left", "BackSpace", "End", "n", "i", "h", "a", "o", "space"}, "们你好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        hold();
        if (HasFatalFailure()) return;
        const auto handedOn = logged("held keys handed on");
        keys(c.keys);
        letGo();
        if (HasFatalFailure()) return;
        const bool handed = loggedAgain("held keys handed on", handedOn);
        if (!handed) field_.waitUntil([](const Field&) { return false; }, 1s);
        ASSERT_TRUE(handed) << field_.shows() << daemonLog();
        expectText(field_, c.text, "the field");
        // An empty field for the next.
        keys({"ctrl+a", "BackSpace"});
        ASSERT_TRUE(field_.waitUntil([](const Field& f) { return f.text.empty(); })) << field_.shows();
    }
}

// A whole code that a rule would commit by itself, held because it may begin
// an English word, is committed to its own field when the focus leaves: the
// daemon has moved the engine to the next field by then, so the word waits
// and goes in as the field has the focus again. The next field gets nothing.
TEST_P(HeldKeys, ACodeARuleHoldsForEnglishGoesToItsOwnFieldWhenTheFocusLeaves) {
    if (IsSkipped() || HasFatalFailure()) return;
    {
        sqlite3* db = nullptr;
        const auto table = plat::Paths::perUserFolder() / "mainCodeTable.database";
        ASSERT_EQ(sqlite3_open(table.c_str(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(db,
                                    "CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT, Weight REAL);"
                                    "INSERT INTO CodeTable VALUES ('abou','𦵸',1);",
                                    nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    std::string expected;
    for (int rule : {1, 4}) {
        SCOPED_TRACE("rule " + std::to_string(rule));
        focus(field_);
        if (HasFatalFailure()) return;
        const auto config = plat::Paths::perUserFolder() / "config.plist";
        auto settings = plat::readPlistFile(config).value_or(plat::PlistValue::dictionary());
        if (!settings.isDictionary()) settings = plat::PlistValue::dictionary();
        auto& d = settings.mutableDictionary();
        d["QuanPin"] = plat::PlistValue(false);
        d["DisableDatabase"] = plat::PlistValue(true);
        d["FourCode"] = plat::PlistValue(static_cast<std::int64_t>(rule));
        d["CodeTableName"] = plat::PlistValue(std::string("测试码表"));
        d["CodeTableVersion"] = plat::PlistValue(static_cast<std::int64_t>(1));
        ASSERT_TRUE(plat::writePlistFile(config, settings));
        const std::size_t from = daemonLog().size();
        ASSERT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "configNeedsReload", "needsReloadDBLink"},
                               errFile_));
        ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, kSettingsReadAgain, 120s, from))
            << daemonLog().substr(from);

        keys({"a", "b", "o", "u"});
        ASSERT_TRUE(field_.waitUntil([](const Field& f) { return f.preedit == "abou"; })) << field_.shows();
        const auto kept = logged("committed as the focus left waits");
        focus(other_);
        if (HasFatalFailure()) return;
        expectText(other_, "", "the field focused next");
        ASSERT_TRUE(loggedAgain("committed as the focus left waits", kept)) << daemonLog().substr(from);
        ASSERT_TRUE(field_.waitUntil([](const Field& f) { return f.preedit.empty(); })) << field_.shows();

        focus(field_);
        expected += "𦵸";
        expectText(field_, expected, "the field the code was typed into");
    }
}

// The same key scripts typed with and without a hold give the same text in
// the same fields: words, punctuation, page keys, caret keys, Control
// shortcuts (each waits its turn behind the keys typed before it), a click
// into the field (GTK lets go of its preedit there: the composition the click
// ends goes, the word committed before it stays) and focus changes.
TEST_P(HeldKeys, ScriptsGiveTheSameTextWithAndWithoutAHold) {
    if (IsSkipped() || HasFatalFailure()) return;
    const bool gtk = std::string(GetParam().name) == "Gtk";
    learnNothing();
    if (HasFatalFailure()) return;
    const struct {
        std::vector<std::string> script;
        // GTK only: Qt's module puts its preedit in as text at a click. (A
        // Control+Return is not handed back to Qt, whose module would crash
        // on it; a line edit does nothing with it either way.)
        bool gtkOnly;
    } cases[] = {
        {{"w", "o", "m", "e", "n", "space", "ctrl+a", "t", "a", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "ctrl+Return", "w", "o", "comma", "t", "a", "space"}, false},
        {{"n", "i", "ctrl+a", "h", "a", "o", "space"}, false},
        {{"s", "h", "i", "Next", "Prior", "space", "x", "i", "a", "n", "space", "Left", "t", "a", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "s", "h", "i", "@away", "w", "o", "m", "e", "n", "space", "@back", "j", "i", "e", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "s", "h", "i", "@click"}, true},
        {{"w", "o", "m", "e", "n", "space", "t", "a", "@click", "n", "i", "space", "period"}, true},
        {{"x", "i", "a", "n", "Right", "space"}, false},
        {{"x", "i", "a", "n", "Right", "Right", "Left", "space"}, false},
        {{"s", "h", "i", "Down", "Right", "Up", "space"}, false},
        {{"s", "h", "i", "Next", "Right", "Prior", "Left", "Left", "space"}, false},
        {{"w", "o", "m", "e", "n", "Home", "End", "Right", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "Left", "Left", "t", "a", "space", "Right", "w", "o", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "Home", "s", "h", "i", "space", "End", "Up", "Down", "w", "o", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "Return", "w", "o", "space"}, false},
        {{"n", "i", "h", "a", "o", "space", "Escape", "t", "a", "space", "Return", "Escape", "w", "o", "space"}, false},
        {{"n", "i", "h", "a", "o", "Escape", "w", "o", "Return", "t", "a", "space"}, false},
    };
    for (const auto& c : cases) {
        if (c.gtkOnly && !gtk) continue;
        std::string name;
        for (const auto& k : c.script) name += k + " ";
        SCOPED_TRACE(name);
        const auto without = typed(c.script, false);
        if (HasFatalFailure()) return;
        const auto held = typed(c.script, true);
        if (HasFatalFailure()) return;
        EXPECT_EQ(held, without) << field_.shows() << "\n" << other_.shows();
    }
}

// A key the input method does not take, typed last in a hold, is handed to
// the field as the hold ends; the keys typed next go on as soon as the field
// had it (it hands them on only after it), with the text they give without a
// hold: none waits for the input method to give up on an answer.
TEST_P(HeldKeys, KeysTypedAfterAKeyHandedToTheFieldGoOnOnceTheFieldHadIt) {
    if (IsSkipped() || HasFatalFailure()) return;
    learnNothing();
    if (HasFatalFailure()) return;
    const struct {
        std::vector<std::string> held, next;
    } cases[] = {
        {{"n", "i", "h", "a", "o", "space", "Return"}, {"w", "o", "space"}},
        {{"n", "i", "h", "a", "o", "space", "Escape"}, {"t", "a", "space", "Escape", "w", "o", "space"}},
        {{"w", "o", "m", "e", "n", "space", "Up"}, {"Down", "s", "h", "i", "space"}},
        {{"w", "o", "m", "e", "n", "Escape", "Return"}, {"Return", "t", "a", "space"}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& k : c.held) name += k + " ";
        SCOPED_TRACE(name);
        std::string without;
        for (const bool withHold : {false, true}) {
            clearFields();
            if (HasFatalFailure()) return;
            const auto unanswered = logged(kUnanswered);
            const auto handedOn = logged("held keys handed on");
            if (withHold) hold();
            if (HasFatalFailure()) return;
            keys(c.held);
            if (withHold) {
                letGo();
                if (HasFatalFailure()) return;
                ASSERT_TRUE(loggedAgain("held keys handed on", handedOn)) << daemonLog();
            }
            keys(c.next);
            ASSERT_TRUE(settle(field_)) << field_.shows();
            if (withHold) EXPECT_EQ(field_.text, without) << field_.shows();
            else without = field_.text;
            EXPECT_EQ(logged(kUnanswered), unanswered) << daemonLog();
        }
    }
}

// The focus moved to another program at the moment the hold ends: the keys
// held for the first field go there, now or once it has the focus again, and
// never silently into the other field. IBus commits to whichever field has the
// focus as the daemon reads the commit, so text sent in the very instant the
// focus moves may reach the next field: the input method then says so. Either
// way every word lands once, in order.
TEST_P(HeldKeys, AFocusChangeAsTheHoldEndsLeavesEveryWordInItsField) {
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string words = "你好世界我们";
    const std::string mayHaveMoved = "it may have reached the next field";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        clearFields();
        if (HasFatalFailure()) return;
        hold();
        if (HasFatalFailure()) return;
        keys({"n", "i", "h", "a", "o", "space", "s", "h", "i", "j", "i", "e", "space", "w", "o", "m", "e", "n", "space"});
        ASSERT_TRUE(field_.waitUntil([](const Field& f) { return f.preedit.find("women") != std::string::npos; }))
            << field_.shows();
        const auto told = logged(mayHaveMoved);
        const auto before = logged("the store can be used");
        sender_.stop();
        focus(other_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(loggedAgain("the store can be used", before)) << daemonLog();
        keys({"t", "a", "space"});
        const auto endsWithHim = [](const Field& f) { return f.text.ends_with("他") && f.preedit.empty(); };
        other_.waitUntil(endsWithHim);
        ASSERT_TRUE(settle(other_)) << other_.shows();
        ASSERT_TRUE(endsWithHim(other_)) << other_.shows();
        // What reached the other field before its own word: nothing, unless the user was told.
        const std::string strayed = other_.text.substr(0, other_.text.size() - std::string("他").size());
        if (logged(mayHaveMoved) == told) {
            EXPECT_EQ(strayed, "") << "text reached the field focused as the hold ended, unsaid: " << other_.shows();
        } else {
            std::cout << "the focus moved as held text went; told; the other field got \"" << strayed << "\"\n";
        }
        ASSERT_TRUE(words.starts_with(strayed)) << other_.shows();
        focus(field_);
        if (HasFatalFailure()) return;
        expectText(field_, words.substr(strayed.size()), "the field typed into during the hold");
    }
    // Asking the daemon where the focus is leaves no warning in its log.
    EXPECT_EQ(logged("is deprecated"), 0u);
}

const FieldKind kFields[] = {{"Gtk", "taviro-e2e-gtk-field"}, {"Qt", "taviro-e2e-field"}};

INSTANTIATE_TEST_SUITE_P(Fields, HeldKeys, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
