// The preferences application's commands as they arrive: D-Bus signals on a bus of
// the test's own, through the real receiver, into the application delegate and the
// command targets of the running input method.
#include "PrivateBus.h"

#include "InputMethod/Controller/RealEngineFixture.h"

#include "InputMethod/App/AppDelegate.h"
#include "InputMethod/Core/Engine/InputDeletage.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "InputMethod/TaviroEngineAdapter.h"
#include "InputMethod/TypingSession.h"
#include "InputMethod/CandidateWindowHolder.h"
#include "InputMethod/CompositionEngine.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/PagedCandidateWindow.h"
#include "InputMethod/TavCandidates/CandidateController.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "Platform/Notifications/DBusCommandChannel.h"
#include "SharedLib/sqlkit/SQLKitLog.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "support/FileState.h"
#include "support/LargeBusMessage.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <malloc.h>

namespace taviro::test {
namespace {

namespace fs = std::filesystem;
namespace cmd = plat::command;
using namespace std::chrono_literals;

class NoEngine : public CompositionEngine {
public:
    std::string getCandidates(const std::string& text) override { return text; }
    std::vector<std::string> candidateStrings() const override { return {}; }
    std::string commitSelection(const std::string&) override { return {}; }
    bool forgetWord(std::int64_t) override { return false; }
    void clean() override {}
    void reloadInputDelegate() override {}
    std::string inputBuffer() const override { return {}; }
    std::size_t candidateCount() const override { return 0; }
    std::string firstCandidateCode() const override { return {}; }
    bool hasLongerCode(const std::string&) override { return false; }
    std::string pinyinDisplay(const std::string& keys) override { return keys; }
};

// A sanitizer's allocator keeps freed memory in quarantine: resident memory tells
// nothing about the program's own there.
#if defined(TAVIRO_UNDER_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsOurs = false;
#else
constexpr bool kMemoryIsOurs = true;
#endif

// Gives freed memory back to the system, where the allocator is glibc's.
void trim() {
    if (kMemoryIsOurs) ::malloc_trim(0);
}

// Resident memory in KiB.
long rssNow() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The input method's start-up listening on a private session bus, its command
// targets given by the fixture; the test's main loop serves its main queue.
class BusFixture : public ::testing::Test {
protected:
    void startApp(ConfigManager& config, CommandTargets& targets) {
        AppEnvironment env;
        env.queue = &queue_;
        env.config = &config;
        env.windows = &windows_;
        env.commandTargets = &targets;
        env.userFolder = plat::Paths::userFolder();
        env.startServer = [](const std::string&, const std::optional<std::string>&) { return true; };
        env.subscribe = [this](plat::CommandReceiver::SenderHandler handler, plat::CommandReceiver::GoneHandler gone) {
            return plat::CommandReceiver::start(std::move(handler), std::move(gone),
                                                [this](std::function<void()> fn) { queue_.async(std::move(fn)); });
        };
        app_ = std::make_unique<AppDelegate>(env);
        ASSERT_TRUE(app_->applicationDidFinishLaunching());
        ASSERT_TRUE(app_->subscribed());
    }

    // Sends, then serves the main queue until a "setFontSize" sent after them has
    // been handled: everything sent before it has been too.
    void sendAndSettle(const std::vector<plat::Command>& commands, const std::function<void()>& whileWaiting = {}) {
        static std::int64_t marker = 14;
        marker = marker == 14 ? 24 : 14;
        plat::Command last = plat::Command::plain(cmd::kSetFontSize);
        last.userInfo[cmd::kSizeKey] = marker;
        {
            plat::DBusCommandChannel channel;
            for (const auto& c : commands) channel.post(c);
            // The marker waits for room: it must not be dropped from a full queue.
            ASSERT_TRUE(channel.flush(120s));
            channel.post(last);
            ASSERT_TRUE(channel.flush(120s));
        }
        const FontSize want = marker == 24 ? FontSize::s24 : FontSize::s14;
        ASSERT_TRUE(driver_.runUntil(
            [&] {
                if (whileWaiting) whileWaiting();
                return windows_.window().fontSize() == want;
            },
            120s));
    }

