// taviro-type: types key scripts through the input-method server, the input
// controller, the engine and the user's data, and prints what was committed.
#include "InputMethod/App/CommandListener.h"
#include "InputMethod/BuiltinTableRefresh.h"
#include "InputMethod/CandidateWindowHolder.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Engine/InputDeletage.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "InputMethod/KeyScript.h"
#include "InputMethod/LookupWait.h"
#include "InputMethod/TaviroEngineAdapter.h"
#include "InputMethod/TypingSession.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Dispatch/EndingSignals.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/MainQueueDriver.h"
#include "Platform/Dispatch/ProcessEnd.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/ReplaceJournal.h"
#include "Platform/Notifications/CommandReceiver.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::chrono::seconds kStartUpLimit{30};

// Messages for the user go to the terminal.
class ConsoleNotice : public taviro::UserNotice {
public:
    void post(const std::string& title, const std::string& text) override {
        std::cerr << "taviro-type: " << title << ": " << text << "\n";
    }
};

// Waits, at most `limit`, until the strategy in use is set up: one that a
// settings change made anew loads its pinyin engine on a worker.
void waitForTheStrategy(taviro::TaviroIMEngine& engine, std::chrono::milliseconds limit) {
    if (const auto strategy = engine.inputDelegate(); strategy && !strategy->waitForSetUp(limit))
        std::cerr << "taviro-type: the input method was not set up for the new settings within "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s\n";
}

// The input method's command targets. With the lookup wait set, the strategy a
// settings change makes anew is set up before the next line's keys, as the
// start-up's is.
class ConsoleCommandTargets : public taviro::DefaultCommandTargets {
public:
    ConsoleCommandTargets(taviro::TaviroIMEngine& engine, taviro::CompositionEngine& adapter)
        : DefaultCommandTargets(taviro::Database::shared(), taviro::ConfigManager::shared(), adapter,
                                taviro::CandidateWindowHolder::shared()),
          engine_(engine),
          setUpWait_(taviro::lookupWait()) {}

    void reloadInputDelegate() override {
        DefaultCommandTargets::reloadInputDelegate();
        if (setUpWait_) waitForTheStrategy(engine_, *setUpWait_);
    }

private:
    taviro::TaviroIMEngine& engine_;
    const std::optional<std::chrono::milliseconds> setUpWait_;
};

// The program's main queue, served in real time while it waits for the next
// line of standard input: retries of settings saves run between lines.
class LineLoop : public plat::MainQueueDriver {
public:
    explicit LineLoop(plat::MainQueue& queue) : queue_(queue) {
        if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
        queue_.bindMainThread();
        queue_.setDriver(this);
    }
    ~LineLoop() override {
        queue_.setDriver(nullptr);
        for (int fd : wakeFds_)
            if (fd >= 0) ::close(fd);
    }

    // SIGINT, SIGTERM, SIGHUP: end after the current line, as at the end of the input.
    bool stopRequested() const { return plat::endingSignal() != 0; }
    LineLoop(const LineLoop&) = delete;
    LineLoop& operator=(const LineLoop&) = delete;

    Clock::time_point now() const override { return Clock::now(); }
    void wake() override {
        const char c = 0;
        if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &c, 1);
    }
    void scheduleAt(Clock::time_point) override { wake(); }

    // The next line of standard input without its line feed; none at its end.
    // The queue runs while it waits.
    std::optional<std::string> nextLine() {
        for (;;) {
            queue_.runPending();
            if (stopRequested()) return std::nullopt;
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (ended_) {
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, {});
            }
            int timeout = -1;
            if (const auto next = queue_.nextDeadline()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            pollfd fds[3] = {{0, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}, {plat::endingSignalFd(), POLLIN, 0}};
            if (::poll(fds, 3, timeout) < 0 && errno != EINTR) ended_ = true;
            if (fds[1].revents & POLLIN) {
                char drain[64];
                while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[4096];
                const ssize_t n = ::read(0, chunk, sizeof chunk);
                if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
            }
        }
    }

    // Serves the queue for up to `upTo` without reading the input: commands
    // received meanwhile are carried out.
    void serve(std::chrono::milliseconds upTo) {
        queue_.runPending();
        auto timeout = upTo.count();
        if (const auto next = queue_.nextDeadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
            timeout = std::clamp<long long>(left, 0, timeout);
        }
        pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {plat::endingSignalFd(), POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(timeout)) > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
            }
        }
        queue_.runPending();
    }

