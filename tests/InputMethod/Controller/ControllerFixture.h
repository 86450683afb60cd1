/*
 * Drives a TypingSession built over a FakeEngine, a CandidateWindowHolder that makes paged windows
 * of five, and a ConfigManager and UserDefaults kept in a fresh directory. A KeyLogger writes its
 * statistics into statsWrites. SetUp creates the folders, config and key logger, clears the
 * controller's static commit state and seeds the engine's table. Each test then calls start() to
 * build the session from environment(), so settings changed with set() beforehand are already in
 * place. TearDown drops the session before the members it points into are destroyed.
 */
#pragma once
// A controller over a scripted engine, a paged window of five candidates, a
// settings object, defaults and statistics of its own, on a virtual clock.
#include "InputMethod/CandidateWindowHolder.h"
#include "InputMethod/CompositionEngine.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Database/CodeTable.h"
#include "InputMethod/KeyLogger.h"
#include "InputMethod/PagedCandidateWindow.h"
#include "InputMethod/TaviroController.h"
#include "InputMethod/TextOutput.h"
#include "InputMethod/TypingSession.h"
#include "Platform/Foundation/UserDefaults.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace taviro::test {

// Candidates by whole buffer; a commit consumes the chosen record's code.
class FakeEngine : public CompositionEngine {
public:
    std::map<std::string, std::vector<CodeTable>> table;
    std::set<std::string> longerCodes;
    std::vector<std::string> log;  // "commit:你", "forget:0", "clean", "reload"

    // Appends to the buffer and replaces the list with the exact match for the whole buffer, or
    // with nothing. Passing "" just looks the buffer up again, so typing "ni" then "hao" ends on
    // the "nihao" entry.
    std::string getCandidates(const std::string& text) override {
        buffer_ += text;
        auto it = table.find(buffer_);
        list_ = it == table.end() ? std::vector<CodeTable>{} : it->second;
        return buffer_;
    }
    std::vector<std::string> candidateStrings() const override {
        std::vector<std::string> out;
        for (const auto& r : list_) out.push_back(r.table);
        return out;
    }
    // Takes the first record whose word matches, removes its code from the front of the buffer and
    // looks up the rest. For example, 你 (code "ni") out of "nihao" leaves "hao" with 好 and 号. An
    // unknown word, or a code longer than the buffer, clears everything and returns "".
    std::string commitSelection(const std::string& text) override {
        log.push_back("commit:" + text);
        for (const auto& r : list_) {
            if (r.table != text) continue;
            if (r.code.size() > buffer_.size()) break;
            buffer_.erase(0, r.code.size());
            return getCandidates("");
        }
        buffer_.clear();
        list_.clear();
        return {};
    }
    // Words of the user dictionary: only these are forgotten.
    std::set<std::string> learnt;
    // Every call is logged, even one out of range. It returns true only for an index inside the
    // current list whose word is in learnt, and that word is then removed.
    bool forgetWord(std::int64_t index) override {
        log.push_back("forget:" + std::to_string(index));
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) return false;
        return learnt.erase(list_[static_cast<std::size_t>(index)].table) > 0;
    }
    void clean() override {
        log.push_back("clean");
        buffer_.clear();
        list_.clear();
    }
    void reloadInputDelegate() override { log.push_back("reload"); }
    std::string inputBuffer() const override { return buffer_; }
    std::size_t candidateCount() const override { return list_.size(); }
    std::string firstCandidateCode() const override { return list_.empty() ? "" : list_.front().code; }
    bool hasLongerCode(const std::string& code) override { return longerCodes.count(code) > 0; }
    std::string pinyinDisplay(const std::string& keys) override { return "<" + keys + ">"; }

    // Strips the seven-character "commit:" prefix and keeps the commits in the order they were
    // logged.
    std::vector<std::string> commits() const {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind("commit:", 0) == 0) out.push_back(l.substr(7));
        return out;
    }

private:
    std::string buffer_;
    std::vector<CodeTable> list_;
};

