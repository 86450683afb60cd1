/*
 * Receives commands from the preferences application and runs them one at a time, in the order
 * they were posted. Reload and reset commands are gathered into a pending list that a single
 * deferred block flushes, so a burst costs one run of each kind. A reset's file work runs on a
 * serial queue: later commands wait in a queue and are drained by resume once the reset's finish
 * has run on the main queue. An "okToUse" false lowers the engine's ready flag against a time
 * budget shared by all senders, and an `after` timer raises it again when the budget runs out.
 * Deferred blocks hold only weak pointers to the shared State, so blocks that arrive after the
 * handler is gone do nothing. DefaultCommandTargets forwards these actions to the database, the
 * configuration, the engine and the candidate windows, and removes files relative to an opened
 * folder descriptor.
 */
#include "InputMethod/CommandHandler.h"

#include "InputMethod/CandidateWindowHolder.h"
#include "InputMethod/CompositionEngine.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Notifications/CommandChannelNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace taviro {

namespace cmd = plat::command;

// The commands that are run once for a burst.
std::optional<CommandHandler::Reload> CommandHandler::kindOf(const std::string& name) {
    // Only these five names coalesce; okToUse, closeDatabase and every other name give nullopt and
    // are handled directly by handle.
    if (name == cmd::kConfigNeedsReload) return Reload::config;
    if (name == cmd::kNeedsReloadDBLink) return Reload::databases;
    if (name == cmd::kResetCustom) return Reload::resetCustom;
    if (name == cmd::kResetUserDict) return Reload::resetUserDict;
    if (name == cmd::kResetBootButtons) return Reload::resetBootButtons;
    return std::nullopt;
}

namespace {

// How long a reset's file work waits for a reopening still under way.
constexpr auto kReopenWait = std::chrono::seconds(10);

} // namespace

CommandHandler::CommandHandler(CommandTargets& targets, Defer defer, After after, Now now)
    : targets_(targets), defer_(std::move(defer)), after_(std::move(after)), now_(std::move(now)) {
    // A caller may pass `now` to drive the lowering budget with chosen times; otherwise the steady
    // clock is used.
    if (!now_) now_ = [] { return Clock::now(); };
    // The queue exists only with `defer`: without one, offMain runs file work inline and request
    // runs each reload at once.
    if (defer_) files_ = std::make_unique<plat::SerialQueue>("command file work");
}

// The file work under way finishes before the targets may go.
CommandHandler::~CommandHandler() { files_.reset(); }

void CommandHandler::offMain(std::function<void()> work, std::function<void()> finish) {
    // Without a queue, work and finish run back to back on the caller's thread, and busy is never
    // set.
    if (!files_) {
        work();
        finish();
        return;
    }
    // Setting busy before queueing makes flush return false, and makes dealWithNotifications queue
    // every later command until finish has run.
    state_->busy = true;
    // A finish delivered after the handler is destroyed finds the state expired and returns;
    // `this` is used only after the lock succeeds.
    std::weak_ptr<State> weak = state_;
    files_->async([this, weak, defer = defer_, work = std::move(work), finish = std::move(finish)]() mutable {
        // An exception is logged and swallowed so that finish still runs and busy is cleared;
        // otherwise every later command would wait for good.
        try {
            work();
        } catch (const std::exception& e) {
            plat::log(std::string("commands: a reset's file work failed: ") + e.what());
        } catch (...) {
            plat::log("commands: a reset's file work failed");
        }
        // finish goes through defer to the main queue; then busy clears and resume drains whatever
        // arrived meanwhile.
        defer([this, weak, finish = std::move(finish)] {
            auto state = weak.lock();
            if (!state) return;
            finish();
            state->busy = false;
            resume();
        });
    });
}

