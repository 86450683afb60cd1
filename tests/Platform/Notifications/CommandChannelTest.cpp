/*
 * Tests the command path between processes. validateCommand checks each command's userInfo by
 * name. A recording channel logs what is posted. DBusCommandChannel queues commands for a sender
 * thread: when its queue is full it drops commands but still accepts bracket closers. A
 * CommandReceiver takes "sa{sv}" signals off the session bus and hands each command to a handler
 * through an executor. Round-trip tests tag each command with their process and test, so traffic
 * from other processes on the same bus is filtered out. Other tests cover malformed, oversized and
 * wrongly signed signals, a lost or hung bus, and stopWorkers at process end.
 */
#include "Platform/Notifications/Command.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "Platform/Notifications/CommandReceiver.h"
#include "Platform/Notifications/DBusCommandChannel.h"
#include "Platform/Notifications/RecordingCommandChannel.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/ProcessEnd.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Foundation/Log.h"
#include "InputMethod/App/PrivateBus.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

#if defined(TAVIRO_UNDER_ADDRESS_SANITIZER)
// sdbus-c++ 1.2 keeps the bus it allocated when connecting to an explicit
// address fails (its address factory returns without unreferencing it). Only
// these tests pass an address, so that one library frame is suppressed; the
// slow unwinder is needed for the suppression to see past libsystemd.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:sdbus::internal::SdBus::sd_bus_open_user_with_address\n";
}
#endif

namespace {

using plat::Command;
using plat::CommandValue;
namespace cmd = plat::command;

// Builds a command with exactly one userInfo entry; the map starts empty, so emplace always adds
// it.
Command withInfo(std::string name, std::string key, CommandValue value) {
    Command c{std::move(name), {}};
    c.userInfo.emplace(std::move(key), std::move(value));
    return c;
}

// An expected value of std::nullopt means validateCommand must reject the input.
struct ValidateCase {
    const char* name;
    Command input;
    std::optional<Command> expected;
};

class ValidateCommandTest : public ::testing::TestWithParam<ValidateCase> {};

// By the cases below, validation rejects a command whose required key is missing or mistyped, and
// drops a mistyped extra key while keeping the command.
TEST_P(ValidateCommandTest, ChecksUserInfo) {
    EXPECT_EQ(plat::validateCommand(GetParam().input), GetParam().expected);
}

// The lambda names each instance after its case, so a failure reads as e.g.
// ChecksUserInfo/ok_as_int.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateCommandTest,
    ::testing::Values(
        ValidateCase{"plain", Command::plain("closeDatabase"), Command::plain("closeDatabase")},
        ValidateCase{"ok_false", withInfo("okToUse", "okToUse", false), withInfo("okToUse", "okToUse", false)},
        ValidateCase{"ok_missing", Command::plain("okToUse"), std::nullopt},
        ValidateCase{"ok_as_string", withInfo("okToUse", "okToUse", std::string("false")), std::nullopt},
        ValidateCase{"ok_as_int", withInfo("okToUse", "okToUse", int64_t{0}), std::nullopt},
        ValidateCase{"panel", withInfo("switchCandidatesPanel", "name", std::string("竖排候选栏")),
                     withInfo("switchCandidatesPanel", "name", std::string("竖排候选栏"))},
        ValidateCase{"panel_as_bool", withInfo("switchCandidatesPanel", "name", true), std::nullopt},
        ValidateCase{"size", withInfo("setFontSize", "size", int64_t{18}),
                     withInfo("setFontSize", "size", int64_t{18})},
        ValidateCase{"size_as_string", withInfo("setFontSize", "size", std::string("18")), std::nullopt},
        ValidateCase{"size_unsupported_type", withInfo("setFontSize", "size", std::monostate{}), std::nullopt},
        ValidateCase{"wrong_typed_extra_dropped", withInfo("configNeedsReload", "size", std::string("x")),
                     Command::plain("configNeedsReload")},
        ValidateCase{"empty_name", Command::plain(""), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingCommandChannelTest, LogsCommandsWithArguments) {
    plat::RecordingCommandChannel channel;
    channel.post(withInfo("okToUse", "okToUse", false));
    channel.post(Command::plain("closeDatabase"));
    channel.post(withInfo("setFontSize", "size", int64_t{24}));
    // A command with one argument logs as name=value, with a bool as false and an int64 as 24; a
    // plain command logs as its bare name.
    EXPECT_EQ(channel.log(), (std::vector<std::string>{"okToUse=false", "closeDatabase", "setFontSize=24"}));
    channel.clear();
    EXPECT_TRUE(channel.log().empty());
}

TEST(DBusCommandChannelTest, WithoutBusCommandsAreDroppedQuietly) {
    // No bus listens at this address, so every post is dropped. flush still reports success
    // because nothing is left queued.
    plat::DBusCommandChannel channel(std::string("unix:path=/nonexistent/kelvane-test-bus"));
    for (int i = 0; i < 3; ++i) channel.post(Command::plain("configNeedsReload"));
    EXPECT_TRUE(channel.flush(std::chrono::seconds(60)));
    EXPECT_EQ(channel.droppedCount(), 3u);
    // A receiver that cannot connect is not created at all: start returns nullptr.
    EXPECT_EQ(plat::CommandReceiver::start([](const Command&) {}, [](std::function<void()> f) { f(); },
                                           std::string("unix:path=/nonexistent/kelvane-test-bus")),
              nullptr);
}

// A sender's transport that holds every command until released, as a bus that
// takes nothing does; it keeps what it sent, "okToUse" with its flag.
struct HeldTransport {
    // Guards holding, released and sent, which the transport writes on the sender thread and the
    // test reads on its own.
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, released = false;
    std::vector<std::string> sent;

    // The transport captures the shared_ptr, so the HeldTransport outlives the channel that owns
    // the transport. Each call blocks for up to 30 s until release() is called, records the
    // command's name with the okToUse flag if present, and reports it as sent.
    static plat::DBusCommandChannel::Transport of(const std::shared_ptr<HeldTransport>& held) {
        return [held](const Command& c) {
            std::unique_lock lk(held->m);
            held->holding = true;
            held->cv.notify_all();
            held->cv.wait_for(lk, std::chrono::seconds(30), [&] { return held->released; });
            std::string line = c.name;
            if (auto flag = c.boolValue("okToUse")) line += *flag ? "=true" : "=false";
            held->sent.push_back(line);
            return true;
        };
    }
    // Returns false if the sender has not picked up a command within 60 s.
    bool waitUntilHolding() {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return holding; });
    }
    void release() {
        std::lock_guard lk(m);
        released = true;
        cv.notify_all();
    }
};