    // Starts the channel's sender program, another process, with these arguments.
    static pid_t startSender(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TAVIRO_BIN_DIR "/taviro-e2e-send");
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // `count` times the command from each of `senders` other processes, four at once
    // as the preferences application's threads would; then everything is handled.
    void flood(const char* command, int count, std::size_t senders = 4) {
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < senders; ++i) {
            pids.push_back(startSender(std::vector<std::string>(static_cast<std::size_t>(count), command)));
            ASSERT_GT(pids.back(), 0);
        }
        std::size_t ended = 0;
        driver_.runUntil(
            [&] {
                for (pid_t& sender : pids) {
                    int status = -1;
                    if (sender > 0 && ::waitpid(sender, &status, WNOHANG) == sender) {
                        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                        sender = -1;
                        ++ended;
                    }
                }
                return ended == pids.size();
            },
            120s);
        ASSERT_EQ(ended, pids.size());
        sendAndSettle({});
    }

    PrivateBus bus_;
    fs::path dir_ = freshDir("bus-commands");
    plat::MainQueue queue_;
    plat::RunLoopDriver driver_{queue_};
    CandidateWindowHolder windows_{[](bool vertical) { return std::make_unique<PagedCandidateWindow>(vertical); }};
    std::unique_ptr<AppDelegate> app_;
};

// The real command targets, counting the file work they are given and where it runs.
class CountingTargets : public DefaultCommandTargets {
public:
    using DefaultCommandTargets::DefaultCommandTargets;
    std::atomic<int> fileWork{0}, onMainThread{0};

    bool removeFile(const FileBeneath& file) override {
        counted();
        return DefaultCommandTargets::removeFile(file);
    }
    bool copyBundledCustomDatabase() override {
        counted();
        return DefaultCommandTargets::copyBundledCustomDatabase();
    }
    void saveConfig() override {
        counted();
        DefaultCommandTargets::saveConfig();
    }

private:
    void counted() {
        ++fileWork;
        if (std::this_thread::get_id() == main_) ++onMainThread;
    }
    std::thread::id main_ = std::this_thread::get_id();
};

// The input method with its real store and command targets, over an engine that
// offers nothing.
class CommandsOverTheBus : public BusFixture {
protected:
    void SetUp() override {
        if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon cannot be started";
        fs::create_directories(perUser_);
        store_ = Database::create({perUser_, TAVIRO_RESOURCE_DIR, dir_ / "Library"});
        Database::Hooks hooks;
        hooks.settings = [this] { return config_.settings(); };
        store_->setHooks(hooks);
        store_->reloadDBLink().wait();
        targets_ = std::make_unique<CountingTargets>(*store_, config_, engine_, windows_);
        startApp(config_, *targets_);
    }
    void TearDown() override {
        app_.reset();
        targets_.reset();
        if (store_) store_->closeAll();
    }

