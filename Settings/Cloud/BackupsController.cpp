/*
 * Runs the Backups page over the private cloud database, and keeps `records`, `selectedRow`,
 * `statusText` and the `changed` signal as the state the view reads. `queryBackups` pages through
 * "Backups" records and applies only the newest query's result. `makeBackupRecord` gathers the
 * settings and table files, as copies, into one new record, which `backup` uploads before listing
 * again. `restoreConfirmed` fetches the chosen record, hands it to `BackupRestore` on a worker
 * thread and reports back on the main queue. `deleteConfirmed` removes a record and lists again.
 * Every store callback holds only a weak pointer and returns to the main queue before touching the
 * controller.
 */
#include "Settings/Cloud/BackupsController.h"

#include "Platform/Cloud/FolderStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Text/DateFormatter.h"
#include "Settings/Cloud/BackupRestore.h"
#include "Settings/Cloud/CloudStore.h"
#include "Settings/ConfigManager.h"
#include "Settings/DatabaseCopy.h"
#include "Settings/DatabaseFile.h"
#include "Settings/MainThread.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvane {

namespace cloud = plat::cloud;

// Index is n - 3, so 3 gives names[0] "三" and 10 gives names[7] "十"; 2, 11 or a negative value all
// fall to "四".
std::string chineseNumeral(int n) {
    static const char* const names[] = {"三", "四", "五", "六", "七", "八", "九", "十"};
    return n >= 3 && n <= 10 ? names[n - 3] : "四";
}

// A function-local static, built on first call, so the returned reference stays valid for the life
// of the program.
const std::string& punctuationMappingFileName() {
    static const std::string name = "PunctuationMapping.plist";
    return name;
}

BackupsController::BackupsController(std::shared_ptr<cloud::Container> container, TableLocations where,
                                     ConfigManager& config)
    : container_(std::move(container)), where_(std::move(where)), config_(config) {
    // Taken once; every listing, save, fetch and delete below goes through this database.
    privateDatabase_ = container_->privateCloudDatabase();
}

std::shared_ptr<BackupsController> BackupsController::create(std::shared_ptr<cloud::Container> container,
                                                             TableLocations where, ConfigManager& config) {
    // The constructor is private, so make_shared cannot reach it; the object must be owned by a
    // shared_ptr because every callback uses weak_from_this.
    return std::shared_ptr<BackupsController>(new BackupsController(std::move(container), std::move(where), config));
}

void BackupsController::viewDidLoad() {
    storeText = container_->storeDescription() + "　账号：" + container_->accountName();
    statusText = container_->storeNotice();
    // Only unhides the block, and only when the account is not available; nothing here hides it
    // again.
    if (container_->accountStatus() != cloud::AccountStatus::Available) blockHidden = false;
    changed.notify();
}

void BackupsController::viewDidAppear() {
    if (container_->accountStatus() == cloud::AccountStatus::Available) queryBackups();
}