// The first okToUse=false is held inside the transport and is no longer queued. That lets the
// queue take exactly kMaxQueued commands. After it is full, closeDatabase is dropped while both
// closers are accepted. Once released: 1 held + kMaxQueued + 2 closers = kMaxQueued + 3 sent, in
// post order.
TEST(DBusCommandChannelTest, AFullQueueNeverDropsABracketCloser) {
    auto stuck = std::make_shared<HeldTransport>();
    plat::DBusCommandChannel channel(HeldTransport::of(stuck));
    channel.post(withInfo("okToUse", "okToUse", false));
    // The sender holds it, so the queue itself fills.
    ASSERT_TRUE(stuck->waitUntilHolding());
    for (size_t i = 0; i < plat::DBusCommandChannel::kMaxQueued; ++i) channel.post(Command::plain("configNeedsReload"));
    EXPECT_EQ(channel.droppedCount(), 0u);

    channel.post(Command::plain("closeDatabase"));              // no room: dropped, and logged
    channel.post(Command::plain("needsReloadDBLink"));          // closers always go in
    channel.post(withInfo("okToUse", "okToUse", true));
    EXPECT_EQ(channel.droppedCount(), 1u);

    stuck->release();
    ASSERT_TRUE(channel.flush(std::chrono::seconds(30)));
    // The transport appends to sent under m, so it is read under the same lock.
    std::lock_guard lk(stuck->m);
    ASSERT_EQ(stuck->sent.size(), plat::DBusCommandChannel::kMaxQueued + 3);
    EXPECT_EQ(stuck->sent.front(), "okToUse=false");
    EXPECT_EQ(std::count(stuck->sent.begin(), stuck->sent.end(), "closeDatabase"), 0);
    EXPECT_EQ(stuck->sent[stuck->sent.size() - 2], "needsReloadDBLink");
    EXPECT_EQ(stuck->sent.back(), "okToUse=true");
}