private:
    plat::MainQueue& queue_;
    int wakeFds_[2] = {-1, -1};
    std::string buffer_;
    bool ended_ = false;
};

void usage(std::ostream& out) {
    out << "usage: taviro-type [--trace] [--listen] [KEYS]\n"
           "\n"
           "Types KEYS through the input method as if on a US keyboard and prints the\n"
           "committed text. Without KEYS, every line of standard input is typed as its\n"
           "own key sequence and gives one line of output.\n"
           "\n"
           "  --trace   after each key, print the key, the marked text and the\n"
           "            visible candidate page (the highlighted one in brackets)\n"
           "  --listen  take the preferences application's commands from the session\n"
           "            bus as the input method does (a settings change is read\n"
           "            again before the next line)\n"
           "  --help    this text\n"
           "\n"
           "Escapes in KEYS:\n"
        << taviro::KeyScript::help()
        << "\n"
           "Example: taviro-type \"nihao \" prints 你好.\n"
           "\n"
           "TAVIRO_TYPE_LOOKUP_WAIT=SECONDS lets each key's lookups take up to SECONDS\n"
           "(1-600) before the keys go on with what was found, for scripts and tests\n"
           "on a busy machine; without it the waits are the input method's own.\n";
}

// Keys the input method held while the store was out of use (a sender's
// "okToUse" false) go on once it is back, into this line's client: the line
// ends when they have, as a user waits for them. The hold's own limit bounds
// the wait; the session's clock keeps pace with the real one.
void finishHeldKeys(taviro::TypingSession& session, LineLoop& loop) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    while (session.controller().heldKeyCount() > 0 && !loop.stopRequested()) {
        loop.serve(std::chrono::milliseconds(5));
        const auto now = Clock::now();
        session.driver().advance(std::max<Clock::duration>(now - last, std::chrono::milliseconds(1)));
        last = now;
    }
}

