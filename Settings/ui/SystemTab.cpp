/*
 * Builds the system settings tab, a widget that shows TabThreeController's state and forwards
 * clicks to it, together with helpers for message boxes and a process runner. The constructor
 * builds checkbox rows from the controller's static tables: feature boxes, page keys, fuzzy pairs
 * and editor buttons. It records each box with a state getter in boxes_ and each editor button by
 * route in editors_. refresh() walks both to repaint from the controller; it runs on every show
 * and after each feature toggle. The user-dictionary export, import and clean flows and uninstall
 * are chains of steps. Each opens a window-modal dialog whose finished signal calls back into the
 * controller, which may return a further question. Every dialog here deletes itself on close.
 */
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/Editors/ExtraCodesController.h"
#include "Settings/Pages/TabThreeController.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/PopOver.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace kelvane::ui {
namespace {

// Built from pointer and length, so the view needs no terminating null; its bytes are taken as
// UTF-8.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Shows `alert` as a sheet over `parent` and calls `answer` with whether its first button
// was pressed.
void askAlert(QWidget* parent, const TabThreeController::Alert& alert, const char* name,
              std::function<void(bool)> answer) {
    // An alert with one button only tells: it asks nothing, and warns only of a failure.
    const bool tells = alert.secondButton.empty();
    // A critical alert always gets the critical icon. Otherwise a one-button alert gets
    // Information and a two-button alert gets Warning.
    const auto icon = alert.critical ? QMessageBox::Critical : tells ? QMessageBox::Information : QMessageBox::Warning;
    // The message serves as both the window title and the main text.
    auto* box = new QMessageBox(icon, qs(alert.message), qs(alert.message), QMessageBox::NoButton, parent);
    box->setObjectName(name);
    box->setInformativeText(qs(alert.informativeText));
    // The text, not the icon's column, is widened: the alert stays within the window.
    box->setStyleSheet("QLabel#qt_msgbox_label { min-width: 300px; }");
    QPushButton* first = box->addButton(qs(alert.firstButton), QMessageBox::AcceptRole);
    if (!tells) {
        // What a question's first button does cannot be undone: Return, Enter and Escape
        // answer 取消, the first button takes a click or Space of its own.
        QPushButton* cancel = box->addButton(qs(alert.secondButton), QMessageBox::RejectRole);
        first->setAutoDefault(false);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
    }
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // answer runs once, when the box finishes. It gets true only if the clicked button is first;
    // in a question, Escape answers with the cancel button and so gives false.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, first, answer = std::move(answer)](int) { answer(box->clickedButton() == first); });
    box->open();
}

// Tells how a transfer of the user dictionary ended.
void showDone(QWidget* parent, const char* name, const QString& message, const QString& informative) {
    auto* box = new QMessageBox(QMessageBox::Information, "塔维输入法", message, QMessageBox::NoButton, parent);
    box->setObjectName(name);
    box->setInformativeText(informative);
    box->addButton("好", QMessageBox::AcceptRole);
    box->setStyleSheet("QLabel#qt_msgbox_label { min-width: 300px; }");
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void showError(QWidget* parent, const std::string& error) {
    auto* box = new QMessageBox(QMessageBox::Warning, "注意", QString::fromStdString(error), QMessageBox::Ok, parent);
    box->setObjectName("errorAlert");
    // Wide enough for a sentence of the import's reasons on one or two full lines.
    box->setStyleSheet("QLabel#qt_msgbox_label { min-width: 380px; }");
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The system tab: draws TabThreeController and forwards every click to it.
class SystemTab : public QWidget {
public:
    explicit SystemTab(const PageContext& context)
        : presenter_(*context.config), context_(context) {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(16, 8, 16, 8);
        outer->setSpacing(4);

        auto* features = new QGridLayout;
        int row = 0;
        // Each feature box gets its own grid row, with its editor button or help button beside it.
        for (const auto& info : TabThreeController::boxes()) {
            auto* box = new QCheckBox(qs(info.title), this);
            box->setObjectName(qs(info.outlet));
            const auto b = info.box;
            connect(box, &QCheckBox::clicked, this, [this, b](bool on) {
                presenter_.toggle(b, on);
                refresh();
            });
            // A getter is stored instead of a value, so refresh() reads the current state without
            // knowing what kind of box this is.
            boxes_.push_back({box, [this, b] { return presenter_.checked(b); }});
            features->addWidget(box, row, 0);
            // An editor button tied to this box goes in column 1 of the same row.
            for (const auto& editor : TabThreeController::editorButtons())
                if (editor.followsBox == b) features->addWidget(editorButton(editor), row, 1);
            if (b == TabThreeController::Box::keyCount) features->addWidget(help("keyLoggerHelp", TabThreeController::kKeyLoggerHelp), row, 2);
            if (b == TabThreeController::Box::uploadCrashLog)
                features->addWidget(help("uploadCrashLogHelp", TabThreeController::kUploadCrashLogHelp), row, 1, Qt::AlignLeft);
            ++row;
        }
        // Column 3 absorbs the extra width, so columns 0 to 2 stay at natural size on the left.
        features->setColumnStretch(3, 1);
        outer->addLayout(features);

        auto* pages = new QGroupBox("翻页键", this);
        auto* pageRow = new QHBoxLayout(pages);
        for (const auto& key : TabThreeController::pageKeys()) {
            auto* box = new QCheckBox(qs(key.title), pages);
            box->setObjectName(qs(key.outlet));
            const int tag = key.tag;
            // Unlike feature boxes, page keys and fuzzy pairs trigger no refresh after a click.
            connect(box, &QCheckBox::clicked, this, [this, tag](bool on) { presenter_.switchPage(tag, on); });
            boxes_.push_back({box, [this, tag] { return presenter_.pageKeyChecked(tag); }});
            pageRow->addWidget(box);
        }
        outer->addWidget(pages);

        auto* fuzzy = new QGroupBox("模糊音", this);
        auto* fuzzyGrid = new QGridLayout(fuzzy);
        fuzzyGrid->setVerticalSpacing(2);
        int slot = 0;
        for (const auto& pair : TabThreeController::fuzzyPairs()) {
            auto* box = new QCheckBox(qs(pair.title), fuzzy);
            box->setObjectName(qs(pair.outlet));
            // The box's text is the key sent to the controller. It round-trips through UTF-8 to
            // the same string as pair.title, which the getter below uses.
            connect(box, &QCheckBox::clicked, this, [this, box](bool on) {
                presenter_.switchFuzzy(box->text().toStdString(), on);
            });
            const std::string title(pair.title);
            boxes_.push_back({box, [this, title] { return presenter_.fuzzyChecked(title); }});
            // Five boxes per row: slot 7 goes to row 1, column 2.
            fuzzyGrid->addWidget(box, slot / 5, slot % 5);
            ++slot;
        }
        outer->addWidget(fuzzy);

        auto* editors = new QHBoxLayout;
        for (const auto& editor : TabThreeController::editorButtons())
            if (!editor.followsBox) editors->addWidget(editorButton(editor));
        // The extra buffer characters page ("系统" → "额外编码").
        auto* extra = button("extraCodeButton", (std::string(ExtraCodesController::kTitle) + "…").c_str(), [this] {
            if (context_.controller) context_.controller->openSubPage(ExtraCodesController::kRoute);
        });
        // Enabled only if a factory is registered for the route. This is checked once here; the
        // editor buttons are rechecked on every refresh().
        extra->setEnabled(static_cast<bool>(subPageFactory(ExtraCodesController::kRoute)));
        editors->addWidget(extra);
        auto* reset = new QPushButton("重置…", this);
        reset->setObjectName("resetButton");
        connect(reset, &QPushButton::clicked, this, [this] { openResetPanel(context_); });
        editors->addWidget(reset);
        editors->addStretch();
        outer->addLayout(editors);

        auto* dict = new QHBoxLayout;
        dict->addWidget(button("gotoExportUserdict", "导出用户词库", [this] { exportUserDictionary(); }));
        dict->addWidget(button("gotoImportUserdict", "导入用户词库", [this] { importUserDictionary(); }));
        dict->addWidget(button("gotoCleanUserdict", "清空用户词库", [this] {
            askAlert(context_.window, TabThreeController::kCleanUserDictAlert, "cleanUserDictAlert",
                     [this](bool yes) {
                         // The answer is passed on even when it is no. A non-empty return is an
                         // error to show.
                         if (const auto why = presenter_.cleanUserDictionary(yes); !why.empty())
                             showError(context_.window, why);
                     });
        }));
        dict->addStretch();
        dict->addWidget(button("uninstall", "卸载…", [this] { uninstall(); }));
        outer->addLayout(dict);
        outer->addStretch();
    }

    TabThreeController& presenter() { return presenter_; }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        refresh();
    }

private:
    struct Bound {
        QCheckBox* box;
        std::function<bool()> state;
    };

    QPushButton* button(const char* name, const char* title, std::function<void()> action) {
        auto* b = new QPushButton(title, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, std::move(action));
        return b;
    }

    QPushButton* help(const char* name, const std::string& text) {
        auto* b = new QPushButton("?", this);
        b->setObjectName(name);
        b->setFixedSize(20, 20);
        connect(b, &QPushButton::clicked, this, [b, text] { showPopOver(QString::fromStdString(text), b); });
        return b;
    }

    QPushButton* editorButton(const TabThreeController::EditorButton& editor) {
        const std::string route(editor.route);
        // The temporary strings last to the end of the full expression, and button() copies them
        // into Qt strings before then.
        auto* b = button(std::string(editor.outlet).c_str(), std::string(editor.title).c_str(), [this, route] {
            if (context_.controller) context_.controller->openSubPage(route);
        });
        // One button per route; a later editor with the same route replaces the earlier entry.
        editors_[route] = b;
        return b;
    }

    void refresh() {
        for (const auto& bound : boxes_) bound.box->setChecked(bound.state());
        // A button needs both the controller's permission and a registered page factory.
        for (const auto& [route, b] : editors_)
            b->setEnabled(presenter_.editorEnabled(route) && static_cast<bool>(subPageFactory(route)));
    }

    void exportUserDictionary() {
        auto* dialog = new QFileDialog(context_.window, "导出用户词库", QString(), "SQLite 数据库 (*.db)");
        dialog->setObjectName("exportPanel");
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setDefaultSuffix("db");
        dialog->selectFile("user.db");
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
            // target stays empty if the dialog was cancelled or no file was chosen. The controller
            // is still called and reports cancelled, which suppresses the error.
            std::optional<std::filesystem::path> target;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                target = dialog->selectedFiles().first().toStdString();
            const auto r = presenter_.exportUserDictionary(target);
            if (!r.ok && !r.cancelled) showError(context_.window, r.error);
            // The confirmation is shown only for a successful export with a known path.
            if (r.ok && target)
                showDone(context_.window, "exportUserdictDone", "用户词库已导出",
                         "已保存到：\n" + QString::fromStdString(target->string()));
        });
        dialog->open();
    }