    fs::path perUser_ = dir_ / "TaviroMac";
    ConfigManager config_{perUser_};
    NoEngine engine_;
    std::shared_ptr<Database> store_;
    std::unique_ptr<CountingTargets> targets_;
};

// "resetBootButtons" removes the default guide-button file in the user folder's
// "BootButtons", never a file that a link there leads to.
TEST_F(CommandsOverTheBus, ResetBootButtonsRemovesNothingALinkLeadsTo) {
    const fs::path folder = plat::Paths::userFolder() / "BootButtons";
    const fs::path outside = freshDir("outside");
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool removed;  // BootButtons/BootButtons.plist is gone afterwards
    };
    const Case cases[] = {
        {"the folder is a link",
         [&] {
             fs::remove_all(folder);
             fs::create_directory_symlink(outside, folder);
         },
         false},
        {"the file is a link",
         [&] {
             fs::remove_all(folder);
             fs::create_directories(folder);
             fs::create_symlink(outside / "BootButtons.plist", folder / "BootButtons.plist");
         },
         true},
        {"the file itself",
         [&] {
             fs::remove_all(folder);
             fs::create_directories(folder);
             ASSERT_TRUE(plat::writeFileAtomically(folder / "BootButtons.plist", "old table"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plat::writeFileAtomically(outside / "BootButtons.plist", "the user's own table"));
        c.plant();
        config_.update([](Settings& s) { s.bootButtonName = "mine.plist"; });
        sendAndSettle({plat::Command::plain(cmd::kResetBootButtons)});
        EXPECT_EQ(config_.settings()->bootButtonName, "BootButtons.plist");
        EXPECT_EQ(plat::readWholeFile(outside / "BootButtons.plist").value_or("<gone>"), "the user's own table");
        EXPECT_EQ(!fs::exists(fs::symlink_status(folder / "BootButtons.plist")), c.removed);
    }
    fs::remove_all(folder);
}

// A link or a hard link planted in a database's place while the input method runs:
// the reload the preferences application asks for over the bus sets it aside, and
// neither the reload nor the typing after it writes the file it leads to.
TEST_F(CommandsOverTheBus, AReloadNeverOpensADatabaseThroughALink) {
    struct Case {
        const char* name;
        bool hardLink;
    };
    const Case cases[] = {{"user.db", false}, {"user.db", true},     {"keys.db", false},
                          {"keys.db", true},  {"custom.db", false},  {"extended.db", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.hardLink ? " as a hard link" : " as a link"));
        const fs::path outside = freshDir("outside") / "other.db";
        {
            sqlkit::SQLDatabase db(outside.string());
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(db.executeStatements("CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT, Weight REAL);"));
            db.close();
        }
        fs::permissions(outside, fs::perms(0644));
        const FileState before = stateOf(outside);
        const std::size_t asideBefore = setAsideIn(perUser_, c.name).size();
        fs::remove(perUser_ / c.name);
        if (c.hardLink)
            fs::create_hard_link(outside, perUser_ / c.name);
        else
            fs::create_symlink(outside, perUser_ / c.name);
        sendAndSettle({plat::Command::plain(cmd::kNeedsReloadDBLink)});
        ASSERT_TRUE(driver_.runUntil([&] { return setAsideIn(perUser_, c.name).size() == asideBefore + 1; }, 30s));
        store_->reloadDBLink().wait();
        CodeTable learnt("nihao", "你好", 1.0);
        store_->insertUserWord(learnt, true);
        store_->keyLog(std::chrono::system_clock::now(), 3, true);
        store_->customPhrases("dz");
        EXPECT_EQ(stateOf(outside), before) << "the outside file or its folder changed";
        EXPECT_EQ(setAsideIn(perUser_, c.name).size(), asideBefore + 1);
    }
}

// A flood of "needsReloadDBLink" reopens the store again and again; once it is over
// the store is open and serves, and the pool's workers retire. (What the flood costs
// in threads and memory meanwhile depends on the machine: bench_locks measures it.)
TEST_F(CommandsOverTheBus, AFloodOfReloadsLeavesTheStoreServingAndItsWorkersRetired) {
    // Each reopening takes as long as a user's grown store does.
    Database::Hooks hooks;
    hooks.settings = [this] { return config_.settings(); };
    hooks.userDatabaseOpened = [](sqlkit::SQLDatabase*) { std::this_thread::sleep_for(80ms); };
    store_->setHooks(hooks);
    flood(cmd::kNeedsReloadDBLink, 10000);
    store_->reloadDBLink().wait();
    EXPECT_TRUE(store_->isOpen());
    CodeTable learnt("pingan", "平安", 1.0);
    store_->insertUserWord(learnt, true);
    bool found = false;
    for (const auto& w : store_->userDictionaryByPy("pingan", 10))
        if (w.table == "平安") found = true;
    EXPECT_TRUE(found) << "a word learnt after the flood is not in the store";
    // Idle workers retire after the pool's idle timeout.
    EXPECT_TRUE(driver_.runUntil([] { return plat::WorkerPool::shared().threadCount() == 0; }, 120s))
        << plat::WorkerPool::shared().threadCount() << " workers still alive";
}

// One command whose argument holds 100,000 entries is refused as it is read, with a
// log line; the memory stays where it was and the next command is served.
TEST_F(CommandsOverTheBus, AHugeArgumentIsRefusedAndCostsNoMemory) {
    trim();
    const long rssBefore = rssNow();
    plat::LogCapture logged;
    {
        auto connection = sdbus::createSessionBusConnection();
        auto object = sdbus::createObject(*connection, cmd::kObjectPath);
        auto signal = object->createSignal(cmd::kInterface, cmd::kMember);
        signal << std::string(cmd::kNeedsReloadDBLink);
        signal.openContainer("{sv}");
        for (int i = 0; i < 100000; ++i) {
            signal.openDictEntry("sv");
            signal << ("key" + std::to_string(i)) << sdbus::Variant(std::int64_t{i});
            signal.closeDictEntry();
        }
        signal.closeContainer();
        object->emitSignal(signal);
        while (connection->processPendingRequest()) {
        }
    }
    trim();
    const long rssSent = rssNow();
    // It came on a connection of its own: nothing orders it before the next command.
    driver_.runUntil([&] { return logged.contains("refused a command"); }, 60s);
    sendAndSettle({});
    trim();
    const long rssAfter = rssNow();
    EXPECT_TRUE(logged.contains("refused a command")) << ::testing::PrintToString(logged.lines());
    if (kMemoryIsOurs) {
        EXPECT_LE(rssAfter - std::max(rssBefore, rssSent), 8 * 1024)
            << "KiB before " << rssBefore << ", sent " << rssSent << ", after " << rssAfter;
    }
}

// One command of 8 MB (kLargeBusMessageBytes), whatever part of it is large (its
// name, a text), or an object path as long as the bus carries (64 KB), is refused
// with a log line saying how large, and the command after it is served. One part a
// test.
enum class LargePart { name, text, objectPath };

class LargeCommand : public CommandsOverTheBus, public ::testing::WithParamInterface<LargePart> {};

TEST_P(LargeCommand, AVeryLargeCommandIsRefusedWithALogLine) {
    const std::size_t size = kLargeBusMessageBytes;
    const std::size_t pathSize = 65000;  // sd-bus refuses to send a longer one
    const LargePart part = GetParam();
    const std::size_t bytes = part == LargePart::objectPath ? pathSize : size;
    plat::LogCapture logged;
    {
        auto connection = sdbus::createSessionBusConnection();
        auto object = sdbus::createObject(*connection, cmd::kObjectPath);
        auto signal = object->createSignal(cmd::kInterface, cmd::kMember);
        if (part == LargePart::name) {
            signal << std::string(size, 'x');
            signal.openContainer("{sv}");
            signal.closeContainer();
        } else {
            signal << std::string(cmd::kSwitchCandidatesPanel);
            signal.openContainer("{sv}");
            signal.openDictEntry("sv");
            if (part == LargePart::text)
                signal << std::string(cmd::kNameKey) << sdbus::Variant(std::string(size, 'x'));
            else
                signal << std::string(cmd::kNameKey)
                       << sdbus::Variant(sdbus::ObjectPath("/" + std::string(pathSize - 1, 'x')));
            signal.closeDictEntry();
            signal.closeContainer();
        }
        object->emitSignal(signal);
        while (connection->processPendingRequest()) {
        }
    }
    // It came on a connection of its own: nothing orders it before the next command.
    EXPECT_TRUE(driver_.runUntil([&] { return logged.contains("refused a command"); }, 120s))
        << ::testing::PrintToString(logged.lines());
    EXPECT_TRUE(logged.contains(std::to_string(bytes) + " bytes")) << ::testing::PrintToString(logged.lines());
    sendAndSettle({});
}

INSTANTIATE_TEST_SUITE_P(CommandsOverTheBus, LargeCommand,
                         ::testing::Values(LargePart::name, LargePart::text, LargePart::objectPath),
                         [](const ::testing::TestParamInfo<LargePart>& info) {
                             switch (info.param) {
                             case LargePart::name: return std::string("ItsName");
                             case LargePart::text: return std::string("AText");
                             case LargePart::objectPath: return std::string("AnObjectPath");
                             }
                             return std::string();
                         });

// A flood of each reset from other processes does its file work once for each burst
// that reaches the input method, never once a command, and never on the main thread,
// where keys are handled; the store ends open, with no I/O error on the way.
TEST_F(CommandsOverTheBus, AFloodOfResetsDoesItsFileWorkOnceABurstOffTheMainThread) {
    struct Case {
        const char* command;
        int fileWorkEach;  // files removed, copied or saved by one reset
    };
    const Case cases[] = {{cmd::kResetCustom, 2}, {cmd::kResetUserDict, 4}, {cmd::kResetBootButtons, 2}};
    constexpr int kEach = 3000, kSenders = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The store's database layer logs on its own.
        std::atomic<int> ioErrors{0};
        struct Sink {
            sqlkit::SQLLogSink previous;
            ~Sink() { sqlkit::setLogSink(std::move(previous)); }
        } sink{sqlkit::setLogSink([&ioErrors](std::string_view line) {
            if (line.find("disk I/O error") != std::string_view::npos) ++ioErrors;
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        })};
        targets_->fileWork = 0;
        flood(c.command, kEach, kSenders);
        const int resets = targets_->fileWork / c.fileWorkEach;
        EXPECT_GE(resets, 1);
        EXPECT_LE(resets, kEach * kSenders / 20) << "file work of " << resets << " resets for "
                                                 << kEach * kSenders << " commands";
        EXPECT_EQ(targets_->onMainThread.load(), 0);
        ASSERT_TRUE(driver_.runUntil([&] { return store_->isOpen(); }, 30s));
        EXPECT_TRUE(TaviroIMEngine::isReady());
        EXPECT_EQ(ioErrors.load(), 0);
    }
    EXPECT_EQ(config_.settings()->bootButtonName, "BootButtons.plist");
}

// The controller of a scripted client over the process's real engine and store, with
// the input method's command targets listening on the private bus.
class TypingOverTheBus : public BusFixture {
protected:
    static void SetUpTestSuite() { startRealEngine(); }
    void SetUp() override {
        if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon cannot be started";
        resetRealEngine();
        targets_ = std::make_unique<DefaultCommandTargets>(Database::shared(), ConfigManager::shared(), adapter_, windows_);
        startApp(ConfigManager::shared(), *targets_);
        ControllerEnvironment env;
        env.engine = &adapter_;
        env.windows = &windows_;
        session_ = std::make_unique<TypingSession>(env);
    }
    void TearDown() override {
        session_.reset();
        app_.reset();
        targets_.reset();
        TaviroIMEngine::setReady(true);
    }