TEST(DBusCommandChannelTest, ClosersAreTheCommandsThatEndABracket) {
    EXPECT_TRUE(plat::DBusCommandChannel::closesBracket(Command::plain("needsReloadDBLink")));
    // okToUse is a closer only when its flag is true; with false it is not.
    EXPECT_TRUE(plat::DBusCommandChannel::closesBracket(withInfo("okToUse", "okToUse", true)));
    EXPECT_FALSE(plat::DBusCommandChannel::closesBracket(withInfo("okToUse", "okToUse", false)));
    EXPECT_FALSE(plat::DBusCommandChannel::closesBracket(Command::plain("closeDatabase")));
    EXPECT_FALSE(plat::DBusCommandChannel::closesBracket(Command::plain("configNeedsReload")));
}

// Test processes may share one session bus and hear each other's commands: every
// command a test sends carries the "tag" entry of its own process and test.
std::string testTag() {
    // Gives, for example, "pid4242-ReceiverGetsCommandsWithUserInfoInOrder". current_test_info()
    // is null outside a running test, so this may only be called from inside one.
    return "pid" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// emplace never overwrites, so a command that already has a "tag" keeps it.
Command tagged(Command c) {
    c.userInfo.emplace("tag", testTag());
    return c;
}

// A command without a tag, or with another test's or process's tag, is not mine.
bool isMine(const Command& c) { return c.stringValue("tag") == testTag(); }

// Collects what a receiver hands over, as a stand-in for the main queue.
class Inbox {
public:
    // Foreign commands are filtered out before the lock is taken, so they never wake a waiter.
    void add(const Command& c) {
        if (!isMine(c)) return;
        std::lock_guard lk(m_);
        got_.push_back(c);
        cv_.notify_all();
    }
    // Returns a copy of what arrived, possibly fewer than n after the 60 s limit, so callers must
    // check the size.
    std::vector<Command> waitFor(size_t n) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return got_.size() >= n; });
        return got_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Command> got_;
};

class DBusRoundTripTest : public ::testing::Test {
protected:
    // Without a session bus address the whole fixture is skipped. The executor runs each hand-over
    // at once instead of queueing it.
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
        receiver_ = plat::CommandReceiver::start([this](const Command& c) { inbox_.add(c); },
                                                 [](std::function<void()> f) { f(); });
        ASSERT_NE(receiver_, nullptr);
    }
    Inbox inbox_;
    std::unique_ptr<plat::CommandReceiver> receiver_;
};

TEST_F(DBusRoundTripTest, ReceiverGetsCommandsWithUserInfoInOrder) {
    plat::DBusCommandChannel channel;
    std::vector<Command> sent;
    for (int i = 0; i < 300; ++i) {
        switch (i % 4) {
        // i % 8 == 0 alternates the okToUse flag: true at 0, false at 4, true at 8, and so on.
        case 0: sent.push_back(tagged(withInfo(cmd::kOkToUse, cmd::kOkToUseKey, i % 8 == 0))); break;
        case 1: sent.push_back(tagged(Command::plain(cmd::kCloseDatabase))); break;
        case 2: sent.push_back(tagged(withInfo(cmd::kSetFontSize, cmd::kSizeKey, int64_t{i}))); break;
        default:
            sent.push_back(tagged(withInfo(cmd::kSwitchCandidatesPanel, cmd::kNameKey, std::string(cmd::kVerticalPanel))));
        }
    }
    for (const auto& c : sent) channel.post(c);
    ASSERT_TRUE(channel.flush(std::chrono::seconds(60)));
    // The comparison covers order and userInfo, so each command must arrive in post order with its
    // values intact.
    EXPECT_EQ(inbox_.waitFor(sent.size()), sent);
    EXPECT_EQ(channel.droppedCount(), 0u);
}