// Gives each word the same code and keeps their order, so the candidate order is the order of the
// list.
inline std::vector<CodeTable> records(const std::string& code, std::vector<std::string> words) {
    std::vector<CodeTable> out;
    for (auto& w : words) out.emplace_back(code, w);
    return out;
}

class ControllerTest : public ::testing::Test {
protected:
    std::filesystem::path dir = freshDir("controller");
    std::filesystem::path perUser = dir / "TaviroMac";
    std::filesystem::path userFolder = dir / "user";
    std::unique_ptr<ConfigManager> config;
    bool vertical = false;
    // The window is vertical if the caller asks for it or the fixture's flag is set. The flag is
    // read each time the factory runs, so set vertical before start().
    CandidateWindowHolder windows{[this](bool v) { return std::make_unique<PagedCandidateWindow>(v || vertical, 5); }};
    plat::UserDefaults defaults{dir / "UserDefaults.plist"};
    std::vector<std::string> statsWrites;
    bool statsOpen = true;
    std::unique_ptr<KeyLogger> keyLogger;
    FakeEngine engine;
    std::unique_ptr<TypingSession> session;
    // Messages the controllers gave the user, as "title: text".
    struct RecordingNotice : UserNotice {
        std::vector<std::string> posted;
        void post(const std::string& title, const std::string& text) override { posted.push_back(title + ": " + text); }
    };
    std::shared_ptr<RecordingNotice> notices = std::make_shared<RecordingNotice>();

    void SetUp() override {
        std::filesystem::create_directories(perUser);
        std::filesystem::create_directories(userFolder);
        config = std::make_unique<ConfigManager>(perUser);
        // Records "Char+n" or "Key+n" and returns true. When statsOpen is false it records nothing
        // and returns false. The second callback reads the keyLogger setting on every call, so
        // set() can switch counting on and off mid-test.
        keyLogger = std::make_unique<KeyLogger>(
            [this](KeyLogger::Clock::time_point, std::int64_t count, bool isChar) {
                if (!statsOpen) return false;
                statsWrites.push_back(std::string(isChar ? "Char" : "Key") + "+" + std::to_string(count));
                return true;
            },
            [this] { return config->settings()->keyLogger; });
        // Both are static, so they would otherwise carry over from an earlier test.
        TaviroController::pendingCommitText().clear();
        TextOutput::setLastCommitted("", nullptr);
        engine.table["ni"] = records("ni", {"你", "尼", "泥", "拟", "妮", "逆", "倪"});
        // The whole word comes first, and then records with the shorter code "ni". Committing one
        // of those leaves "hao" composed.
        engine.table["nihao"] = {CodeTable("nihao", "你好"), CodeTable("ni", "你"), CodeTable("ni", "尼")};
        engine.table["hao"] = records("hao", {"好", "号"});
        engine.table["n"] = records("n", {"那"});
    }

    void TearDown() override { session.reset(); }

    // Hands out raw pointers to fixture members, which is why the session must be reset before
    // they go. expandTemplate returns its input unchanged.
    ControllerEnvironment environment() {
        ControllerEnvironment env;
        env.engine = &engine;
        env.config = config.get();
        env.windows = &windows;
        env.defaults = &defaults;
        env.keyLogger = keyLogger.get();
        env.userFolder = userFolder;
        env.perUserFolder = perUser;
        env.expandTemplate = [](const std::string& s) { return s; };
        env.notice = notices;
        return env;
    }

    // A nullopt bundle gives a client without an identifier.
    void start(std::optional<std::string> bundle = std::string("org.example.scripted")) {
        session = std::make_unique<TypingSession>(environment(), std::move(bundle));
    }

    void set(const std::function<void(Settings&)>& change) { config->update(change); }

    TaviroController& controller() { return session->controller(); }
    plat::ScriptedClient& client() { return session->client(); }
    // This cast holds because the factory only ever makes a PagedCandidateWindow.
    PagedCandidateWindow& window() { return static_cast<PagedCandidateWindow&>(windows.window()); }
    std::string committed() { return client().committedText(); }
    std::string marked() { return client().markedText(); }
};

} // namespace taviro::test