    std::string committed() { return session_->client().committedText(); }
    static plat::Command okToUse(bool ok) {
        plat::Command c = plat::Command::plain(cmd::kOkToUse);
        c.userInfo[cmd::kOkToUseKey] = ok;
        return c;
    }

    TaviroEngineAdapter adapter_{TaviroIMEngine::shared()};
    std::unique_ptr<DefaultCommandTargets> targets_;
    std::unique_ptr<TypingSession> session_;
};

// A sender holds the flag down while more keys come than a composition holds. Once the
// flag is up again, raised by the sender or by its leaving the bus, the full
// composition commits at the next space, and words typed after it commit as usual.
TEST_F(TypingOverTheBus, KeysPastAFullCompositionWhileASenderHoldsTheFlagCommitOnceItIsRaised) {
    struct Case {
        const char* what;
        bool senderLeaves;
        int keys;
    };
    // The sender that raises the flag stays to the end: its leaving would reopen the store.
    const Case cases[] = {{"the sender leaves", true, 700}, {"the sender raises it", false, 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session_->client().setText("");
        session_->typeScript("ni");
        const pid_t holder = startSender({"--stay", "okToUse=false"});
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(driver_.runUntil([] { return !TaviroIMEngine::isReady(); }, 30s));
        std::string keys;
        for (int i = 0; static_cast<int>(keys.size()) < c.keys; ++i) keys += i % 2 ? "shijie " : "women ";
        keys.resize(static_cast<std::size_t>(c.keys));
        session_->typeScript(keys, 10ms);
        EXPECT_EQ(committed(), "");

        if (c.senderLeaves) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            ASSERT_TRUE(driver_.runUntil([] { return TaviroIMEngine::isReady() && Database::shared().isOpen(); }, 30s));
        } else {
            sendAndSettle({okToUse(true)});
            ASSERT_TRUE(TaviroIMEngine::isReady());
        }
        session_->typeScript(" ");
        // The held keys, and the space behind them, are handed on a slice at a time.
        for (int i = 0; i < 100000 && session_->controller().heldKeyCount() > 0; ++i)
            session_->driver().advance(5ms);
        ASSERT_EQ(session_->controller().heldKeyCount(), 0u);
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
        EXPECT_NE(committed(), "");
        EXPECT_EQ(committed().find(TaviroIMEngine::kWaitingText), std::string::npos);
        session_->client().setText("");
        session_->typeScript("nihao shijie ");
        EXPECT_EQ(committed(), "你好世界");
        if (!c.senderLeaves) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
}

// Whether the process has ended (and is reaped); a pid of -1 has.
bool ended(pid_t& pid) {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
    return pid <= 0;
}

// A sender holds the store off for a moment, as Kelvane does around an import's last
// step or a database change. The keys typed meanwhile wait, and the word's space
// commits that word once the store is back; during a hold past the short one the
// letters show as typed, with the waiting text, and still no key is lost.
TEST_F(TypingOverTheBus, AWordTypedWhileASenderHoldsTheStoreIsCommittedByItsSpace) {
    for (int hold : {100, 300, 1000}) {
        SCOPED_TRACE(std::to_string(hold) + " ms");
        // The hold is found by trying until a word meets it (a busy machine may hand
        // over both commands at once).
        bool met = false;
        for (int attempt = 0; attempt < 20 && !met; ++attempt) {
            session_->client().setText("");
            session_->typeScript("{Esc}ni");
            pid_t sender = startSender({"okToUse=false", "--pause=" + std::to_string(hold), "okToUse=true"});
            ASSERT_GT(sender, 0);
            driver_.runUntil([&] { return !TaviroIMEngine::isReady() || ended(sender); }, 60s);
            met = !TaviroIMEngine::isReady();
            if (met) {
                session_->typeScript("hao ", 0ms);
                EXPECT_EQ(committed(), "");
                // The session's clock goes with the real one while the store is held.
                std::chrono::milliseconds held{0};
                bool lettersShown = false;
                const auto until = std::chrono::steady_clock::now() + 60s;
                while (!TaviroIMEngine::isReady() && std::chrono::steady_clock::now() < until) {
                    driver_.runUntil([] { return TaviroIMEngine::isReady(); }, 5ms);
                    session_->driver().advance(5ms);
                    held += 5ms;
                    lettersShown = lettersShown || session_->client().markedText() == "nihao";
                }
                ASSERT_TRUE(TaviroIMEngine::isReady());
                if (held >= 300ms) {
                    EXPECT_TRUE(lettersShown) << "the letters never showed in " << held.count() << " ms";
                }
                session_->driver().advance(50ms);
                EXPECT_EQ(committed(), "你好");
                EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
            }
            driver_.runUntil([&] { return ended(sender); }, 60s);
            driver_.runUntil([] { return TaviroIMEngine::isReady(); }, 60s);
        }
        EXPECT_TRUE(met) << "no word met the hold";
    }
}

// Words typed while four other processes flood the input method with reloads and
// resets of every kind, the ready flag raised among them: each word is committed as that word by its own space (held
// while the store is closed or half reopened, carried out once it is back), never
// another word or the keys as typed. The flood is coalesced: the store is reopened
// far fewer times than it is asked to.
TEST_F(TypingOverTheBus, AWordTypedDuringAFloodOfReloadsAndResetsIsCommittedByItsSpace) {
    // Each reopening takes as long as a grown store's does: keys meet it half open.
    std::atomic<int> reopenings{0};
    Database::Hooks hooks;
    hooks.userDatabaseOpened = [&reopenings](sqlkit::SQLDatabase*) {
        ++reopenings;
        std::this_thread::sleep_for(15ms);
    };
    Database::shared().setHooks(hooks);
    struct Restore {
        ~Restore() { Database::shared().setHooks({}); }
    } restore;
    const std::vector<std::string> kinds{cmd::kResetUserDict, cmd::kNeedsReloadDBLink, cmd::kResetCustom,
                                         cmd::kConfigNeedsReload, cmd::kResetBootButtons, "okToUse=true"};
    // Bursts with short pauses between them, so that the flood lasts while words are typed.
    constexpr int kEach = 400, kBurst = 10;
    std::vector<pid_t> senders;
    for (std::size_t i = 0; i < 4; ++i) {
        std::vector<std::string> commands;
        for (int n = 0; n < kEach; ++n) {
            commands.push_back(kinds[(i + static_cast<std::size_t>(n)) % kinds.size()]);
            if (n % kBurst == kBurst - 1) commands.push_back("--pause=20");
        }
        senders.push_back(startSender(commands));
        ASSERT_GT(senders.back(), 0);
    }
    auto running = [&] {
        bool any = false;
        for (pid_t& sender : senders) any = !ended(sender) || any;
        return any;
    };
    auto back = [] { return TaviroIMEngine::isReady() && Database::shared().isOpen(); };
    // Serves the commands and lets the session's clock run until the word's own space
    // has committed it (no key is typed again).
    // The session's clock follows the real one: a busy machine's slow loop must not
    // make a short hold look like one past the controller's bound.
    auto waitForTheWord = [&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        auto last = std::chrono::steady_clock::now();
        while (committed().empty() && std::chrono::steady_clock::now() < until) {
            driver_.runUntil(back, 20ms);
            const auto now = std::chrono::steady_clock::now();
            session_->driver().advance(now - last);
            last = now;
        }
    };
    int words = 0, waited = 0;
    const auto until = std::chrono::steady_clock::now() + 120s;
    do {
        session_->client().setText("");
        session_->typeScript("nihao ");
        if (committed().empty()) {
            ++waited;
            waitForTheWord();
        } else {
            ++words;
        }
        EXPECT_EQ(committed(), "你好");
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
        driver_.runUntil([] { return false; }, 2ms);
    } while (running() && std::chrono::steady_clock::now() < until);
    EXPECT_FALSE(running());
    sendAndSettle({});
    ASSERT_TRUE(driver_.runUntil(back, 30s));
    session_->client().setText("");
    session_->typeScript("nihao ");
    EXPECT_EQ(committed(), "你好");
    EXPECT_LE(reopenings.load(), 4 * kEach / 10) << "the store was reopened " << reopenings.load() << " times for "
                                                 << 4 * kEach << " commands";
    std::fprintf(stderr, "%d words at once, %d after waiting, %d reopenings\n", words, waited, reopenings.load());
}

// A reload asked for over the bus just before the end reopens the store on a worker;
// the engine's last step waits for that reopening, so that none still runs while the
// process takes itself apart.
TEST_F(TypingOverTheBus, TheEndWaitsForAReopeningAskedForJustBefore) {
    std::atomic<bool> opening{false};
    Database::Hooks hooks;
    hooks.userDatabaseOpened = [&opening](sqlkit::SQLDatabase*) {
        opening = true;
        std::this_thread::sleep_for(400ms);
        opening = false;
    };
    Database::shared().setHooks(hooks);
    struct Restore {
        ~Restore() {
            Database::shared().setHooks({});
            Database::shared().reloadDBLink().wait();
        }
    } restore;
    sendAndSettle({plat::Command::plain(cmd::kNeedsReloadDBLink)});
    ASSERT_TRUE(driver_.runUntil([&] { return opening.load(); }, 30s));
    EXPECT_TRUE(TaviroIMEngine::shared().finishForExit(30s));
    EXPECT_FALSE(opening.load());
}

// A panel switch sent in the middle of a word keeps the word and shows it in the
// new window; the space then commits the word, not the letters typed.
TEST_F(TypingOverTheBus, APanelSwitchKeepsTheWordBeingTyped) {
    auto panel = [](const char* name) {
        plat::Command c = plat::Command::plain(cmd::kSwitchCandidatesPanel);
        c.userInfo[cmd::kNameKey] = std::string(name);
        return c;
    };
    struct Case {
        const char* what;
        std::vector<plat::Command> switches;
        bool vertical;
    };
    const Case cases[] = {
        {"to vertical", {panel(cmd::kVerticalPanel)}, true},
        {"to horizontal", {panel(cmd::kHorizontalPanel)}, false},
        {"there and back", {panel(cmd::kVerticalPanel), panel(cmd::kHorizontalPanel)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session_->client().setText("");
        session_->typeScript("nihao");
        ASSERT_TRUE(windows_.window().isVisible());
        sendAndSettle(c.switches);
        CandidateWindow& window = windows_.window();
        EXPECT_EQ(window.isVertical(), c.vertical);
        ASSERT_TRUE(window.isVisible());
        ASSERT_FALSE(window.visibleCandidates().empty());
        EXPECT_EQ(window.visibleCandidates().front(), "你好");
        EXPECT_EQ(session_->client().markedText(), "nihao");
        session_->typeScript(" ");
        EXPECT_EQ(committed(), "你好");
    }
}

} // namespace
} // namespace taviro::test

namespace taviro::test {
namespace {

// The guide-button table an edited file gave goes with that file: after "resetBootButtons",
// or after a "configNeedsReload" naming another table (written to config.plist as the
// preferences application does), ";" and a key type that table's text.
TEST_F(TypingOverTheBus, TheEditedGuideTableStopsTypingOnceItsFileIsGone) {
    const fs::path folder = plat::Paths::userFolder() / "BootButtons";
    const fs::path configFile = ConfigManager::shared().configPath();
    fs::create_directories(folder);
    fs::remove(plat::Paths::perUserFolder() / "BootButtons.plist");
    const auto writeTable = [&](const fs::path& file, const char* a) {
        plat::PlistValue table = plat::PlistValue::dictionary();
        table["a"] = a;
        ASSERT_TRUE(plat::writePlistFile(file, table));
    };
    const auto nameTable = [&](const std::string& name) {
        auto plist = plat::readPlistFile(configFile).value_or(plat::PlistValue::dictionary());
        plist["BootButtonName"] = name;
        ASSERT_TRUE(plat::writePlistFile(configFile, plist));
        sendAndSettle({plat::Command::plain(cmd::kConfigNeedsReload)});
    };
    struct Case {
        const char* what;
        const char* edited; // the table in use, its "a" edited
        std::function<void()> change;
        const char* typed;  // by ";a" afterwards
    };
    const Case cases[] = {
        {"reset", "BootButtons.plist", [&] { sendAndSettle({plat::Command::plain(cmd::kResetBootButtons)}); }, "！"},
        {"another table named", "mine.plist", [&] {
             writeTable(folder / "other.plist", "乙");
             nameTable("other.plist");
         }, "乙"},
        {"the table removed, the default named", "mine.plist", [&] {
             fs::remove(folder / "mine.plist");
             nameTable("BootButtons.plist");
         }, "！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeTable(folder / c.edited, "甲");
        nameTable(c.edited);
        session_->client().setText("");
        session_->typeScript(";a");
        ASSERT_EQ(committed(), "甲");
        c.change();
        session_->client().setText("");
        session_->typeScript(";a");
        EXPECT_EQ(committed(), c.typed);
    }
    nameTable("BootButtons.plist");
}

// The count per page (written to config.plist as the preferences application
// does, then "configNeedsReload") or the font size ("setFontSize") changed
// while a word is on show with a later page open: the window is laid out again
// at once, before any key, and paging then shows every candidate in order.
TEST_F(TypingOverTheBus, ACountOrSizeSentWhileAPageIsOpenLaysTheWindowOutAgain) {
    const fs::path configFile = ConfigManager::shared().configPath();
    const auto writeCount = [&](long long count) {
        auto plist = plat::readPlistFile(configFile).value_or(plat::PlistValue::dictionary());
        plist["CandidateNumber"] = plat::PlistValue(static_cast<std::int64_t>(count));
        ASSERT_TRUE(plat::writePlistFile(configFile, plist));
    };
    struct Case {
        const char* what;
        bool vertical;
        long long before, after; // count per page
    };
    const Case cases[] = {
        {"column, 9 to 3 a page", true, 9, 3},
        {"column, 3 a page to automatic", true, 3, 0},
        {"row, 9 to 3 a page", false, 9, 3},
        {"column, new font size", true, 0, 0},
        {"row, new font size", false, 0, 0},
    };
    windows_.setFactory(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeCount(c.before);
        ConfigManager::shared().loadConfig();
        windows_.replace(c.vertical);
        // The reload may set the strategy up again; keys typed before it is held back.
        ASSERT_TRUE(driver_.runUntil([] { return TaviroIMEngine::shared().canLookUp(); }, 120s));
        session_->client().setText("");
        session_->typeScript("zhong");
        auto* window = dynamic_cast<CandidateController*>(&windows_.window());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(window->nextPage());
        ASSERT_TRUE(window->nextPage());
        const std::vector<std::string> all = window->candidates();

        if (c.before != c.after) {
            writeCount(c.after);
            plat::DBusCommandChannel channel;
            channel.post(plat::Command::plain(cmd::kConfigNeedsReload));
            ASSERT_TRUE(channel.flush(120s));
            ASSERT_TRUE(driver_.runUntil([&] { return window->currentPage() == 0; }, 120s));
        } else {
            // The settling command is a new font size.
            sendAndSettle({});
        }
        EXPECT_EQ(window->currentPage(), 0);
        ASSERT_TRUE(window->isVisible());
        if (c.after > 0) EXPECT_EQ(window->visibleCandidateCount(), c.after);
        std::vector<std::string> shown;
        do {
            const auto page = window->visibleCandidates();
            shown.insert(shown.end(), page.begin(), page.end());
        } while (window->nextPage());
        EXPECT_EQ(shown, all);
        EXPECT_EQ(session_->client().markedText(), "zhong");
        session_->typeScript("{Esc}");
    }
    writeCount(0);
    ConfigManager::shared().loadConfig();
}

} // namespace
} // namespace taviro::test