TEST_F(DBusRoundTripTest, OrderHoldsAcrossPostingThreads) {
    plat::DBusCommandChannel channel;
    // Each thread posts after the previous one has posted: arrival follows post order.
    std::vector<Command> sent;
    for (int i = 0; i < 20; ++i) {
        Command c = tagged(withInfo(cmd::kSetFontSize, cmd::kSizeKey, int64_t{i}));
        sent.push_back(c);
        // join() before the next iteration puts each post strictly after the previous one,
        // whichever thread makes it.
        std::thread([&channel, c] { channel.post(c); }).join();
    }
    ASSERT_TRUE(channel.flush(std::chrono::seconds(60)));
    EXPECT_EQ(inbox_.waitFor(sent.size()), sent);
}

TEST_F(DBusRoundTripTest, MalformedSignalsAreIgnored) {
    auto conn = sdbus::createSessionBusConnection();
    // Signals are emitted raw on the command object path, bypassing DBusCommandChannel, so the
    // receiver sees malformed bodies.
    auto object = sdbus::createObject(*conn, cmd::kObjectPath);
    // Wrong value type for "okToUse", then a signal of another signature.
    const sdbus::Variant tag(testTag());
    std::map<std::string, sdbus::Variant> badInfo{{"okToUse", sdbus::Variant(std::string("yes"))}, {"tag", tag}};
    object->emitSignal(cmd::kMember).onInterface(cmd::kInterface).withArguments(std::string("okToUse"), badInfo);
    object->emitSignal(cmd::kMember).onInterface(cmd::kInterface).withArguments(int32_t{7});
    std::map<std::string, sdbus::Variant> good{{"okToUse", sdbus::Variant(true)}, {"tag", tag}};
    object->emitSignal(cmd::kMember).onInterface(cmd::kInterface).withArguments(std::string("okToUse"), good);
    // One sender's signals arrive in order. If either bad signal had been accepted, it would come
    // first and got[0] would not match.
    auto got = inbox_.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], tagged(withInfo("okToUse", "okToUse", true)));
}

// Commands far larger than any real one are refused as they are read, each with a log
// line; a real command sent after them still arrives.
TEST_F(DBusRoundTripTest, OversizedCommandsAreRefused) {
    auto conn = sdbus::createSessionBusConnection();
    auto object = sdbus::createObject(*conn, cmd::kObjectPath);
    const sdbus::Variant tag(testTag());
    std::map<std::string, sdbus::Variant> manyEntries{{"tag", tag}};
    // 1000 extra entries plus the tag: far more entries than any real command carries.
    for (int i = 0; i < 1000; ++i) manyEntries.emplace("k" + std::to_string(i), sdbus::Variant(int64_t{i}));
    const std::map<std::string, sdbus::Variant> cases[] = {
        manyEntries,
        {{"name", sdbus::Variant(std::string(100000, 'x'))}, {"tag", tag}},
        {{std::string(5000, 'k'), sdbus::Variant(true)}, {"tag", tag}},
        {{"name", sdbus::Variant(std::vector<std::string>(1000, "x"))}, {"tag", tag}},
    };
    // Collects log lines from here on. Only the refusals' text is counted below.
    plat::LogCapture logged;
    for (const auto& info : cases)
        object->emitSignal(cmd::kMember).onInterface(cmd::kInterface).withArguments(std::string(cmd::kSwitchCandidatesPanel), info);
    object->emitSignal(cmd::kMember).onInterface(cmd::kInterface).withArguments(std::string(cmd::kNeedsReloadDBLink),
                                                                              std::map<std::string, sdbus::Variant>{{"tag", tag}});
    auto got = inbox_.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], tagged(Command::plain(cmd::kNeedsReloadDBLink)));
    std::size_t refused = 0;
    for (const auto& line : logged.lines()) refused += line.find("refused a command") != std::string::npos;
    // At least rather than exactly, because other processes on the bus may be refused at the same
    // time.
    EXPECT_GE(refused, std::size(cases));
}