void CommandHandler::resume() {
    // Pending reloads run first; if one of them is another reset that goes off the main thread,
    // the waiting commands stay queued for that reset's finish.
    if (!flush()) return;
    // busy is checked again on each turn, because a handled command can flush a reset that goes
    // busy; handle then puts that command back at the front.
    while (!state_->busy && !state_->waiting.empty()) {
        const Received received = std::move(state_->waiting.front());
        state_->waiting.pop_front();
        handle(received.command, received.sender);
    }
}

void CommandHandler::run(Reload kind) {
    switch (kind) {
    case Reload::databases:
        targets_.reloadDBLink();
        // Clearing storeClosed keeps the okToUse timer from reopening the store a second time.
        state_->storeClosed = false;
        return;
    case Reload::config:
        targets_.loadConfig();
        targets_.reloadInputDelegate();
        // The cache is emptied after the reload so that nothing cached under the old settings is
        // reused.
        targets_.cleanCache();
        plat::log("commands: the settings were read again");
        return;
    case Reload::resetCustom: {
        // The waiting reset's outcome becomes the running one's, and the waiting slot goes back to
        // raised; an okToUse false received while it waited makes flagAfterRunningReset false.
        state_->flagAfterRunningReset = std::exchange(state_->flagAfterCustomReset, true);
        // A sender is kept only for a lowered outcome, so that senderGone can raise it.
        state_->flagAfterRunningResetBy = state_->flagAfterRunningReset ? std::string() : state_->flagAfterCustomResetBy;
        // The flag is lowered and the databases are closed on the main thread before the worker
        // removes custom.db.
        targets_.setEngineReady(false);
        targets_.closeAll();
        // Shared so that the worker can hand the copy's result to the finish block on the main
        // thread.
        auto copied = std::make_shared<bool>(false);
        offMain(
            [this, copied] {
                targets_.waitUntilReopened();
                targets_.removeFile(targets_.customDBPath());
                *copied = targets_.copyBundledCustomDatabase();
            },
            [this, copied] {
                // A failed copy is only logged; the reopen and the flag go ahead.
                if (!*copied) plat::log("resetCustom: the bundle's custom.db was not copied");
                targets_.reloadDBLink();
                state_->storeClosed = false;
                // The flag ends as the latest okToUse left it, or raised if its sender has gone,
                // and the slot resets to raised for the next reset.
                targets_.setEngineReady(std::exchange(state_->flagAfterRunningReset, true));
                state_->flagAfterRunningResetBy.clear();
            });
        return;
    }
    case Reload::resetUserDict:
        targets_.closeAll();
        offMain(
            [this] {
                targets_.waitUntilReopened();
                const FileBeneath db = targets_.userDBPath();
                targets_.removeFile(db);
                // The journal and any write-ahead files of the old dictionary go with it.
                for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                    FileBeneath side = db;
                    // For user.db this gives user.db-journal, user.db-wal and user.db-shm in the
                    // same folder, each removed with the same checks.
                    side.relative += suffix;
                    targets_.removeFile(side);
                }
            },
            [this] {
                targets_.reloadDBLink();
                state_->storeClosed = false;
            });
        return;
    case Reload::resetBootButtons:
        // No database is closed here, yet the work still goes through offMain, so later commands
        // wait for the file removal and the config save.
        offMain(
            [this] {
                targets_.removeFile(targets_.defaultBootButtonsPath());
                targets_.setBootButtonName("BootButtons.plist");
                // Called on the worker, which the interface allows for these two calls.
                targets_.saveConfig();
            },
            [] {});
        return;
    }
}

bool CommandHandler::drop(Reload kind) {
    auto& pending = state_->pending;
    // A linear search is enough: request drops a kind before pushing it, so each kind appears at
    // most once.
    const auto it = std::find(pending.begin(), pending.end(), kind);
    if (it == pending.end()) return false;
    pending.erase(it);
    return true;
}