void BackupsController::queryBackups() {
    indicatorAnimating = true;
    changed.notify();
    // Each call bumps the generation, and a result whose generation is no longer current is
    // dropped, so of overlapping queries only the one started last updates the list.
    const int generation = ++generation_;
    std::weak_ptr<BackupsController> weak = weak_from_this();
    // `step` captures `run`, which holds `step`: the cycle keeps the paging state alive between
    // pages until the last page clears `step`.
    struct Run {
        std::shared_ptr<cloud::Database> db;
        std::vector<cloud::Record> found;
        std::function<void(cloud::QueryResult)> step;
    };
    auto run = std::make_shared<Run>();
    run->db = privateDatabase_;
    const cloud::DesiredKeys keys = std::vector<std::string>{backupfield::kDeviceType, backupfield::kComment};
    const cloud::OperationOptions options{cloud::QueuePriority::VeryHigh, kListTimeout};
    run->step = [weak, generation, run, keys, options](cloud::QueryResult result) {
        for (auto& r : result.records) run->found.push_back(std::move(r));
        // Asks for more while there is no error, the store gave a cursor and the cap is not
        // reached; with 900 found the next page asks for min(200, 100) = 100, landing on exactly
        // 1000.
        if (!result.error && result.cursor && run->found.size() < kListCap) {
            run->db->continueQuery(*result.cursor, keys, std::min(kBatch, kListCap - run->found.size()), options,
                                   run->step);
            return;
        }
        auto found = std::move(run->found);
        std::stable_sort(found.begin(), found.end(), [](const cloud::Record& a, const cloud::Record& b) {
            // Records without a date sort after dated ones; two undated records compare equal, and
            // stable_sort keeps them in the store's order.
            if (!a.creationDate || !b.creationDate) return a.creationDate.has_value() && !b.creationDate;
            return *a.creationDate > *b.creationDate;
        });
        // The error of the last page only; records gathered before it are still shown.
        auto error = result.error;
        run->step = nullptr;
        onMain([weak, generation, found = std::move(found), error] {
            auto self = weak.lock();
            if (!self || generation != self->generation_) return;
            self->records = found;
            // The selection stays as a row index; it is cleared only when it falls past the end of
            // the new list.
            if (self->selectedRow >= self->numberOfRows()) self->selectedRow = -1;
            self->indicatorAnimating = false;
            if (error) {
                self->statusText = "列表读取失败：" + cloud::describe(*error);
            } else {
                self->statusText = self->container_->storeNotice();
                // The last backup's left-out note is kept under the store's notice, on its own
                // line when the notice is not empty.
                if (!self->leftOut_.empty())
                    self->statusText += (self->statusText.empty() ? "" : "\n") + self->leftOut_;
            }
            self->changed.notify();
        });
    };
    run->db->performQuery({"Backups", {}}, keys, kBatch, options, run->step);
}

std::string BackupsController::cellText(int row, std::string_view title) const {
    if (row < 0 || row >= numberOfRows()) return {};
    const cloud::Record& r = records[static_cast<std::size_t>(row)];
    if (title == "日期") {
        if (!r.creationDate) return {};
        // Built once and shared by every call.
        static const plat::DateFormatter formatter;
        return formatter.format(*r.creationDate, "yyyy年MM月dd日 HH:mm");
    }
    if (title == "来源设备") return r.stringForKey(backupfield::kDeviceType).value_or("");
    if (title == "备注") return r.stringForKey(backupfield::kComment).value_or("");
    return {};
}

PromptModel BackupsController::backupPrompt() {
    return {"现有配置将备份到本地或共享存储 ",
            "此备份仅使用同一账号的设备可见，包括了码表、配置以及自定义编码等。\n在备份前，你可以给本次备份添加一个备注：",
            {"确定", "取消"}};
}

namespace {

// The bytes of the open file `fd` from its start, at most `cap`; nothing when it holds more
// or cannot be read.
std::optional<std::string> readOpenFile(int fd, std::uintmax_t cap) {
    // Reads from the descriptor's current offset, not from its start, in 64 KiB chunks, retrying
    // on EINTR; with a cap of 100, a 150-byte file gives nothing, while one of exactly 100 bytes
    // is returned.
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > cap) return std::nullopt;
    }
}