// Only a body of exactly "sa{sv}" is a command: one with more arguments after it, or
// any other signature, is refused with a log line and never obeyed.
TEST_F(DBusRoundTripTest, AnyOtherSignatureIsRefused) {
    auto conn = sdbus::createSessionBusConnection();
    auto object = sdbus::createObject(*conn, cmd::kObjectPath);
    const std::map<std::string, sdbus::Variant> hold{{"okToUse", sdbus::Variant(false)},
                                                     {"tag", sdbus::Variant(testTag())}};
    // Sends whatever arguments it is given as the body of one command signal, so each case
    // controls its own signature.
    auto emit = [&](const auto&... args) {
        object->emitSignal(cmd::kMember).onInterface(cmd::kInterface).withArguments(args...);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"(sa{sv}s)", [&] { emit(std::string("okToUse"), hold, std::string("more")); }},
        {"(sa{sv}b)", [&] { emit(std::string("okToUse"), hold, false); }},
        {"(sa{sv}a{sv})", [&] { emit(std::string("okToUse"), hold, hold); }},
        {"(s)", [&] { emit(std::string("okToUse")); }},
        {"(sa{ss})", [&] {
             emit(std::string("okToUse"), std::map<std::string, std::string>{{"okToUse", "no"}});
         }},
        {"(i)", [&] { emit(int32_t{7}); }},
    };
    plat::LogCapture logged;
    for (const auto& [signature, send] : cases) send();
    const std::map<std::string, sdbus::Variant> good{{"okToUse", sdbus::Variant(true)},
                                                     {"tag", sdbus::Variant(testTag())}};
    emit(std::string("okToUse"), good);
    auto got = inbox_.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], tagged(withInfo("okToUse", "okToUse", true)));
    // Other tests on the same bus send malformed signals too: count this sender's.
    const std::string from = "from " + conn->getUniqueName() + " ";
    std::size_t refused = 0;
    for (const auto& line : logged.lines())
        refused += line.find(from) != std::string::npos && line.find("not of signature sa{sv}") != std::string::npos;
    // Exactly one refusal line per case: each wrong signature is refused once and never obeyed.
    EXPECT_EQ(refused, cases.size()) << ::testing::PrintToString(logged.lines());
}

// The session bus ends under a listening receiver (the end of a desktop session):
// the receiver says so through the executor, once, and the process goes on; no
// exception leaves the bus thread. Its end afterwards is quiet too.
TEST(DBusBusGoneTest, ALostBusIsReportedNotThrown) {
    taviro::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon did not start";
    std::mutex m;
    std::condition_variable cv;
    int lost = 0;
    // The executor runs each callback under m and notifies, so the lost count written inside it is
    // seen by the wait below.
    auto executor = [&](std::function<void()> fn) {
        std::lock_guard lk(m);
        fn();
        cv.notify_all();
    };
    plat::LogCapture logged;
    // The handler and the string callback do nothing here. std::nullopt is passed for the address.
    // The last callback counts bus losses.
    auto receiver = plat::CommandReceiver::start([](const Command&, const std::string&) {}, [](const std::string&) {},
                                                 executor, std::nullopt, [&] { ++lost; });
    ASSERT_NE(receiver, nullptr);
    plat::DBusCommandChannel channel;
    channel.post(Command::plain(cmd::kCloseDatabase));
    ASSERT_TRUE(channel.flush(std::chrono::seconds(60)));

    // Ends the private daemon under the listening receiver.
    bus.stop();
    {
        std::unique_lock lk(m);
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return lost > 0; }));
    }
    EXPECT_TRUE(logged.contains("the session bus is gone"));
    // The sender meets the dead bus as well: it drops and says so.
    channel.post(Command::plain(cmd::kCloseDatabase));
    EXPECT_TRUE(channel.flush(std::chrono::seconds(60)));
    // The end asks nothing of a bus that is gone.
    receiver->stop();
    EXPECT_TRUE(logged.contains("the bus is gone; the end reads only what had arrived"));
    EXPECT_FALSE(logged.contains("did not answer at the end"));
    receiver.reset();
    std::lock_guard lk(m);
    // Still one after stop and destruction: the loss is reported only once.
    EXPECT_EQ(lost, 1);
}