void CommandHandler::request(Reload kind) {
    // Without defer there is no coalescing: each request runs immediately.
    if (!defer_) {
        run(kind);
        return;
    }
    // A repeated request moves to the end: what it must follow still comes first.
    drop(kind);
    // A fresh resetCustom is set to end with the flag raised; an okToUse false handled while it
    // waits lowers that outcome again.
    if (kind == Reload::resetCustom) state_->flagAfterCustomReset = true;
    state_->pending.push_back(kind);
    // Only one deferred block is outstanding. For example, config, databases, config before the
    // block runs leave pending as databases, config.
    if (state_->scheduled) return;
    state_->scheduled = true;
    std::weak_ptr<State> weak = state_;
    defer_([this, weak] {
        auto state = weak.lock();
        if (!state) return;
        // Cleared before flushing, so that any request from here on schedules a new block.
        state->scheduled = false;
        flush();
    });
}

void CommandHandler::flushPendingReload() { flush(); }

std::string CommandHandler::unfinished() const {
    // For the log; joins the running file work, then the pending reload names, then the waiting
    // command names, e.g. "the file work of a reset, resetUserDict, closeDatabase".
    auto nameOf = [](Reload kind) -> std::string {
        switch (kind) {
        case Reload::config: return cmd::kConfigNeedsReload;
        case Reload::databases: return cmd::kNeedsReloadDBLink;
        case Reload::resetCustom: return cmd::kResetCustom;
        case Reload::resetUserDict: return cmd::kResetUserDict;
        case Reload::resetBootButtons: return cmd::kResetBootButtons;
        }
        // Reached only for a value outside the enum.
        return "?";
    };
    std::string out;
    auto add = [&out](const std::string& name) { out += (out.empty() ? "" : ", ") + name; };
    if (state_->busy) add("the file work of a reset");
    for (Reload kind : state_->pending) add(nameOf(kind));
    for (const auto& received : state_->waiting) add(received.command.name);
    return out;
}

bool CommandHandler::flush() {
    // Taken off the list before they run, so none runs twice.
    while (!state_->busy && !state_->pending.empty()) {
        // Taken from the front, so kinds run in the order of their latest request; a reset that
        // sets busy stops the loop and leaves the rest pending.
        const Reload kind = state_->pending.front();
        state_->pending.erase(state_->pending.begin());
        run(kind);
    }
    // True means nothing went off the main thread, so the caller may go on with its own command.
    return !state_->busy;
}

void CommandHandler::endLowering(Clock::time_point now) {
    // 0 means no lowering holds the flag, so a repeated call does nothing.
    if (state_->flagDownSince == 0) return;
    Use& use = state_->use;
    // A lowering from t=5 s to t=12 s adds 7 s to the shared use; `since` marks where the refill
    // starts.
    use.used += now - state_->flagDownAt;
    use.since = now;
    state_->flagDownSince = 0;
}

