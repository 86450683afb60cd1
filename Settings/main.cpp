// Kelvane: the preferences application of the input method.
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/EndingSignals.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Dispatch/ProcessEnd.h"
#include "Platform/QtSupport/DisplayLoss.h"
#include "Settings/App/AppDelegate.h"
#include "Settings/App/SettingsController.h"
#include "Settings/App/SingleInstance.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/CodeTable/TableSources.h"
#include "Settings/DesktopNotice.h"
#include "Settings/ConfigManager.h"
#include "Settings/ImportMarker.h"
#include "Settings/MainThread.h"
#include "Settings/NotificationSender.h"
#include "Settings/App/AppLifecycle.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/QtMainQueueDriver.h"
#include "Settings/ui/SettingsWindow.h"
#include "Settings/ui/TableControls.h"

#include "Platform/Foundation/Log.h"
#include "Settings/ui/FileDialogs.h"
#include "Settings/ui/QtTranslations.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Logout's SIGTERM, Ctrl-C and a closed terminal end the event loop, not the
// process, so that the last write after it runs.
int signalPipe[2] = {-1, -1};

void onEndingSignal(int sig) {
    const int saved = errno;
    const unsigned char c = static_cast<unsigned char>(sig);
    (void)!::write(signalPipe[1], &c, 1);
    errno = saved;
}

void installEndingSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// How long the end waits for the sender's last commands. A job still running
// then had its grace in finishBeforeExit and is abandoned (an import is
// all-or-nothing, and the next start says it did not finish): the process
// leaves without tearing down what it uses.
constexpr std::chrono::seconds kSenderAtEnd{2};

// The display going away ends the process from inside Qt (exit(1)), with the
// event loop still running: the last write is made at exit then. Set while
// the event loop runs.
kelvane::ConfigManager* configAtExit = nullptr;

void lastWriteAtExit() {
    kelvane::ConfigManager* config = std::exchange(configAtExit, nullptr);
    if (!config) return;
    plat::log("Kelvane: ending without its event loop (the display is gone?)");
    kelvane::saveSettingsBeforeExit(*config);
    kelvane::finishBeforeExit();
    // Threads of ours may still be running (the sender, a job, a bus reader): the
    // process leaves, with Qt's status, without tearing statics down under them,
    // once the workers have ended or had their time.
    plat::stopWorkers(std::chrono::steady_clock::now() + kSenderAtEnd, plat::PoolTasks::abandon);
    plat::leaveNow(1);
}