// A bus daemon that hangs at the end of a session: the receiver's end asks it
// once, briefly, then reads and hands over what had arrived.
TEST(DBusBusStuckTest, TheEndHandsOverWhatArrivedWhenTheBusDoesNotAnswer) {
    taviro::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon did not start";
    Inbox inbox;
    auto receiver = plat::CommandReceiver::start([&](const Command& c) { inbox.add(c); },
                                                 [](std::function<void()> f) { f(); });
    ASSERT_NE(receiver, nullptr);
    {
        plat::DBusCommandChannel channel;
        // The channel is flushed and destroyed inside this scope, before the bus is paused.
        channel.post(tagged(Command::plain(cmd::kCloseDatabase)));
        ASSERT_TRUE(channel.flush(std::chrono::seconds(10)));
    }
    // A paused daemon neither answers nor closes, so stop() must give up on it after a short wait.
    bus.pause();
    plat::LogCapture logged;
    receiver->stop();
    // Resumed before the checks so the daemon does not stay frozen for later tests.
    bus.resume();
    EXPECT_TRUE(logged.contains("the bus did not answer at the end")) << ::testing::PrintToString(logged.lines());
    const auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, cmd::kCloseDatabase);
}

// The end of the process stops a sender's thread before anything it uses is
// destroyed: what was posted is sent first, and the end waits for a sender
// that is still sending.
TEST(DBusCommandChannelTest, TheEndOfTheProcessWaitsForTheSenderThread) {
    auto held = std::make_shared<HeldTransport>();
    auto channel = std::make_shared<plat::DBusCommandChannel>(HeldTransport::of(held));
    channel->post(Command::plain(cmd::kCloseDatabase));
    channel->post(Command::plain(cmd::kNeedsReloadDBLink));
    ASSERT_TRUE(held->waitUntilHolding());
    const auto now = [] { return std::chrono::steady_clock::now(); };
    // The sender is blocked in the transport, so a 20 ms deadline passes and stopWorkers reports
    // false.
    EXPECT_FALSE(plat::stopWorkers(now() + std::chrono::milliseconds(20)));
    held->release();
    // Once released, the sender finishes both queued commands and stopWorkers returns true.
    EXPECT_TRUE(plat::stopWorkers(now() + std::chrono::seconds(30)));
    {
        std::lock_guard lk(held->m);
        EXPECT_EQ(held->sent, (std::vector<std::string>{cmd::kCloseDatabase, cmd::kNeedsReloadDBLink}));
    }
    // Nothing is sent after the end.
    plat::LogCapture logged;
    // The channel object is still alive, but its sender has ended: the post is only logged.
    channel->post(Command::plain(cmd::kCloseDatabase));
    EXPECT_TRUE(logged.contains("posted after the channel closed"));
}

TEST(DBusMainQueueTest, HandlerRunsOnTheMainQueueInOrder) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    // Drives the shared main queue on this thread, which is where the default start hands commands
    // over.
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    std::vector<Command> got;
    bool offMain = false;
    auto receiver = plat::CommandReceiver::start([&](const Command& c) {
        if (!isMine(c)) return;
        // Any hand-over on another thread sets offMain, and it stays set.
        offMain = offMain || !plat::MainQueue::shared().isMainThread();
        got.push_back(c);
    });
    ASSERT_NE(receiver, nullptr);
    plat::DBusCommandChannel channel;
    std::vector<Command> sent = {tagged(withInfo(cmd::kOkToUse, cmd::kOkToUseKey, false)),
                                 tagged(Command::plain(cmd::kCloseDatabase)),
                                 tagged(Command::plain(cmd::kNeedsReloadDBLink)),
                                 tagged(withInfo(cmd::kOkToUse, cmd::kOkToUseKey, true))};
    for (const auto& c : sent) channel.post(c);
    // Returns once all four commands have arrived, or after 60 s.
    driver.runUntil([&] { return got.size() >= sent.size(); }, std::chrono::seconds(60));
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(offMain);
}

} // namespace
