#include "InputMethod/App/CommandListener.h"

#include "Platform/Dispatch/MainQueue.h"

#include <thread>

namespace taviro {

CommandListener::CommandListener(CommandTargets& targets, plat::MainQueue& queue)
    : targets_(targets),
      queue_(queue),
      // Reloads asked for by a burst of commands run once, behind the burst.
      handler_(targets, [q = &queue](std::function<void()> fn) { q->async(std::move(fn)); },
               [q = &queue](std::chrono::milliseconds delay, std::function<void()> fn) {
                   q->after(delay, std::move(fn));
               }),
      brackets_(targets) {}

CommandListener::~CommandListener() { receiver_.reset(); }

bool CommandListener::listen(const Subscribe& subscribe) {
    std::weak_ptr<CommandListener*> weak = self_;
    receiver_ = subscribe(
        [weak](const plat::Command& c, const std::string& sender) {
            if (auto self = weak.lock()) (*self)->dealWithNotifications(c, sender);
        },
        [weak](const std::string& name) {
            if (auto self = weak.lock()) (*self)->senderGone(name);
        });
    return receiver_ != nullptr;
}

void CommandListener::dealWithNotifications(const plat::Command& command, const std::string& sender) {
    brackets_.commandReceived(command, sender);
    handler_.dealWithNotifications(command, sender);
}

void CommandListener::senderGone(const std::string& name) {
    // What it asked and is still waiting no longer holds the input method off; then
    // a change it left open is ended for it.
    handler_.senderGone(name);
    brackets_.senderGone(name);
}

bool CommandListener::finishForExit(std::chrono::steady_clock::time_point deadline) {
    // Whatever the receiver was handed is on the queue once it has stopped.
    if (receiver_) receiver_->stop();
    receiver_.reset();
    while (!(handler_.idle() && !queue_.hasPendingBlocks()) && std::chrono::steady_clock::now() < deadline) {
        queue_.runPending();
        if (!handler_.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A reset's last step reopens the store on a worker: that ends before the process does.
    targets_.waitUntilReopened();
    return handler_.idle();
}

} // namespace taviro