void CommandHandler::setFlag(bool ready, const std::string& sender) {
    const Clock::time_point now = now_();
    // A raise is always obeyed, whatever the budget.
    if (ready) {
        endLowering(now);
        targets_.setEngineReady(true);
        return;
    }
    // The same sender lowering again while its lowering holds: no more time.
    if (state_->flagDownSince != 0 && state_->flagDownBy == sender) {
        targets_.setEngineReady(false);
        return;
    }
    endLowering(now);
    Use& use = state_->use;
    // What was used comes back slowly while the flag is left alone.
    if (use.used > Clock::duration::zero()) {
        // With 20 s used and 50 s since the last lowering ended, 50/10 = 5 s comes back, leaving
        // 15 s; used never goes below zero.
        const auto back = (now - use.since) / kLimitRefillRatio;
        use.used = back >= use.used ? Clock::duration::zero() : use.used - back;
        use.since = now;
    }
    // Rounded up, so a sub-millisecond remainder still counts as time left; with 15 s used, left
    // is 15000 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(kFlagDownLimit - use.used);
    // The budget is enforced only with `after`; without it, every lowering is obeyed and lasts
    // until a raise.
    if (after_ && left <= std::chrono::milliseconds::zero()) {
        // Logged once per exhaustion; told is reset when a lowering is next obeyed.
        if (!std::exchange(use.told, true))
            plat::log("commands: \"okToUse\" false of " + (sender.empty() ? std::string("a sender") : sender) +
                      ": the senders' lowerings have kept the input method off its databases for " +
                      std::to_string(kFlagDownLimit.count() / 1000) + " s in all; it is not obeyed for now");
        return;
    }
    use.told = false;
    targets_.setEngineReady(false);
    // Each lowering gets a distinct nonzero id, so a timer belonging to a superseded lowering can
    // tell that it is stale.
    const std::uint64_t lowering = ++state_->flagLowerings;
    state_->flagDownSince = lowering;
    state_->flagDownBy = sender;
    state_->flagDownAt = now;
    if (!after_) return;
    std::weak_ptr<State> weak = state_;
    // The timer fires when the remaining budget is spent, so the lowerings together stay within
    // kFlagDownLimit.
    after_(left, [this, weak, lowering] {
        auto state = weak.lock();
        // Stale if the handler is gone, or if a raise or a newer lowering has ended this one.
        if (!state || state->flagDownSince != lowering) return;
        endLowering(now_());
        // Raised meanwhile by other means (its sender left).
        if (targets_.engineReady().value_or(false)) return;
        plat::log("commands: \"okToUse\" false has kept the input method off its databases for " +
                  std::to_string(kFlagDownLimit.count() / 1000) + " s; it uses them again");
        // A waiting resetCustom now ends with the flag raised instead of re-lowering it.
        state->flagAfterCustomReset = true;
        // A store left closed by closeDatabase is reopened here, unless a reset's file work is
        // running.
        if (state->storeClosed && !state->busy) {
            targets_.reloadDBLink();
            state->storeClosed = false;
        }
        targets_.setEngineReady(true);
    });
}

void CommandHandler::senderGone(const std::string& sender) {
    // An unknown sender cannot be matched, so nothing is dropped.
    if (sender.empty()) return;
    auto& waiting = state_->waiting;
    // Only its closeDatabase and okToUse false commands leave the queue; its other commands still
    // run.
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [&](const Received& r) {
                                     if (r.sender != sender) return false;
                                     if (r.command.name == cmd::kCloseDatabase) return true;
                                     return r.command.name == cmd::kOkToUse &&
                                            r.command.boolValue(cmd::kOkToUseKey) == false;
                                 }),
                  waiting.end());
    // Lowered outcomes this sender set for a waiting or a running resetCustom go back to raised.
    if (state_->flagAfterCustomResetBy == sender) {
        state_->flagAfterCustomReset = true;
        state_->flagAfterCustomResetBy.clear();
    }
    if (state_->flagAfterRunningResetBy == sender) {
        state_->flagAfterRunningReset = true;
        state_->flagAfterRunningResetBy.clear();
    }
    // What it used stays used: a sender back on a new connection is no new sender.
    if (state_->flagDownSince != 0 && state_->flagDownBy == sender) endLowering(now_());
}

void CommandHandler::dealWithNotifications(const plat::Command& command, const std::string& sender) {
    // While file work runs or anything is already queued, the command joins the queue, so arrival
    // order is kept.
    if (state_->busy || !state_->waiting.empty()) {
        // A burst waits as one: a request repeated at once adds nothing.
        auto& waiting = state_->waiting;
        // Only an argument-free reload command merges, and only with the command directly before
        // it: resetUserDict twice in a row is kept once, but resetUserDict, okToUse, resetUserDict
        // keeps both.
        if (!waiting.empty() && waiting.back().command.name == command.name && command.userInfo.empty() &&
            waiting.back().command.userInfo.empty() && kindOf(command.name))
            return;
        waiting.push_back({command, sender});
        return;
    }
    handle(command, sender);
}