// An unnamed file holding `bytes`, read from its start; -1 when it cannot be made.
int memoryFile(const std::string& bytes) {
    // A Linux memory-backed file with close-on-exec; the name is only a label and no path is made.
    const int fd = ::memfd_create("config.plist", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Every option as the settings object holds it, over the other keys it read.
plat::PlistValue::Dictionary settingsInForce(const ConfigManager& config) {
    // Starts from every key the settings object read, then overwrites each registered option with
    // its member's current value, so keys unknown to `kConfigOptions` pass through unchanged.
    plat::PlistValue::Dictionary out = config.configData;
    for (const auto& option : kConfigOptions) {
        const std::string key(option.key);
        switch (option.type) {
        case ConfigOptionType::Bool: out[key] = plat::PlistValue(config.*option.boolField); break;
        case ConfigOptionType::Int: out[key] = plat::PlistValue(config.*option.intField); break;
        case ConfigOptionType::String: out[key] = plat::PlistValue(config.*option.stringField); break;
        }
    }
    return out;
}

// Closes the descriptor at scope exit unless it is -1; setting `fd` to -1 hands the descriptor to
// someone else, and assigning it swaps which descriptor is closed.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::variant<BackupRecord, std::string> BackupsController::makeBackupRecord(const std::string& comment) const {
    // A random record ID, so each backup is a new record and none overwrites another.
    BackupRecord made{cloud::Record("Backups", cloud::RecordID::random()), {}, {}};
    cloud::Record& r = made.record;
    // Every file goes in as a copy of what was opened by the own-file rule, so that nothing
    // put at its name later (a link to another account's file) is what the store reads.
    const fs::path copies = where_.perUserFolder / "config.plist";
    // Opens `relative` beneath `root` (what `shown` names for the user); a file that is not
    // the user's own is left out and told. -1 for nothing to attach.
    auto openOwn = [&](const fs::path& root, const fs::path& relative, const std::string& shown) {
        plat::UnfitOwnFile unfit;
        // A descriptor below 0 with `unfit` unset is simply nothing to attach, such as a missing
        // file, and is neither logged nor listed.
        const int fd = plat::openOwnFileBeneath(root, relative, &unfit);
        if (fd < 0 && unfit) {
            plat::log("Kelvane: not backing up " + (root / relative).string() + ": it " + unfit.reason);
            made.leftOut.push_back(shown + " " + unfit.reasonForUser);
        }
        return fd;
    };
    // A settings file of the per-user folder, where the settings readers read it.
    auto openSetting = [&](const std::string& name) {
        // Looks at the place where the settings readers would read the file; a refused place is
        // logged and listed as left out.
        const auto place = plat::settingsFilePlace(where_.perUserFolder / name);
        if (!place.refused.empty()) {
            plat::log("Kelvane: not backing up " + (where_.perUserFolder / name).string() + ": " + place.refused);
            made.leftOut.push_back(name + " " + place.userReason);
            return -1;
        }
        return openOwn(place.place.parent_path(), place.place.filename(), name);
    };
    // The first copy failure; after it, later files are only closed, and the whole backup ends
    // with this message.
    std::optional<std::string> failure;
    auto attachOpen = [&](const char* key, int fd, const fs::path& shown) {
        // Made before the early returns, so the descriptor is closed on every path, including
        // files skipped after a failure.
        FileCloser closer{fd};
        if (fd < 0 || failure) return;
        std::string why;
        auto copy = fileSnapshot(fd, copies, cloud::kMaxAssetBytes, &why);
        if (!copy) {
            plat::log("Kelvane: cannot copy " + shown.string() + " for a backup: " + why);
            failure = "无法复制 " + shown.filename().string() + "，未能备份。";
            return;
        }
        r.setValue(key, cloud::Asset(copy->path()));
        made.copies.push_back(std::move(copy));
    };
    auto attach = [&](const char* key, const fs::path& relative) {
        attachOpen(key, openOwn(where_.userFolder, relative, relative.string()), where_.userFolder / relative);
    };

    int configFd = openSetting("config.plist");
    FileCloser configCloser{configFd};
    // A missing, refused, oversized, unparsable or non-dictionary config.plist all lead to the
    // settings in force below.
    const auto bytes = configFd < 0 ? std::nullopt : readOpenFile(configFd, plat::kMaxDictionaryFileSize);
    auto config = bytes ? plat::parsePlist(*bytes) : std::nullopt;
    if (!config || !config->asDictionary()) {
        // No settings file of the user's (a profile at its defaults, a damaged file set
        // aside): the settings in force are what is backed up.
        plat::log("Kelvane: no usable config.plist; backing up the settings in force");
        config = plat::PlistValue(settingsInForce(config_));
        if (configFd >= 0) ::close(configFd);
        // The on-disk descriptor is closed first, and the closer is pointed at the memory file so
        // that file is closed instead.
        configFd = configCloser.fd = memoryFile(plat::plistToXml(*config));
        if (configFd < 0) return std::string("无法整理当前设置，未能备份。");
    } else if (auto inForce = config_.withUnwrittenChanges("config.plist", *config->asDictionary())) {
        // Changes still waiting to be written (the settings lock held elsewhere) are in force.
        config = plat::PlistValue(std::move(*inForce));
        ::close(configFd);
        configFd = configCloser.fd = memoryFile(plat::plistToXml(*config));
        if (configFd < 0) return std::string("无法整理当前设置，未能备份。");
    }
    const auto& settings = *config->asDictionary();
    // Only string values that pass `isSafeRelativeName` become path parts; any other value leaves
    // that file out of the backup without a message.
    auto setting = [&](const char* key) -> std::optional<std::string> {
        const auto it = settings.find(key);
        if (it == settings.end() || !it->second.isString()) return std::nullopt;
        if (!plat::Paths::isSafeRelativeName(it->second.asString())) return std::nullopt;
        return it->second.asString();
    };
    r.setValue(backupfield::kComment, comment);
    ::lseek(configFd, 0, SEEK_SET);
    // The rewind just before is needed because `readOpenFile` left the offset at the end;
    // `attachOpen` closes this descriptor itself, so the closer is disarmed to avoid a second
    // close.
    attachOpen(backupfield::kConfig, configFd, where_.perUserFolder / "config.plist");
    configCloser.fd = -1;
    // Table files are looked up beneath `userFolder`, not the per-user folder; the "no table"
    // names attach nothing.
    if (const auto assist = setting("AssistPlanName"); assist && *assist != kNoAssistTable)
        attach(backupfield::kAssistCodeTable, fs::path("AssistCodes") / (*assist + ".txt"));
    if (const auto boot = setting("BootButtonName"))
        attach(backupfield::kBootButton, fs::path("BootButtons") / *boot);
    if (const auto main = setting("CodeTableName"); main && *main != kNoMainCodeTable)
        attach(backupfield::kCodeTable, fs::path(*main + ".txt"));
    const fs::path custom = where_.perUserFolder / "custom.db";
    std::error_code ec;
    // `symlink_status` does not follow links, so a dangling link at the name also counts; a
    // refusal here stops the whole backup instead of leaving the file out.
    if (fs::exists(fs::symlink_status(custom, ec))) {
        // Read as the input method opens it: what stands in its place that is not its own
        // is set aside, not copied.
        if (const std::string refusal = ownSourceRefusal(custom); !refusal.empty())
            return refusal + "未能备份。";
    }
    // A missing custom.db is not an error; a copy that fails stops the backup.
    if (plat::FileManager::isRegularFile(custom)) {
        std::string why;
        auto copy = databaseSnapshot(custom, custom, &why, CopySource::Own);
        if (!copy) {
            plat::log("Kelvane: cannot copy " + custom.string() + " for a backup: " + why);
            return std::string("无法复制自定义编码数据库，未能备份。");
        }
        r.setValue(backupfield::kCustomCodeTable, cloud::Asset(copy->path()));
        made.copies.push_back(std::move(copy));
    }
    r.setValue(backupfield::kDeviceType, std::string(kDeviceType));
    const auto disable = settings.find("DisableDatabase");
    // The key map is attached only when DisableDatabase is not set to true.
    const bool disabled = disable != settings.end() && disable->second.asBool(false);
    if (const auto plan = setting("InputPlanName"); plan && !disabled)
        attach(backupfield::kSPPlan, fs::path("KeyMaps") / (*plan + ".plist"));
    // A list with changes still waiting to be written goes as it stands in force.
    auto openList = [&](const std::string& name) {
        // A grown left-out list means `openSetting` refused the file; the -1 goes back without
        // looking for unwritten changes, so a refused file is not replaced by settings from
        // memory.
        const std::size_t leftOut = made.leftOut.size();
        int fd = openSetting(name);
        if (made.leftOut.size() != leftOut) return fd;
        std::optional<plat::PlistValue::Dictionary> onDisk;
        if (fd >= 0) {
            const auto listBytes = readOpenFile(fd, plat::kMaxDictionaryFileSize);
            const auto parsed = listBytes ? plat::parsePlist(*listBytes) : std::nullopt;
            if (parsed && parsed->asDictionary()) onDisk = *parsed->asDictionary();
            ::lseek(fd, 0, SEEK_SET);
        }
        // Unwritten changes are looked for only when the file is missing or parsed; a file that
        // exists but does not parse is attached as it stands.
        const auto inForce = (fd < 0 || onDisk) ? config_.withUnwrittenChanges(name, onDisk) : std::nullopt;
        if (!inForce) return fd;
        if (fd >= 0) ::close(fd);
        return memoryFile(plat::plistToXml(plat::PlistValue(*inForce)));
    };
    attachOpen(backupfield::kSilenceDict, openList("silence.plist"), where_.perUserFolder / "silence.plist");
    attachOpen(backupfield::kPunctuationMapping, openList(punctuationMappingFileName()),
               where_.perUserFolder / punctuationMappingFileName());
    // Checked only after every file, so each descriptor opened above has been closed by its
    // closer.
    if (failure) return *failure;
    return made;
}

std::string BackupRecord::leftOutText() const {
    if (leftOut.empty()) return {};
    std::string text = "这些文件无法使用，没有放进备份：";
    // Entries are joined with "；"; two entries a and b give the heading followed by "a；b。".
    for (std::size_t i = 0; i < leftOut.size(); ++i) text += (i ? "；" : "") + leftOut[i];
    return text + "。";
}

void BackupsController::backup(const std::string& comment) {
    pbar = presentSheet();
    pbar->setStringValue("正在收集配置数据...");
    // Gathering runs synchronously on the calling thread before the upload starts.
    auto made = makeBackupRecord(comment);
    if (auto* why = std::get_if<std::string>(&made)) {
        pbar->fail(*why);
        return;
    }
    BackupRecord record = std::get<BackupRecord>(std::move(made));
    const std::string leftOut = record.leftOutText();
    pbar->setStringValue("正在上传...");
    std::weak_ptr<BackupsController> weak = weak_from_this();
    auto sheet = pbar;
    // The copies are shared with the completion, which clears them once the record has been saved.
    auto copies = std::make_shared<std::vector<std::shared_ptr<DatabaseSnapshot>>>(std::move(record.copies));
    saveShowingProgress(privateDatabase_, std::move(record.record), sheet, "备份失败：", [weak, sheet, copies, leftOut](cloud::Record) {
        copies->clear();
        sheet->dismiss();
        auto self = weak.lock();
        if (!self) return;
        // Kept so that later list refreshes still show what this backup left out.
        self->leftOut_ = leftOut;
        if (!leftOut.empty()) self->statusText = leftOut;
        self->indicatorAnimating = true;
        self->changed.notify();
        // Lists again after three seconds, and only if the controller is still alive; the
        // indicator spins meanwhile.
        plat::MainQueue::shared().after(std::chrono::seconds(3), [weak] {
            if (auto s = weak.lock()) s->queryBackups();
        });
    });
}

const cloud::Record* BackupsController::selected() const {
    // The pointer points into `records` and is good only until the list is next replaced.
    if (selectedRow < 0 || selectedRow >= numberOfRows()) return nullptr;
    return &records[static_cast<std::size_t>(selectedRow)];
}

std::optional<AlertModel> BackupsController::restoreQuestion() const {
    const cloud::Record* r = selected();
    if (!r) return std::nullopt;
    return AlertModel{"即将从存储取回备份",
                      "如果你这么做，那么现有配置将被覆盖。\n你的备注：" +
                          r->stringForKey(backupfield::kComment).value_or(""),
                      {"恢复", "取消"}};
}

namespace {

// What the user is told when the chosen backup cannot be fetched. The list named it, so an
// unknown entry is either gone meanwhile (its name is all the store says) or there with
// files that cannot be used.
std::string fetchFailure(const cloud::RecordID& id, const std::optional<cloud::Error>& error) {
    constexpr const char* kUnchanged = "现有配置没有改变。";
    // No error at all, or UnknownItem naming exactly this record, means the record is gone; any
    // other UnknownItem means its files cannot be used.
    if (!error || (error->code == cloud::ErrorCode::UnknownItem && error->message == id.recordName))
        return std::string("这个备份已不在存储中，可能已在别处删除。") + kUnchanged;
    if (error->code == cloud::ErrorCode::UnknownItem)
        return std::string("这个备份的文件无法使用（缺失、已损坏或不是存储里的普通文件），无法恢复。") + kUnchanged;
    std::string described = cloud::describe(*error);
    // Adds a final full stop only when the store's description lacks one, so the sentence before
    // `kUnchanged` is closed exactly once.
    if (!described.ends_with("。")) described += "。";
    return "获取备份失败：" + described + kUnchanged;
}

} // namespace

void BackupsController::restoreConfirmed() {
    const cloud::Record* r = selected();
    if (!r) return;
    const cloud::RecordID id = r->recordID();
    pbar = presentSheet();
    pbar->setStringValue("正在获取配置数据...");
    std::weak_ptr<BackupsController> weak = weak_from_this();
    auto sheet = pbar;
    // Runs on the main queue when the restore starts its imports.
    auto imports = [weak]() -> BackupRestore::ImportSheet {
        auto self = weak.lock();
        if (!self) return {};
        if (self->presentImportSheet) return self->presentImportSheet();
        auto p = self->importSheet = self->presentSheet();
        return {p, [p](bool ok) { p->finish(ok); }};
    };
    // Copies and a pointer are captured instead of `this`, so the restore itself does not touch
    // the controller; the `ConfigManager` must stay alive until the restore ends.
    const TableLocations where = where_;
    ConfigManager* config = &config_;
    privateDatabase_->fetchRecords(
        {id}, std::nullopt, {cloud::QueuePriority::VeryHigh, kTransferTimeout},
        progressOn(sheet, id), [weak, sheet, imports, id, where, config](cloud::FetchResult result) {
            const auto it = result.records.find(id);
            if (it == result.records.end()) {
                const auto recordError = result.recordErrors.find(id);
                // The record's own error is preferred over the error of the whole operation.
                const auto error = recordError != result.recordErrors.end() ? std::optional(recordError->second)
                                                                             : result.error;
                onMain([sheet, text = fetchFailure(id, error)] { sheet->fail(text); });
                return;
            }
            // The restore waits for the main queue and for its imports: not on the store's queue.
            plat::WorkerPool::shared().submit([weak, sheet, imports, where, config, record = it->second] {
                const auto outcome = BackupRestore::restoreBackup(record, where, *config, imports);
                // Only plain copies of the outcome's fields cross to the main queue.
                onMain([weak, sheet, config, committed = outcome.committed, told = outcome.told,
                        refusal = outcome.refusal] {
                    if (committed) {
                        sheet->dismiss();
                    } else {
                        std::string text = refusal.empty() ? "未能恢复此备份，现有配置没有改变。"
                                                           : "未能恢复此备份：" + refusal + "。现有配置没有改变";
                        // When another program refused the restore, the user is also told whether
                        // pending changes are still kept.
                        if (!refusal.empty())
                            text += config->hasPendingChanges() ? "，还没写入的改动仍然保留，可以写入时会自动保存。请稍后再试。"
                                                                : "。请稍后再试。";
                        sheet->fail(text);
                    }
                    if (auto self = weak.lock()) {
                        if (!told.empty()) self->statusText = told;
                        // Counts every finished restore, committed or not.
                        ++self->restoresFinished;
                        self->changed.notify();
                    }
                });
            });
        });
}

std::optional<AlertModel> BackupsController::deleteQuestion() const {
    if (!selected()) return std::nullopt;
    return AlertModel{"从存储中删除此备份", "如果你这么做，那么你就不能够再下载你的这条备份了。", {"删除", "取消"}};
}

void BackupsController::deleteConfirmed() {
    const cloud::Record* r = selected();
    if (!r) return;
    std::weak_ptr<BackupsController> weak = weak_from_this();
    // No records are saved, only this record's ID is deleted, at high priority with the listing
    // timeout.
    privateDatabase_->modifyRecords({}, {r->recordID()}, {cloud::QueuePriority::High, kListTimeout}, {},
                                    [weak](cloud::ModifyResult result) {
                                        onMain([weak, result = std::move(result)] {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            if (result.error)
                                                self->statusText = "删除失败：" + cloud::describe(*result.error);
                                            // Lists again whether the delete failed or not.
                                            self->queryBackups();
                                        });
                                    });
}

} // namespace kelvane
