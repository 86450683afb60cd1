/*
 * Watches Qt's log messages for the warning its X11 and Wayland platforms give before calling
 * exit(1), and runs a registered callback once when it appears. runWhenQtLosesTheDisplay stores
 * the callback and puts onMessage in front of the earlier handler, which still gets every message.
 */
#include "Platform/QtSupport/DisplayLoss.h"

#include <QtGlobal>
#include <QString>

#include <atomic>
#include <utility>

namespace plat {
namespace {

QtMessageHandler previous = nullptr;
std::function<void()> lossHandler;
std::atomic<bool> lost{false};

// What Qt's X11 and Wayland platforms say just before they call exit(1).
bool saysTheDisplayIsLost(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                    message.startsWith(QLatin1String("The Wayland connection broke")));
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previous)
        previous(type, context, message);
    else
        qt_message_output(type, context, message);
    // exchange sets the flag and returns its old value, so only the first matching message, on any
    // thread, reaches the handler.
    if (!saysTheDisplayIsLost(type, message) || lost.exchange(true)) return;
    if (lossHandler) lossHandler();
}

} // namespace

void runWhenQtLosesTheDisplay(std::function<void()> onLoss) {
    lossHandler = std::move(onLoss);
    // The handler is stored first because onMessage may run as soon as it is installed.
    previous = qInstallMessageHandler(onMessage);
}

} // namespace plat