    void importUserDictionary() {
        auto* dialog = new QFileDialog(context_.window, "导入用户词库", QString(), "SQLite 数据库 (*.db)");
        dialog->setObjectName("importPanel");
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
            std::optional<std::filesystem::path> chosen;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                chosen = dialog->selectedFiles().first().toStdString();
            // Either the import ends here, with no question, or the controller asks something
            // whose answer goes to answerImportUserDictionary.
            const auto step = presenter_.chooseImportUserDictionary(chosen);
            if (!step.question) {
                if (!step.result.ok && !step.result.cancelled) showError(context_.window, step.result.error);
                return;
            }
            askAlert(context_.window, *step.question, "importUserDictAlert", [this, chosen](bool yes) {
                const auto r = presenter_.answerImportUserDictionary(yes);
                if (!r.ok && !r.cancelled) showError(context_.window, r.error);
                if (!r.ok || !chosen) return;
                QString text = "现在使用的是从以下文件导入的用户词库：\n" + QString::fromStdString(chosen->string());
                // kept is non-empty when the previous dictionary was saved aside.
                if (!r.kept.empty())
                    text += "\n\n原来的用户词库已另存为：\n" + QString::fromStdString(r.kept.string());
                showDone(context_.window, "importUserdictDone", "用户词库已导入", text);
            });
        });
        dialog->open();
    }

    // The confirmation says where the backups will stay, the result where they are.
    void uninstall() {
        // Each step starts only in the callback of the one before: prepare, confirm, uninstall
        // with the answer, then show the result.
        presenter_.prepareUninstall(runProcess, [this] {
            askAlert(context_.window, presenter_.uninstallAlert(), "uninstallAlert", [this](bool yes) {
                presenter_.uninstall(yes, runProcess, [this] {
                    askAlert(context_.window, presenter_.uninstallResultAlert(), "uninstallResultAlert", [](bool) {});
                });
            });
        });
    }

    // Runs a program without waiting for it; `done` gets its status and what it wrote.
    static void runProcess(const std::string& program, const std::vector<std::string>& arguments,
                           std::function<void(int, const std::string&)> done) {
        // The process has no parent and is deleted through deleteLater once it has reported.
        auto* process = new QProcess;
        QStringList args;
        for (const auto& a : arguments) args << QString::fromStdString(a);
        // The shared flag makes sure done runs at most once, whichever signal reports first.
        auto reported = std::make_shared<bool>(false);
        auto report = [process, done, reported](int status, const std::string& output) {
            if (*reported) return;
            *reported = true;
            done(status, output);
            process->deleteLater();
        };
        // A crash reports -1 whatever exit code Qt gives.
        QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus how) {
            report(how == QProcess::NormalExit ? code : -1, process->readAll().toStdString());
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
            // Only a start failure is reported here, because the process then never emits
            // finished. Other errors are left to the finished handler.
            if (error == QProcess::FailedToStart) report(-1, process->errorString().toStdString() + "\n");
        });
        // Merged channels let readAll return both standard output and standard error.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QString::fromStdString(program), args);
    }

    TabThreeController presenter_;
    PageContext context_;
    std::vector<Bound> boxes_;
    std::map<std::string, QPushButton*> editors_;
};

} // namespace

QWidget* makeSystemTab(const PageContext& context) { return new SystemTab(context); }

} // namespace kelvane::ui
