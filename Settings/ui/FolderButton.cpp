/*
 * Gives plat::SystemServices a Qt-backed shared instance and makes buttons that open a folder
 * through it. installDesktopServices must run before any such button is clicked, because the click
 * sends the folder's file URL through SystemServices::shared().openURL. openFolder returns a
 * message only when there is something to tell, and the message is shown in a window-modal alert
 * that frees itself when closed.
 */
#include "Platform/InputMethodKit/SystemServices.h"
#include "Settings/Tables/FolderOpening.h"
#include "Settings/ui/TableControls.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace kelvane::ui {

namespace {

// Addresses go to the desktop's handler; Kelvane sends no keys and plays no sounds.
class QtSystemServices : public plat::SystemServices {
public:
    void postKeyPress(std::uint16_t) override {}
    std::optional<std::string> pasteboardString() override { return std::nullopt; }
    bool openURL(const std::string& url) override { return QDesktopServices::openUrl(QUrl(qtext(url))); }
    void playSound(const std::string&) override {}
};

} // namespace

void installDesktopServices() {
    // Function-static, so the pointer handed to setShared stays valid until the program exits.
    static QtSystemServices services;
    plat::SystemServices::setShared(&services);
}

QPushButton* openFolderButton(QWidget* parent, const char* title, std::function<std::filesystem::path()> folder) {
    auto* button = namedButton(parent, "openCTDir", title);
    QObject::connect(button, &QPushButton::clicked, button, [button, folder = std::move(folder)] {
        const auto message = openFolder(folder(), [](const std::filesystem::path& path) {
            // FullyEncoded percent-encodes spaces and non-ASCII characters, so the URL survives
            // the trip through a plain std::string.
            const QString url = QUrl::fromLocalFile(qtext(path.string())).toString(QUrl::FullyEncoded);
            return plat::SystemServices::shared().openURL(url.toStdString());
        });
        if (!message) return;
        auto* box = new QMessageBox(QMessageBox::Information, "打开文件夹", qtext(*message), QMessageBox::NoButton,
                                    button->window());
        box->addButton("好", QMessageBox::AcceptRole);
        box->setObjectName("folderAlert");
        // Wide enough for a long path on one line.
        box->setStyleSheet("QLabel#qt_msgbox_label { min-width: 420px; }");
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once instead of blocking like exec().
        box->open();
    });
    return button;
}

} // namespace kelvane::ui
