/*
 * Makes file dialogs fit their detail list. An application-wide event filter catches each file
 * dialog's Show event and calls fitFileDialogColumns. That function widens a narrower dialog to
 * 720 pixels, stretches the name column and sizes the other columns to their contents.
 */
#include "Settings/ui/FileDialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace kelvane::ui {
namespace {

// Wide enough for a name beside the other three columns.
constexpr int kMinimumWidth = 720;

class FileDialogLayout : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            if (auto* dialog = qobject_cast<QFileDialog*>(watched)) fitFileDialogColumns(*dialog);
        // The event is passed on, never consumed.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void fitFileDialogColumns(QFileDialog& dialog) {
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    // A dialog with no child view named treeView is left as it is.
    if (!tree) return;
    if (dialog.width() < kMinimumWidth) dialog.resize(kMinimumWidth, dialog.height());
    QHeaderView* header = tree->header();
    // Otherwise the last column would take the leftover width instead of the name column.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

void installFileDialogLayout(QApplication& app) { app.installEventFilter(new FileDialogLayout(&app)); }

} // namespace kelvane::ui
