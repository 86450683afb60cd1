#include "Settings/ui/QtTranslations.h"

#include "Platform/Foundation/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kelvane::ui {

namespace {

// Texts Qt's own Chinese translations lack: the file dialog's type column
// (the file icon provider's words).
class FileTypeTranslator : public QTranslator {
public:
    FileTypeTranslator(QObject* parent, bool traditional) : QTranslator(parent), traditional_(traditional) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileSystemModel") != 0)
            return {};
        struct Word {
            const char* source;
            const char* simplified;
            const char* traditional;
        };
        static const Word words[] = {
            {"Folder", "文件夹", "資料夾"}, {"Drive", "驱动器", "磁碟機"}, {"File", "文件", "檔案"},
            {"%1 File", "%1 文件", "%1 檔案"}, {"Alias", "替身", "替身"},  {"Shortcut", "快捷方式", "捷徑"},
        };
        for (const auto& w : words)
            if (qstrcmp(source, w.source) == 0) return QString::fromUtf8(traditional_ ? w.traditional : w.simplified);
        return {};
    }

private:
    bool traditional_;
};

} // namespace

bool installQtTranslations(QCoreApplication& app) {
    // The windows are Chinese whatever the locale: so are Qt's own texts in them, in the
    // traditional script where the locale asks for it.
    const QLocale locale;
    const bool traditional =
        locale.language() == QLocale::Chinese &&
        (locale.script() == QLocale::TraditionalChineseScript || locale.territory() == QLocale::Taiwan ||
         locale.territory() == QLocale::HongKong || locale.territory() == QLocale::Macau);
    QCoreApplication::installTranslator(new FileTypeTranslator(&app, traditional));
    const QString name = traditional ? "qtbase_zh_TW" : "qtbase_zh_CN";
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(name, folder) && QCoreApplication::installTranslator(translator)) return true;
    delete translator;
    plat::log("Kelvane: no Qt translations " + name.toStdString() + " in " + folder.toStdString());
    return false;
}

} // namespace kelvane::ui
