#pragma once
#include "InputMethod/App/CommandBrackets.h"
#include "InputMethod/CommandHandler.h"
#include "Platform/Notifications/CommandReceiver.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace plat {
class MainQueue;
}

namespace taviro {

// The input method's end of the preferences application's commands: the
// brackets watched around a database rewrite, the command handler (the
// reloads of a burst run once, behind it, on the queue) and the receiver that
// hands both what arrives. Main thread only.
class CommandListener {
public:
    using Subscribe = std::function<std::unique_ptr<plat::CommandReceiver>(plat::CommandReceiver::SenderHandler,
                                                                           plat::CommandReceiver::GoneHandler)>;

    CommandListener(CommandTargets& targets, plat::MainQueue& queue);
    ~CommandListener();
    CommandListener(const CommandListener&) = delete;
    CommandListener& operator=(const CommandListener&) = delete;

    // Starts receiving what `subscribe`'s receiver hands over; false when it gave none.
    bool listen(const Subscribe& subscribe);
    bool listening() const { return receiver_ != nullptr; }

    // A command of the preferences application, from `sender` (its bus name).
    void dealWithNotifications(const plat::Command& command, const std::string& sender = {});
    // A connection left the bus.
    void senderGone(const std::string& name);

    // At the end: stops listening, then carries out the commands already
    // received (a reset's file work included) on the queue until `deadline`.
    // Whether all was done; unfinished() tells what was not.
    bool finishForExit(std::chrono::steady_clock::time_point deadline);
    std::string unfinished() const { return handler_.unfinished(); }

private:
    CommandTargets& targets_;
    plat::MainQueue& queue_;
    CommandHandler handler_;
    CommandBrackets brackets_;
    std::unique_ptr<plat::CommandReceiver> receiver_;
    std::shared_ptr<CommandListener*> self_ = std::make_shared<CommandListener*>(this);
};

} // namespace taviro
