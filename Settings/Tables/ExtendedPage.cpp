#include "Settings/Tables/ExtendedPage.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/ConfigManager.h"
#include "Settings/Functions/ExtendedController/ExtendedDatabasetManager.h"
#include "Settings/ImportReporter.h"
#include "Settings/MainThread.h"
#include "Settings/Pages/PbarController.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// The library name of a text file name: the name without its ".txt", in any case
// ("a.TXT" is the library "a"); none for other files and for ".txt" alone.
std::optional<std::string> libraryName(const std::string& fileName) {
    if (fileName.size() <= 4) return std::nullopt;
    std::string tail = fileName.substr(fileName.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".txt") return std::nullopt;
    return fileName.substr(0, fileName.size() - 4);
}

// Deletes a library's text file; names that could leave the folder are refused.
// Deletes a library's text file in `folder`; names that could leave the folder are refused,
// and every folder on the way below the user folder is reached without a link: nothing in a
// folder a link leads to is removed.
void deleteLibraryFile(const ExtendedDatabasetManager& database, const fs::path& folder, const std::string& name) {
    const auto path = database.libraryPath(name);
    if (!path) return;
    const fs::path relative = path->lexically_relative(folder.parent_path());
    const int dir = plat::openFolderBeneath(folder.parent_path(), relative.parent_path());
    if (dir < 0) {
        plat::log("ExtendedPage: not removing \"" + path->string() + "\": its folder is reached through a link");
        return;
    }
    ::unlinkat(dir, path->filename().c_str(), 0);
    ::close(dir);
}

} // namespace

ExtendedPage::ExtendedPage(ConfigManager& config, SheetFactory presentSheet)
    : ExtendedPage(config, plat::Paths::perUserFile("extended.db"), plat::Paths::userFile("Extended"),
                   std::move(presentSheet)) {}

ExtendedPage::ExtendedPage(ConfigManager& config, fs::path databasePath, fs::path libraryFolder,
                           SheetFactory presentSheet)
    : config_(config),
      libraryFolder_(std::move(libraryFolder)),
      database_(std::make_shared<ExtendedDatabasetManager>(std::move(databasePath), libraryFolder_)),
      presentSheet_(std::move(presentSheet)) {}

ExtendedPage::~ExtendedPage() = default;

std::string ExtendedPage::name(int row) const {
    if (imported(row)) return cells_[size_t(row)].name;
    const int file = row - int(cells_.size());
    if (file >= 0 && file < int(dicts_.size())) return dicts_[size_t(file)];
    return {};
}

std::string ExtendedPage::rowCountText(int row) const {
    if (imported(row)) return std::to_string(cells_[size_t(row)].rowCount) + " 条";
    return row >= 0 && row < rowCount() ? "-- 条" : "";
}

// The files are listed whether "ExtendedDict" is on or off: the page is where they are
// made ready before the option is turned on.
void ExtendedPage::reloadList() {
    std::error_code ec;
    fs::recursive_directory_iterator it(libraryFolder_, ec);
    if (ec) return;

    cells_ = database_->loadCells();
    // Files are renamed only in a folder of the user folder's own, never through a link.
    const int own = plat::openFolderBeneath(libraryFolder_.parent_path(), libraryFolder_.filename());
    if (own >= 0) ::close(own);
    std::set<std::string> importedNames;
    for (const auto& cell : cells_) importedNames.insert(cell.name);

    std::vector<std::string> found;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string relative = it->path().lexically_relative(libraryFolder_).generic_string();
        auto name = libraryName(relative);
        if (!name) continue;
        if (relative.compare(relative.size() - 4, 4, ".txt") != 0) {
            // Only the extension changes, and an existing "name.txt" is never replaced: the
            // listed name then stands for the file that has it. Files of every depth are
            // renamed, since the import opens "<name>.txt".
            fs::path target = it->path();
            target.replace_extension(".txt");
            std::error_code renameError;
            if (own >= 0 && !fs::exists(target, renameError)) fs::rename(it->path(), target, renameError);
        }
        if (importedNames.count(*name) || !database_->libraryPath(*name)) continue;
        found.push_back(std::move(*name));
    }
    // The folder's own order differs between file systems; the list is sorted instead.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    dicts_ = std::move(found);
    if (onChange) onChange();
}