// Types one script in a fresh client; false when it does not parse. A key
// after a guide command that changed the settings waits for the strategy
// they made, as the first key waits for the input method to come up. With a
// loop, keys held while the store is out of use are typed before the line ends.
bool typeLine(taviro::TypingSession& session, taviro::TaviroIMEngine& engine, const std::string& script, bool trace,
              LineLoop* holds) {
    std::string error;
    const auto steps = taviro::KeyScript::parse(script, &error);
    if (!steps) {
        std::cerr << "taviro-type: " << error << "\n";
        return false;
    }
    session.replaceClient(std::string("org.example.taviro-type"));
    auto& window = taviro::CandidateWindowHolder::shared().window();
    const auto limit = taviro::lookupWait().value_or(kStartUpLimit);
    for (const auto& step : *steps) {
        waitForTheStrategy(engine, limit);
        session.type(step);
        if (trace) {
            std::cout << step.label << "\t" << session.client().markedText() << "\t"
                      << taviro::renderCandidateText(window) << "\n";
        }
    }
    if (holds) finishHeldKeys(session, *holds);
    std::cout << session.client().committedText() << std::endl;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A signal at any moment, the start-up included, ends the program after the
    // current line with the same last writes as the end of the input; a second
    // one ends it at once.
    plat::installEndingSignals(true);
    bool trace = false;
    bool listen = false;
    std::vector<std::string> scripts;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        if (arg == "--trace") {
            trace = true;
        } else if (arg == "--listen") {
            listen = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            std::cerr << "taviro-type: unknown option " << arg << "\n";
            usage(std::cerr);
            return 2;
        } else {
            scripts.push_back(arg);
            haveScript = true;
        }
    }

    plat::recoverAtStart(plat::Paths::perUserFolder(), plat::Paths::userFolder());
    auto& store = taviro::Database::shared();
    auto notice = std::make_shared<ConsoleNotice>();
    store.setUserNotice(notice);
    taviro::ConfigManager::shared().setUserNotice(notice);
    plat::SunpinyinWrapper::setUserNotice(
        [notice](const std::string& title, const std::string& text) { notice->post(title, text); });
    plat::UserDefaults::setNoticeListener(
        [notice](const std::string& title, const std::string& text) { notice->post(title, text); });
    taviro::Double2Pinyin::agreeLayoutWithName();
    taviro::TaviroIMEngine& engine = taviro::TaviroIMEngine::shared();
    // Keys are typed faster than any hand: wait for the ready flag, as a user
    // would wait for the input method to come up, but not for ever.
    // A signal meanwhile ends the wait: nothing is typed, and the end below runs.
    const auto startLimit = std::chrono::steady_clock::now() + kStartUpLimit;
    bool started = false;
    while (!(started = engine.waitForStartUp(std::chrono::milliseconds(50))) && !plat::endingSignal() &&
           std::chrono::steady_clock::now() < startLimit) {
    }
    if (!started && !plat::endingSignal()) {
        std::cerr << "taviro-type: the input method did not start within "
                  << std::chrono::duration_cast<std::chrono::seconds>(kStartUpLimit).count()
                  << " s; a file in " << store.locations().userFolder.string() << " may be blocked\n";
        std::cout.flush();
        std::cerr.flush();
        // Start-up threads may still be stuck: leave without waiting for them.
        std::_Exit(1);
    }
    if (const auto complaint = taviro::applyLookupWait(engine, store)) std::cerr << "taviro-type: " << *complaint << "\n";
    taviro::refreshBuiltinTablesAtStart(*taviro::ConfigManager::shared().settings());
    engine.setMainTableReplacementProbe(taviro::mainTableReplacementProbe());
    taviro::TaviroEngineAdapter adapter(engine);
    taviro::ControllerEnvironment environment;
    environment.engine = &adapter;
    environment.notice = notice;

    int status = 0;
    {
        LineLoop loop(plat::MainQueue::shared());
        taviro::TypingSession session(environment, std::string("org.example.taviro-type"));
        // Commands run on the main queue, between lines.
        std::optional<ConsoleCommandTargets> targets;
        std::optional<taviro::CommandListener> commands;
        if (listen) {
            targets.emplace(engine, adapter);
            commands.emplace(*targets, plat::MainQueue::shared());
            commands->listen([](plat::CommandReceiver::SenderHandler handler, plat::CommandReceiver::GoneHandler gone) {
                return plat::CommandReceiver::start(
                    std::move(handler), std::move(gone),
                    [](std::function<void()> fn) { plat::MainQueue::shared().async(std::move(fn)); });
            });
        }
        if (haveScript) {
            for (const auto& script : scripts) {
                if (loop.stopRequested()) break;
                if (!typeLine(session, engine, script, trace, commands ? &loop : nullptr)) status = 1;
            }
        } else {
            while (const auto line = loop.nextLine())
                if (!typeLine(session, engine, *line, trace, commands ? &loop : nullptr)) {
                    std::cout << std::endl;
                    status = 1;
                }
        }
        if (commands && !commands->finishForExit(std::chrono::steady_clock::now() + std::chrono::seconds(5)))
            std::cerr << "taviro-type: commands received before the end were not carried out: "
                      << commands->unfinished() << "\n";
        // A settings change still waiting for the lock gets one last try.
        if (auto& config = taviro::ConfigManager::shared(); !config.saveBeforeExit())
            std::cerr << (config.keptForNextStart()
                              ? "taviro-type: a settings change could not be written now and is kept for the next start: "
                              : "taviro-type: a settings change was not saved: ")
                      << plat::describeUnwritten(config.unwrittenFiles()) << "\n";
    }
    // Learnt words are written on a worker: let those writes finish and close
    // the store, or they are rolled back at the next start.
    if (!engine.finishForExit(std::chrono::seconds(5))) {
        if (const auto waiting = store.pendingUserWrites()) {
            // Kept for the next start, which writes them.
            const std::string reason = store.userDatabaseTrouble().text;
            std::string why;
            if (const auto kept = store.keepPendingUserWrites(&why))
                std::cerr << "taviro-type: " << kept << " learnt words could not be written now (" << reason
                          << ") and are kept for the next start\n";
            else
                std::cerr << "taviro-type: " << waiting << " learnt words were not saved: " << reason
                          << " (and could not be kept: " << why << ")\n";
        } else {
            std::cerr << "taviro-type: the user dictionary was still being written at exit\n";
        }
    }
    if (const auto lost = store.lostUserWrites())
        std::cerr << "taviro-type: " << lost << " learnt words were not saved: " << store.userDatabaseTrouble().text
                  << "\n";
    // No static is destroyed while a worker (a table still loading, a strategy's
    // set-up) still runs on it.
    return plat::endProcess(status, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}