// "--refresh-tables", as the input method starts it: the tables in use brought up to
// this version's built-in files, without a window; what was built again is told on
// the desktop.
int refreshTablesAlone() {
    plat::installEndingSignals(true);
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    const auto where = kelvane::TableLocations::current();
    kelvane::CodeTableChooser::removeStaleRebuilds(where);
    kelvane::ConfigManager& config = kelvane::ConfigManager::shared();
    bool finished = false;
    if (!kelvane::TableSources::refreshAtStart(config, where, [&](std::vector<std::string> told) {
            // Without a notification service, the window's next start tells them.
            std::vector<std::string> untold;
            for (const auto& sentence : told) {
                plat::log("Kelvane: " + sentence);
                if (!kelvane::showDesktopNotice("塔维输入法", sentence)) untold.push_back(sentence);
            }
            kelvane::TableSources::keepUntold(where.perUserFolder, untold);
            finished = true;
        }, false))
        finished = true;
    // A signal ends the wait: a rebuild cut short leaves the old table, for the next start.
    while (!finished && plat::endingSignal() == 0)
        driver.runUntil([&] { return finished; }, std::chrono::milliseconds(200));
    kelvane::saveSettingsBeforeExit(config);
    kelvane::finishBeforeExit();
    return plat::endProcess(0, std::chrono::steady_clock::now() + kSenderAtEnd, plat::PoolTasks::abandon);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--refresh-tables") == 0) return refreshTablesAlone();
    // Every argument that is not an option is a URL to carry out.
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') urls.emplace_back(argv[i]);
    urls = kelvane::SingleInstance::boundedURLs(std::move(urls), "on the command line");

    installEndingSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvane");
    QApplication::setDesktopFileName("kelvane");
    kelvane::ui::installQtTranslations(app);
    kelvane::ui::installFileDialogLayout(app);
    kelvane::ui::installDesktopServices();
    kelvane::ui::QtMainQueueDriver driver(plat::MainQueue::shared());

    // Ended with the session (a signal, the session bus gone): no alert can
    // reach the user then; what could not be saved is said on stderr.
    bool sessionEnds = false;
    QSocketNotifier endingSignals(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&endingSignals, &QSocketNotifier::activated, [&sessionEnds] {
        unsigned char sig = 0;
        while (::read(signalPipe[0], &sig, 1) == 1) {
            const char* name = sigabbrev_np(sig);
            plat::log(std::string("Kelvane: ending on SIG") + (name ? name : "?"));
        }
        sessionEnds = true;
        QCoreApplication::quit();
    });

    kelvane::AppDelegate delegate;
    kelvane::ui::SettingsWindow* window = nullptr;
    auto [role, instance] = kelvane::SingleInstance::claim(urls, [&](std::vector<std::string> received) {
        kelvane::onMain([&delegate, &window, received = std::move(received)] {
            if (window) window->bringToFront();
            for (const auto& url : received) delegate.handleGetURL(url);
        });
    }, std::nullopt, [&sessionEnds] {
        kelvane::onMain([&sessionEnds] {
            sessionEnds = true;
            QCoreApplication::quit();
        });
    });
    if (role == kelvane::SingleInstance::Role::Forwarded)
        return plat::endProcess(0, std::chrono::steady_clock::now() + kSenderAtEnd, plat::PoolTasks::abandon);

    // Before anything reads the settings or opens a database.
    kelvane::prepareStart(kelvane::TableLocations::current());
    kelvane::CodeTableChooser::removeStaleRebuilds(kelvane::TableLocations::current());
    // An import that the last run left unfinished is told in the window.
    kelvane::ImportMarker::checkAtStart(kelvane::TableLocations::current().perUserFolder);
    kelvane::ConfigManager& config = kelvane::ConfigManager::shared();
    // Before a page installs this version's built-in files.
    kelvane::TableSources::refreshAtStart(config, kelvane::TableLocations::current(),
                                          [&config](const std::vector<std::string>& told) {
                                              for (const auto& sentence : told) config.addNoticeMessage(sentence);
                                          });
    for (const auto& url : urls) delegate.handleGetURL(url);

    kelvane::ui::registerPages();
    kelvane::SettingsController controller(config);
    kelvane::ui::SettingsWindow settingsWindow(controller, config);
    window = &settingsWindow;
    kelvane::URLSchemeProcessor::setKeyWindow(&controller);
    settingsWindow.show();
    delegate.windowDidLoad();

    // What lastWriteAtExit uses is built before it is registered, so it is
    // still there when it runs.
    kelvane::NotificationSender::setChannel(kelvane::NotificationSender::setChannel(nullptr));
    configAtExit = &config;
    plat::runWhenQtLosesTheDisplay(lastWriteAtExit);
    std::atexit(lastWriteAtExit);
    const int rc = app.exec();
    configAtExit = nullptr;
    kelvane::URLSchemeProcessor::setKeyWindow(nullptr);
    window = nullptr;
    const std::string unsaved = kelvane::saveSettingsBeforeExit(config);
    kelvane::finishBeforeExit();
    instance.reset();
    // The window is gone: the alert stands alone, where a screen can show it.
    // It says so when a retry writes the change while it stands.
    const QString platform = QGuiApplication::platformName();
    if (!unsaved.empty() && !sessionEnds && platform != "offscreen" && platform != "minimal")
        kelvane::ui::makeExitAlert([&config, unsaved] { return kelvane::exitAlertText(config, unsaved); })->exec();
    // No static is destroyed while a job or the sender still runs on it.
    return plat::endProcess(rc, std::chrono::steady_clock::now() + kSenderAtEnd, plat::PoolTasks::abandon);
}