void CommandHandler::handle(const plat::Command& command, const std::string& sender) {
    const std::string& name = command.name;
    // Reloads only join pending; they run on the deferred flush, or before the next command
    // handled directly.
    if (const auto kind = kindOf(name)) {
        request(*kind);
        return;
    }
    if (name == cmd::kOkToUse) {
        // An okToUse without a readable boolean is ignored.
        if (auto ok = command.boolValue(cmd::kOkToUseKey)) {
            setFlag(*ok, sender);
            auto& pending = state_->pending;
            // While a resetCustom waits, the flag it will leave follows this command, and the
            // lowering sender is recorded so that senderGone can undo it.
            if (std::find(pending.begin(), pending.end(), Reload::resetCustom) != pending.end()) {
                state_->flagAfterCustomReset = *ok;
                state_->flagAfterCustomResetBy = *ok ? std::string() : sender;
            }
        }
        return;
    }
    if (name == cmd::kCloseDatabase) {
        // A reopen still waiting would be closed again at once: it is dropped,
        // and only its emptying of the cache is kept.
        if (drop(Reload::databases)) state_->cleanCacheAtClose = true;
        // If a waiting reset goes off the main thread, this close waits at the front of the queue.
        if (!flush()) {
            state_->waiting.push_front({command, sender});
            return;
        }
        targets_.closeAll();
        // Lets the okToUse timer reopen the store when it raises the flag.
        state_->storeClosed = true;
        if (std::exchange(state_->cleanCacheAtClose, false)) targets_.cleanCache();
        return;
    }
    // What was asked before this command is done before it.
    if (!flush()) {
        // Back at the front, since it arrived before everything now waiting.
        state_->waiting.push_front({command, sender});
        return;
    }
    if (name == cmd::kNeedReloadPlan) {
        targets_.postNeedReloadPlan();
        targets_.cleanCache();
    } else if (name == cmd::kSwitchCandidatesPanel) {
        const auto panel = command.stringValue(cmd::kNameKey);
        // Any other panel name is ignored.
        if (panel == std::string(cmd::kHorizontalPanel)) targets_.switchCandidatesPanel(false);
        else if (panel == std::string(cmd::kVerticalPanel)) targets_.switchCandidatesPanel(true);
    } else if (name == cmd::kSetFontSize) {
        // A missing size, or one that fontSizeFromRaw rejects, is ignored.
        if (auto raw = command.intValue(cmd::kSizeKey))
            if (auto size = fontSizeFromRaw(*raw)) targets_.setFontSize(*size);
    }
}

DefaultCommandTargets::DefaultCommandTargets(Database& store, ConfigManager& config, CompositionEngine& engine,
                                             CandidateWindowHolder& windows)
    : store_(store), config_(config), engine_(engine), windows_(windows) {}