void ExtendedPage::addFiles(const std::vector<fs::path>& files, std::function<void(bool)> done) {
    std::vector<std::string> replaced;
    for (const auto& file : files) {
        // A text file goes in as "<name>.txt", the file its library is imported from,
        // whatever the case of its extension.
        const auto library = libraryName(file.filename().string());
        const fs::path targetName = library ? fs::path(*library + ".txt") : file.filename();
        const fs::path target = libraryFolder_ / targetName;
        std::error_code sameError;
        // A file chosen from the folder itself is already there.
        if (fs::equivalent(file, target, sameError)) continue;
        std::error_code sizeError;
        const auto size = fs::file_size(file, sizeError);
        if (sizeError || size > kMaxImportFileBytes) {
            plat::log("ExtendedPage: not copying \"" + file.string() + "\"");
            continue;
        }
        // The earlier file of that name is replaced in one step, never removed first.
        const auto bytes = plat::readWholeFile(file);
        std::string error;
        // Beneath the user folder: a linked Extended/ is never written through.
        if (!bytes || !plat::writeFileBeneath(libraryFolder_.parent_path(), libraryFolder_.filename() / targetName,
                                              *bytes, &error)) {
            plat::log("ExtendedPage: cannot copy \"" + file.string() + "\" " + error);
            continue;
        }
        if (library &&
            std::any_of(cells_.begin(), cells_.end(), [&](const CellDict& cell) { return cell.name == *library; }))
            replaced.push_back(*library);
    }
    reloadList();
    importAgain(std::move(replaced), std::move(done));
}

void ExtendedPage::importAgain(std::vector<std::string> names, std::function<void(bool)> done) {
    if (names.empty()) {
        if (done) done(true);
        return;
    }
    const std::string library = names.front();
    names.erase(names.begin());
    importLibrary(library, [this, alive = std::weak_ptr<int>(alive_), names = std::move(names),
                            done = std::move(done)](bool ok) mutable {
        if (!alive.lock()) return;
        if (!names.empty()) importAgain(std::move(names), std::move(done));
        else if (done) done(ok);
    });
}

void ExtendedPage::deleteFile(const std::string& name) { deleteLibraryFile(*database_, libraryFolder_, name); }

void ExtendedPage::removeRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    if (imported(row)) {
        removeLibrary(row, true, nullptr);
        return;
    }
    deleteFile(name(row));
    reloadList();
}

void ExtendedPage::removeLibrary(int row, bool withFile, std::function<void(bool)> done) {
    auto sheet = presentSheet_ ? presentSheet_() : nullptr;
    if (!sheet) return;
    sheet->setStringValue(kWorking);
    const CellDict cell = cells_[size_t(row)];
    plat::WorkerPool::shared().submit([this, alive = std::weak_ptr<int>(alive_), database = database_, cell, sheet,
                                       withFile, folder = libraryFolder_, done = std::move(done)] {
        database->deleteCell(cell.id);
        onMain([this, alive, database, cell, sheet, withFile, folder, done] {
            if (withFile) deleteLibraryFile(*database, folder, cell.name);
            if (alive.lock()) reloadList();
            sheet->dismiss();
            if (done) done(true);
        });
    });
}

void ExtendedPage::toggleRow(int row, std::function<void(bool)> done) {
    if (row < 0 || row >= rowCount()) return;
    if (imported(row)) {
        removeLibrary(row, false, std::move(done));
        return;
    }
    importLibrary(name(row), std::move(done));
}

void ExtendedPage::importLibrary(const std::string& library, std::function<void(bool)> done) {
    auto sheet = presentSheet_ ? presentSheet_() : nullptr;
    if (!sheet) return;
    auto finish = [this, alive = std::weak_ptr<int>(alive_), sheet, done = std::move(done)](bool ok) {
        // A failure leaves the import's last message up until the user closes the sheet.
        if (ok && alive.lock()) reloadList();
        sheet->finish(ok);
        if (done) done(ok);
    };
    plat::WorkerPool::shared().submit([database = database_, library, sheet, finish = std::move(finish)]() mutable {
        database->importWordLibrary(library, sheet, std::move(finish));
    });
}

std::string ExtendedPage::helpText() {
    return "在此页面选中点击名称左侧勾选以导入或取消扩展词库表。\n"
           "点击加号（+）导入一个 txt 文本词库表到扩展词库目录中；\n"
           "点击减号（-）取消导入并删除对应词库表文件。";
}

} // namespace kelvane
