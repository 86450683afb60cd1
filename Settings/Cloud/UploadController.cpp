/*
 * Drives the share sheet for one table kind: it creates a new record in the container's public
 * database from a chosen file, or edits or deletes a record fetched by loadRecord. Form state
 * lives in public fields, and each change is announced through `changed`; each job shows a sheet
 * from presentSheet, kept in pbar. doUpload checks the form and then takes uploadNewRecord or
 * saveEditedRecord. Both go through attachFile, which may make a snapshot copy, and then send
 * saves the record and closeAfterUpload runs `callback`. Store completions hold only a weak
 * reference and return to the main thread through onMain, so a controller already gone is skipped.
 */
#include "Settings/Cloud/UploadController.h"

#include "Platform/Cloud/FolderStore.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Text/TextFileReader.h"
#include "Settings/Cloud/CloudStore.h"
#include "Settings/DatabaseCopy.h"
#include "Settings/DatabaseFile.h"
#include "Settings/MainThread.h"

#include <unistd.h>

namespace kelvane {

namespace cloud = plat::cloud;

// A function-local static, built on the first call and shared by every later hasRefusedWord check.
const std::vector<std::string>& refusedShareWords() {
    static const std::vector<std::string> words{"备份"};
    return words;
}

// An unreadable or non-text file counts as 0 lines instead of failing; the upload's own file check
// decides whether the file is usable.
std::int64_t countTextFileLines(const std::filesystem::path& path) {
    const auto text = plat::readTextFile(path);
    return text ? static_cast<std::int64_t>(plat::splitLines(*text).size()) : 0;
}

// Only the container's public database is kept; the container itself is not stored.
UploadController::UploadController(std::shared_ptr<cloud::Container> container, std::filesystem::path userFolder)
    : publicDatabase_(container->publicCloudDatabase()), userFolder_(std::move(userFolder)) {}

// The constructor is private so that every controller is owned by a shared_ptr. Otherwise
// weak_from_this in the async methods would be empty, and every completion would return early.
std::shared_ptr<UploadController> UploadController::create(std::shared_ptr<cloud::Container> container,
                                                           std::filesystem::path userFolder) {
    return std::shared_ptr<UploadController>(new UploadController(std::move(container), std::move(userFolder)));
}

void UploadController::viewDidLoad() {
    // In edit mode with no record yet, the fields are locked and loading is shown until
    // loadRecord's completion calls fillForm.
    hit = std::string(kindOf(codeTableType).heading);
    if (isEditMode && !record) {
        nameEnabled = false;
        desEditable = false;
        nicknameEnabled = false;
        loading = true;
        uploadButtonTitle = "保存";
    }
    changed.notify();
}

// The fetch runs at very high priority with the list timeout. Its completion copies the record and
// error out of the result before hopping to the main thread, so the main-thread closure owns
// everything it uses.
void UploadController::loadRecord(const cloud::RecordID& id) {
    isEditMode = true;
    uploadButtonTitle = "保存";
    std::weak_ptr<UploadController> weak = weak_from_this();
    publicDatabase_->fetchRecords({id}, std::nullopt, {cloud::QueuePriority::VeryHigh, kListTimeout}, {},
                                  [weak, id](cloud::FetchResult result) {
                                      std::optional<cloud::Record> found;
                                      // Only the requested id counts as found; a result holding
                                      // other records is treated as missing.
                                      if (auto it = result.records.find(id); it != result.records.end())
                                          found = it->second;
                                      auto error = result.error;
                                      onMain([weak, found, error] {
                                          auto self = weak.lock();
                                          if (!self) return;
                                          if (found) {
                                              self->record = found;
                                              self->fillForm(*found);
                                              return;
                                          }
                                          // With no record, loading ends and a failure sheet shows
                                          // the store's error, or the not-found text when the
                                          // store gave none.
                                          self->loading = false;
                                          self->pbar = self->presentSheet();
                                          self->pbar->fail("读取失败：" +
                                                           (error ? cloud::describe(*error) : std::string("条目不存在")));
                                          self->changed.notify();
                                      });
                                  });
}

void UploadController::fillForm(const cloud::Record& r) {
    name = r.stringForKey(qvfield::kName).value_or("");
    nickname = r.stringForKey(qvfield::kUploadUserName).value_or("");
    des = r.stringForKey(qvfield::kDescription).value_or("");
    // kKeepFile makes saveEditedRecord keep the record's current file unless another is picked;
    // clearing chosenFile drops any earlier pick.
    pathIndicator = kKeepFile;
    chosenFile.clear();
    nameEnabled = true;
    desEditable = true;
    nicknameEnabled = true;
    deleteButtonHidden = false;
    loading = false;
    changed.notify();
}

std::filesystem::path UploadController::kindFolder() const {
    return userFolder_ / std::string(kindOf(codeTableType).folder);
}

void UploadController::selectFile(const std::filesystem::path& chosen) {
    chosenFile = chosen;
    // The indicator shows only the name; upload reads the full path kept in chosenFile.
    pathIndicator = chosen.filename().string();
    changed.notify();
}

void UploadController::doUpload() {
    // kNoFile means nothing was picked, while kKeepFile passes. Whether a record exists, not
    // isEditMode, chooses between new share and save.
    if (pathIndicator == kNoFile || nickname.empty() || des.empty() || name.empty()) {
        alert = AlertModel{"不能留空", "所有内容都要填满哦", {"好"}};
        changed.notify();
        return;
    }
    if (!record) uploadNewRecord();
    else saveEditedRecord();
}

bool UploadController::hasRefusedWord(const cloud::Record& r) const {
    // Substring search over the values as stored in the record, so it sees exactly what would be
    // uploaded; any match refuses.
    const std::string texts[] = {r.stringForKey(qvfield::kDescription).value_or(""),
                                 r.stringForKey(qvfield::kName).value_or(""),
                                 r.stringForKey(qvfield::kUploadUserName).value_or("")};
    for (const auto& word : refusedShareWords())
        for (const auto& t : texts)
            if (t.find(word) != std::string::npos) return true;
    return false;
}

void UploadController::uploadNewRecord() {
    const CodeTableKind& kind = kindOf(codeTableType);
    // The record type is the kind's raw value, and each new share gets a random id.
    cloud::Record r(std::string(rawValue(codeTableType)), cloud::RecordID::random());
    const std::filesystem::path file = chosenFile;
    // The row count is taken before the file check; a missing file yields 0 here, but the check
    // below stops the upload anyway.
    if (kind.countsRowsOnUpload) r.setValue(qvfield::kRowCount, countTextFileLines(file));
    if (file.empty() || !plat::FileManager::isRegularFile(file)) {
        showUploadFailure("上传失败：找不到文件 " + file.string());
        return;
    }
    std::shared_ptr<DatabaseSnapshot> copy;
    // On false, attachFile has already shown the failure; copy stays empty when the file is
    // attached directly.
    if (!attachFile(r, file, copy)) return;
    r.setValue(qvfield::kDescription, des);
    // The download and vote counters start at zero for a new share.
    r.setValue(qvfield::kDownloadTimes, std::int64_t{0});
    r.setValue(qvfield::kName, name);
    r.setValue(qvfield::kUploadUserName, nickname);
    r.setValue(qvfield::kVoteDownTimes, std::int64_t{0});
    r.setValue(qvfield::kVoteUpTimes, std::int64_t{0});
    if (hasRefusedWord(r)) {
        showUploadFailure();
        return;
    }
    send(std::move(r), false, std::move(copy));
}

void UploadController::saveEditedRecord() {
    // Starting from the fetched record keeps fields the form does not show, such as the counters;
    // only the three texts are replaced.
    if (!record) return;
    cloud::Record r = *record;
    r.setValue(qvfield::kDescription, des);
    r.setValue(qvfield::kName, name);
    r.setValue(qvfield::kUploadUserName, nickname);
    std::shared_ptr<DatabaseSnapshot> copy;
    // Under kKeepFile the fetched data asset goes back unchanged; a newly picked file replaces it
    // and recounts rows when the kind asks.
    if (pathIndicator != kKeepFile) {
        const std::filesystem::path file = chosenFile;
        if (kindOf(codeTableType).recountsRowsOnEdit) r.setValue(qvfield::kRowCount, countTextFileLines(file));
        if (file.empty() || !plat::FileManager::isRegularFile(file)) {
            showUploadFailure("上传失败：找不到文件 " + file.string());
            return;
        }
        if (!attachFile(r, file, copy)) return;
    }
    send(std::move(r), true, std::move(copy));
}

bool UploadController::attachFile(cloud::Record& r, const std::filesystem::path& file,
                                  std::shared_ptr<DatabaseSnapshot>& copy) {
    // A database of the per-user folder (folders compared resolved) is one of the programs'
    // own: read as they open it, never through a link or another name of its file.
    std::error_code ec;
    // Both folders are resolved, so a file reached through a linked folder still counts as own.
    // Any canonical error leaves ec set, which makes own false.
    const auto folder = std::filesystem::canonical(file.parent_path(), ec);
    const bool own = !ec && folder == std::filesystem::canonical(plat::Paths::perUserFolder(), ec) && !ec;
    // Own SQLite files must first pass ownSourceRefusal; a non-empty refusal is shown and the
    // upload stops.
    if (own && DatabaseFile::hasSQLiteHeader(file)) {
        if (const std::string refusal = ownSourceRefusal(file); !refusal.empty()) {
            showUploadFailure("上传失败：" + refusal);
            return false;
        }
    }
    // The record carries the copy made, which lives until the save ends.
    const auto attachCopy = [&](const std::string& why, const std::string& failure) {
        // An empty copy means the snapshot failed: the reason goes to the log and the file path to
        // the user.
        if (!copy) {
            plat::log("Kelvane: cannot copy " + file.string() + " to share it: " + why);
            showUploadFailure("上传失败：" + failure + file.string());
            return false;
        }
        r.setValue(qvfield::kData, cloud::Asset(copy->path()));
        return true;
    };
    // Every SQLite file, own or chosen elsewhere, goes as a snapshot made under kSharedCopyName in
    // the per-user folder; CopySource tells the two apart.
    if (DatabaseFile::hasSQLiteHeader(file)) {
        std::string why;
        copy = databaseSnapshot(file, plat::Paths::perUserFolder() / kSharedCopyName, &why,
                                own ? CopySource::Own : CopySource::Chosen);
        return attachCopy(why, "无法读取数据库 ");
    }
    // A table of the user folder is one of the programs' own files too: it goes as a copy
    // of what was opened by their rule, never through a link or another name of its file.
    const auto user = std::filesystem::canonical(userFolder_, ec);
    // Example: with user /u, the folder /u/T gives "T" and the folder /u gives ".", so both count
    // as inside, while /x gives "../x", which is outside. An empty folder means canonical failed
    // above.
    const bool inUserFolder = !ec && !folder.empty() && !folder.lexically_relative(user).empty() &&
                              *folder.lexically_relative(user).begin() != "..";
    if (inUserFolder) {
        plat::UnfitOwnFile unfit;
        // The file is opened by its path relative to the resolved user folder. A negative fd means
        // it was refused or unreadable, and unfit, when set, supplies the reasons for the log and
        // for the user.
        const int fd = plat::openOwnFileBeneath(user, (folder / file.filename()).lexically_relative(user), &unfit);
        if (fd < 0) {
            plat::log("Kelvane: not uploading " + file.string() + (unfit ? std::string(": it ") + unfit.reason : ""));
            showUploadFailure("上传失败：" + file.filename().string() + (unfit ? std::string(" ") + unfit.reasonForUser : " 无法读取") +
                              "，未被读取。");
            return false;
        }
        std::string why;
        // The copy is read from the open descriptor, up to kMaxAssetBytes. The descriptor is
        // closed right after, whether the copy was made or not.
        copy = fileSnapshot(fd, plat::Paths::perUserFolder() / kSharedCopyName, cloud::kMaxAssetBytes, &why);
        ::close(fd);
        return attachCopy(why, "无法读取 ");
    }
    // A file outside both folders is attached by its own path, with no copy.
    r.setValue(qvfield::kData, cloud::Asset(file));
    return true;
}

// The completion captures copy only to keep the snapshot file alive until the save ends. Failures
// are shown by saveShowingProgress with the given prefix.
void UploadController::send(cloud::Record r, bool edit, std::shared_ptr<DatabaseSnapshot> copy) {
    pbar = presentSheet();
    pbar->setStringValue("正在上传...");
    std::weak_ptr<UploadController> weak = weak_from_this();
    saveShowingProgress(publicDatabase_, std::move(r), pbar, "上传失败：", [weak, edit, copy](cloud::Record saved) {
        auto self = weak.lock();
        if (!self) return;
        if (edit) {
            // For an edit, the store's returned record replaces the form's record and the local
            // model before afterChange runs.
            self->record = saved;
            if (self->localRecord) self->localRecord->update(saved);
            if (self->afterChange) self->afterChange();
        }
        self->closeAfterUpload();
    });
}

// Each failure presents a fresh sheet and replaces pbar.
void UploadController::showUploadFailure(const std::string& text) {
    pbar = presentSheet();
    pbar->fail(text);
}

void UploadController::closeAfterUpload() {
    // Dismisses the sheet of the last job, which send presented.
    pbar->dismiss();
    closed = true;
    changed.notify();
    // The list shows what was shared or changed.
    if (callback) callback();
}

AlertModel UploadController::deleteQuestion() {
    return {"从栾舟云中删除此条目", "如果你这么做，那么其他用户就不能够再下载你分享的这条配置了。", {"删除", "取消"}};
}

void UploadController::deleteConfirmed() {
    if (!record) return;
    pbar = presentSheet();
    pbar->setStringValue("正在删除...");
    std::weak_ptr<UploadController> weak = weak_from_this();
    // The sheet is captured on its own so that a failure is still shown after the controller is
    // gone.
    auto sheet = pbar;
    publicDatabase_->modifyRecords({}, {record->recordID()}, {cloud::QueuePriority::High, kListTimeout}, {},
                                   [weak, sheet](cloud::ModifyResult result) {
                                       onMain([weak, sheet, result = std::move(result)] {
                                           // No deleted id counts as failure even without an
                                           // error; the text is then just the prefix.
                                           if (result.error || result.deletedRecordIDs.empty()) {
                                               sheet->fail("删除失败：" + (result.error ? cloud::describe(*result.error)
                                                                                        : std::string()));
                                               return;
                                           }
                                           auto self = weak.lock();
                                           if (!self) return;
                                           // The local model is marked deleted before afterChange,
                                           // so the list's refresh sees it.
                                           if (self->localRecord) self->localRecord->isDeleted = true;
                                           if (self->afterChange) self->afterChange();
                                           sheet->dismiss();
                                           self->closed = true;
                                           self->changed.notify();
                                           if (self->callback) self->callback();
                                       });
                                   });
}

void UploadController::dismissController() {
    // Closes with no job, running `callback` as the other exits do.
    closed = true;
    changed.notify();
    if (callback) callback();
}

} // namespace kelvane