void DefaultCommandTargets::setEngineReady(bool ready) {
    // Read first so that only a real change is logged; repeated lowerings log nothing.
    const bool before = TaviroIMEngine::isReady();
    TaviroIMEngine::setReady(ready);
    // The log tells when the store is held and let go.
    if (before != ready) plat::log(ready ? "commands: the store can be used" : "commands: the store is held");
}
std::optional<bool> DefaultCommandTargets::engineReady() const { return TaviroIMEngine::isReady(); }
void DefaultCommandTargets::reloadDBLink() {
    // The reload starts outside the lock; only storing its future is guarded, since
    // waitUntilReopened reads it on a worker.
    auto reopen = store_.reloadDBLink();
    std::lock_guard lk(reopenMutex_);
    reopen_ = std::move(reopen);
}
void DefaultCommandTargets::waitUntilReopened() {
    std::shared_future<void> reopen;
    {
        std::lock_guard lk(reopenMutex_);
        // Copied under the lock and waited on outside it, so a reloadDBLink on the main thread is
        // not held up by the wait.
        reopen = reopen_;
    }
    // No reload has been asked for yet, so there is nothing to wait for.
    if (!reopen.valid()) return;
    plat::WorkerPool::Blocking waiting;
    // A timeout is only logged; the reset goes on.
    if (reopen.wait_for(kReopenWait) != std::future_status::ready)
        plat::log("commands: the databases are still being reopened; the reset goes on");
}
void DefaultCommandTargets::closeAll() { store_.closeAll(); }
void DefaultCommandTargets::cleanCache() { store_.cleanCache(); }
void DefaultCommandTargets::postNeedReloadPlan() {
    plat::NotificationCenter::defaultCenter().post("NeedReloadPlan");
}
bool DefaultCommandTargets::removeFile(const FileBeneath& file) {
    // The last component is the entry to remove; an empty name (a path ending in a separator), "."
    // or ".." is refused.
    const std::string name = file.relative.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    // The entry is then checked and removed relative to this descriptor, so the folder path is not
    // resolved again between the check and the unlink.
    const int dir = plat::openFolderBeneath(file.root, file.relative.parent_path());
    if (dir < 0) {
        // A missing folder (ENOENT) means there is nothing to remove, and it is not logged.
        if (errno != ENOENT)
            plat::log("commands: " + file.path().string() + " was not removed: its folder is reached through a link "
                      "or is no folder (" + std::strerror(errno) + ")");
        return false;
    }
    struct stat st {};
    bool removed = false;
    // AT_SYMLINK_NOFOLLOW examines a link itself, so the link is unlinked rather than its target;
    // a missing entry returns false without a log line.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) removed = ::unlinkat(dir, name.c_str(), 0) == 0;
        else plat::log("commands: " + file.path().string() + " was not removed: it is not a file");
    }
    ::close(dir);
    return removed;
}
bool DefaultCommandTargets::copyBundledCustomDatabase() {
    // Without the bundled file, nothing is copied and false is returned.
    if (!plat::FileManager::isRegularFile(store_.locations().resourceDir / "custom.db")) return false;
    store_.copyBundledDatabase("custom.db", customDBPath().path().string());
    // Success is judged by the destination file existing afterwards.
    return plat::FileManager::fileExists(customDBPath().path());
}
void DefaultCommandTargets::setBootButtonName(const std::string& name) {
    config_.update([&](Settings& s) { s.bootButtonName = name; });
}
void DefaultCommandTargets::saveConfig() { config_.saveConfig(); }
void DefaultCommandTargets::loadConfig() {
    config_.loadConfig();
    // The current window is told, so that it picks up the reread settings.
    windows_.window().settingsChanged();
}
void DefaultCommandTargets::reloadInputDelegate() { engine_.reloadInputDelegate(); }

void DefaultCommandTargets::switchCandidatesPanel(bool vertical) {
    CandidateWindow& old = windows_.window();
    CandidateWindowDelegate* delegate = old.delegate();
    // Shown again only if there is a delegate to show it with.
    const bool showing = delegate && old.isVisible();
    old.close();
    // `old` is not used after replace.
    CandidateWindow& next = windows_.replace(vertical);
    next.setDelegate(delegate);
    // The configured size, passed through nearestFontSize, is used, not the old window's size.
    next.setFontSize(nearestFontSize(config_.settings()->fontSize));
    // The composition on show goes on in the new window.
    if (showing) windows_.show(*delegate);
}

void DefaultCommandTargets::setFontSize(FontSize size) { windows_.window().setFontSize(size); }

FileBeneath DefaultCommandTargets::customDBPath() const { return {store_.locations().userFolder, "custom.db"}; }
FileBeneath DefaultCommandTargets::userDBPath() const { return {store_.locations().userFolder, "user.db"}; }
FileBeneath DefaultCommandTargets::defaultBootButtonsPath() const {
    // Only the BootButtons subfolder is opened beneath the platform user folder.
    return {plat::Paths::userFolder(), std::filesystem::path("BootButtons") / "BootButtons.plist"};
}

} // namespace taviro
