/*
 * Drives the cloud sharing screen: it lists the shared records of one kind from the public
 * database, shows the selected one, downloads it into the user folder and builds upload or edit
 * sheets. The public fields are the view's state, and each change ends with changed.notify().
 * queryRecords pages through the store and posts the result through onMain, where a generation
 * counter drops the answers of queries a later one replaced. downloadTap reads the fetched file on
 * the store's callback thread. When that file would replace one of the user's, it parks the bytes
 * in waiting_ and raises question, which replaceConfirmed finishes; otherwise it places the file
 * at once, and placedDownload may rebuild the table in use. Callbacks hold weak references, so a
 * controller that is gone ignores late answers.
 */
#include "Settings/Cloud/QvCloudController.h"

#include "Settings/Cloud/CloudStore.h"
#include "Settings/Cloud/UploadController.h"
#include "Settings/MainThread.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Platform/Foundation/FileUtil.h"

#include <chrono>

namespace kelvane {

namespace cloud = plat::cloud;

// Private, so instances come only from create: the asynchronous callbacks call weak_from_this,
// which yields an empty pointer unless a shared_ptr owns the object.
QvCloudController::QvCloudController(std::shared_ptr<cloud::Container> container, std::filesystem::path userFolder,
                                     std::set<std::string> moderators)
    : container_(std::move(container)), userFolder_(std::move(userFolder)), moderators_(std::move(moderators)) {
    publicDatabase_ = container_->publicCloudDatabase();
}

std::shared_ptr<QvCloudController> QvCloudController::create(std::shared_ptr<cloud::Container> container,
                                                             std::filesystem::path userFolder,
                                                             std::set<std::string> moderators) {
    // An empty set means the caller gave none, so the names from moderatorRecordNames() are used;
    // a caller cannot ask for no moderators at all.
    if (moderators.empty()) moderators = moderatorRecordNames();
    return std::shared_ptr<QvCloudController>(
        new QvCloudController(std::move(container), std::move(userFolder), std::move(moderators)));
}

void QvCloudController::viewDidLoad() {
    storeText = container_->storeDescription() + "　账号：" + container_->accountName();
    statusText = container_->storeNotice();
    // Without an available account nothing is queried; only the block box is shown.
    if (container_->accountStatus() != cloud::AccountStatus::Available) {
        blockBoxHidden = false;
        changed.notify();
        return;
    }
    clearRecord();
    queryRecords();
    // The set is copied so the callback never touches the controller. The flag it sets is
    // process-wide and is read only when QvRecord models are made, so rows already listed keep
    // isMyRecord until the next query.
    auto moderators = moderators_;
    container_->fetchUserRecordID({cloud::QueuePriority::VeryHigh, kListTimeout},
                                  [moderators](std::optional<cloud::RecordID> id, std::optional<cloud::Error>) {
                                      // The error is ignored: a failed fetch leaves the flag as it
                                      // was.
                                      if (id && moderators.count(id->recordName)) isModerator().store(true);
                                  });
}

void QvCloudController::viewDidAppear() {
    downloadEnabled = true;
    uploadEnabled = true;
    changed.notify();
}

void QvCloudController::changeClass(int segment) {
    // CodeTableType::rev is never chosen here, and segment 0 or any unknown segment gives main.
    switch (segment) {
    case 1: codeTableType = CodeTableType::assist; break;
    case 2: codeTableType = CodeTableType::map; break;
    case 3: codeTableType = CodeTableType::bootButton; break;
    case 4: codeTableType = CodeTableType::extended; break;
    default: codeTableType = CodeTableType::main; break;
    }
    // A record of the previous kind must not be downloaded as one of this kind.
    clearRecord();
    // Rows of the old kind are dropped at once, so they cannot be selected while the new query
    // runs.
    records.clear();
    selectedRow = -1;
    queryRecords();
}

void QvCloudController::queryRecords() {
    loading = true;
    statusText = container_->storeNotice();
    changed.notify();
    // Each query takes a new number, and its answer is applied only if no later query has started.
    // For example, changing the kind twice gives numbers 1 and 2; if the answer to 1 arrives last,
    // it is dropped.
    const int generation = ++generation_;
    std::weak_ptr<QvCloudController> weak = weak_from_this();
    // Shared state of one paged query. step holds run, and run holds step, so the state survives
    // across continueQuery calls until step is cleared.
    struct Run {
        std::shared_ptr<cloud::Database> db;
        std::vector<std::shared_ptr<QvRecord>> found;
        std::size_t seen = 0;
        std::function<void(cloud::QueryResult)> step;
    };
    auto run = std::make_shared<Run>();
    run->db = publicDatabase_;
    const cloud::DesiredKeys keys = std::vector<std::string>{qvfield::kDescription, qvfield::kName,
                                                             qvfield::kDownloadTimes, qvfield::kUploadUserName,
                                                             qvfield::kRowCount};
    const cloud::OperationOptions options{cloud::QueuePriority::VeryHigh, kListTimeout};
    run->step = [weak, generation, run, keys, options](cloud::QueryResult result) {
        for (const auto& r : result.records) {
            // A record that QvRecord::make rejects is skipped but still counted in seen, so the
            // cap limits fetched records, not listed ones.
            if (auto model = QvRecord::make(r)) run->found.push_back(std::make_shared<QvRecord>(std::move(*model)));
        }
        run->seen += result.records.size();
        // Paging stops on an error, when there is no cursor, or at the cap. With kBatch 200 and
        // kListCap 1000 that is at most five requests; at seen 900 the next request asks for
        // min(200, 100) = 100.
        if (!result.error && result.cursor && run->seen < kListCap) {
            run->db->continueQuery(*result.cursor, keys, std::min(kBatch, kListCap - run->seen), options,
                                   run->step);
            return;
        }
        auto found = std::move(run->found);
        auto error = result.error;
        run->step = nullptr; // ends the cycle run -> step -> run
        onMain([weak, generation, found = std::move(found), error] {
            auto self = weak.lock();
            // The controller is gone, or a newer query has replaced this one.
            if (!self || generation != self->generation_) return;
            self->records = found;
            self->loading = false;
            // On an error, the records found before it are still listed and the status tells of
            // the failure.
            self->statusText = error ? "列表读取失败：" + cloud::describe(*error) : self->container_->storeNotice();
            if (!self->records.empty()) {
                // The record on show stays on show when the list still holds it.
                std::size_t row = 0;
                // When the current record is not in the new list, row stays 0 and the first record
                // is shown.
                for (std::size_t i = 0; self->currentRecord && i < self->records.size(); ++i)
                    if (self->records[i]->recordId == self->currentRecord->recordId) row = i;
                self->showRecord(self->records[row]);
                self->selectedRow = static_cast<int>(row);
            } else {
                self->clearRecord();
                self->selectedRow = -1;
            }
            self->changed.notify();
        });
    };
    // The record type is the kind's raw value. The first request asks for kBatch records; later
    // ones are sized in step.
    run->db->performQuery({std::string(rawValue(codeTableType)), {{qvfield::kDownloadTimes, false}}}, keys, kBatch,
                          options, run->step);
}

void QvCloudController::showRecord(const std::shared_ptr<QvRecord>& record) {
    codeTableNameText = record->name;
    codeTableDesText = record->des;
    uploaderNameText = record->nickName;
    // A rowCount of -1 marks a record that had no RowCount, and the size line is left empty.
    codeTableUpdateTimeText = record->rowCount < 0 ? "" : "表大小 " + std::to_string(record->rowCount) + " 行";
    downloadButtonHidden = false;
    // Editing is offered only for records that QvRecord::make marked as the user's, which is every
    // record once the moderator flag was set.
    editButtonHidden = !record->isMyRecord;
    currentRecord = record;
    changed.notify();
}

void QvCloudController::clearRecord() {
    codeTableNameText.clear();
    codeTableDesText.clear();
    codeTableUpdateTimeText.clear();
    downloadButtonHidden = true;
    editButtonHidden = true;
    currentRecord.reset();
    changed.notify();
}

void QvCloudController::selectionChanged(int row) {
    // Rows outside the list are ignored and the selection stays as it was.
    if (row < 0 || row >= numberOfRows()) return;
    selectedRow = row;
    showRecord(records[static_cast<std::size_t>(row)]);
}

std::string QvCloudController::cellText(int row) const {
    if (row < 0 || row >= numberOfRows()) return {};
    return records[static_cast<std::size_t>(row)]->name;
}

namespace {

AlertModel downloadedAlert(const PlacedDownload& placed) {
    std::string text = "已保存到：\n" + placed.path.string();
    // kept is empty when nothing was set aside, so the second paragraph appears only after a
    // replacement.
    if (!placed.kept.empty()) text += "\n\n原来的文件已另存为：\n" + placed.kept.string();
    return AlertModel{"下载完成", text, {"好"}};
}

AlertModel replaceQuestion(const std::filesystem::path& target, ReplacedFile replaced,
                           const std::filesystem::path& keepAs) {
    const std::string name = target.filename().string();
    // The first line names the file; the second explains why it matters (edited or not downloaded
    // here) and where the old file will be kept.
    return AlertModel{"“" + name + "”已经存在，要用下载的文件替换它吗？",
                      std::string(replaced == ReplacedFile::edited ? "它和上次下载到这里的内容不同，可能是你修改过的。"
                                                                   : "它不是从这里下载的。") +
                          "\n替换前，原来的文件会另存为：\n" + keepAs.string(),
                      {"替换", "取消"}};
}

} // namespace

void QvCloudController::downloadTap() {
    if (!currentRecord) return;
    // Any earlier unanswered question's download is dropped, so replaceConfirmed cannot place
    // stale bytes.
    waiting_.reset();
    pbar = presentSheet();
    pbar->setStringValue("正在下载...");
    std::weak_ptr<QvCloudController> weak = weak_from_this();
    // Record, kind and folder are captured now. Picking another kind or row during the download
    // does not change where this file goes.
    const auto record = currentRecord;
    const CodeTableType kind = codeTableType;
    const auto folder = userFolder_;
    auto sheet = pbar;
    record->download(
        publicDatabase_, [sheet](int percent) { sheet->observeFractionCompleted(percent / 100.0); },
        [weak, sheet, record, kind, folder](std::optional<std::filesystem::path> file,
                                            std::optional<cloud::Error> error) {
            // The downloaded copy lives only while this runs: read it now.
            auto bytes = file ? plat::readWholeFile(*file) : std::nullopt;
            // With no error from the store, the failure is the file that could not be read.
            if (!bytes) {
                onMain([sheet, error] {
                    sheet->fail(error ? "下载失败：" + cloud::describe(*error) : std::string("下载失败：无法读取下载的文件"));
                });
                return;
            }
            // The target is worked out, compared and written on the store's callback thread, not
            // the main thread.
            const auto target = downloadTarget(kind, *record, folder);
            // A file of the user's in the way waits for the answer to the question.
            if (const ReplacedFile replaced = replacedByDownload(target, *bytes, folder);
                replaced != ReplacedFile::nothing) {
                // The keep-aside name is fixed now so the question can show it; keepBeside moves
                // on to another name if it is taken by then.
                const auto keepAs =
                    plat::asideName(target, kReplacedCopyTag, std::chrono::system_clock::now());
                // mutable so the bytes can be moved on into waiting_.
                onMain([weak, sheet, target, keepAs, replaced, kind, bytes = std::move(*bytes)]() mutable {
                    sheet->dismiss();
                    auto self = weak.lock();
                    if (!self) return;
                    self->waiting_ = WaitingDownload{target, keepAs, std::move(bytes), kind};
                    self->question = replaceQuestion(target, replaced, keepAs);
                    self->changed.notify();
                });
                return;
            }
            std::string why;
            // No keepAs: replacedByDownload found nothing of the user's to keep.
            const auto placed = placeDownload(target, *bytes, folder, std::nullopt, &why);
            onMain([weak, sheet, placed, why, kind] {
                if (!placed) {
                    sheet->fail("下载失败：" + why);
                    return;
                }
                sheet->dismiss();
                if (auto self = weak.lock()) self->placedDownload(*placed, kind);
            });
        });
}

void QvCloudController::replaceConfirmed() {
    // Only a download held by an earlier question can be confirmed. The move and reset make a
    // second tap a no-op.
    if (!waiting_) return;
    const WaitingDownload download = std::move(*waiting_);
    waiting_.reset();
    std::string why;
    // Runs on the main thread: the keep-aside and the write are synchronous here.
    const auto placed = placeDownload(download.target, download.bytes, userFolder_, download.keepAs, &why);
    if (placed) {
        placedDownload(*placed, download.kind);
        return;
    }
    // placeDownload leaves the file as it was on failure, so only the reason and path are shown.
    alert = AlertModel{"下载失败", why + "：\n" + download.target.string(), {"好"}};
    changed.notify();
}

void QvCloudController::placedDownload(const PlacedDownload& placed, CodeTableType kind) {
    lastPlacedFile = placed.path.string();
    // Only main and assist tables can be in use; other kinds just get the saved-to alert.
    const bool table = kind == CodeTableType::main || kind == CodeTableType::assist;
    const std::string title = placed.path.stem().string();
    std::weak_ptr<QvCloudController> weak = weak_from_this();
    // A sheet is shown only when a rebuild hook is set. When the hook finds the title not in use,
    // it starts nothing, and the sheet is dismissed again at once.
    auto sheet = table && rebuildInUse ? presentSheet() : nullptr;
    if (sheet) sheet->setStringValue("正在按下载的文件重新生成正在使用的码表...");
    // The file's stem is the title compared with the configured table name.
    const bool started = sheet && rebuildInUse(kind, title, [weak, sheet, placed, title](bool ok) {
        sheet->dismiss();
        auto self = weak.lock();
        if (!self) return;
        AlertModel told = downloadedAlert(placed);
        told.informative += ok ? "\n\n正在使用的码表“" + title + "”已按下载的文件重新生成。"
                        : "\n\n正在使用的码表“" + title + "”未能按下载的文件重新生成，仍是原来的内容；请在码表页重新选择它。";
        self->alert = told;
        self->changed.notify();
    });
    if (started) return;
    if (sheet) sheet->dismiss();
    alert = downloadedAlert(placed);
    changed.notify();
}

QvCloudController::RebuildInUse QvCloudController::rebuildThrough(ConfigManager& config, const TableLocations& where) {
    // config is captured by reference, so the ConfigManager must outlive every copy of the
    // returned hook; where is copied.
    return [&config, where](CodeTableType kind, const std::string& title, std::function<void(bool)> done) {
        const bool assist = kind == CodeTableType::assist;
        // A table counts as in use only when its name matches and its plan or version field is
        // exactly 1.
        const bool inUse = assist ? config.assistPlanName == title && config.assistCodePlan == 1
                                  : config.codeTableName == title && config.codeTableVersion == 1;
        if (!inUse) return false;
        if (assist) CodeTableChooser::selectAssistTable(config, where, title, nullptr, std::move(done));
        else CodeTableChooser::selectMainCodeTable(config, where, title, nullptr, std::move(done));
        return true;
    };
}

std::shared_ptr<UploadController> QvCloudController::makeSheet() {
    auto sheet = UploadController::create(container_, userFolder_);
    sheet->codeTableType = codeTableType;
    sheet->presentSheet = presentSheet;
    std::weak_ptr<QvCloudController> weak = weak_from_this();
    // After an upload or edit finishes, the list is read again so the change shows.
    sheet->callback = [weak] {
        if (auto self = weak.lock()) self->queryRecords();
    };
    sheet->afterChange = [weak] {
        // The edit sheet holds the same QvRecord as localRecord; re-showing it copies its current
        // fields into the texts.
        if (auto self = weak.lock(); self && self->currentRecord) self->showRecord(self->currentRecord);
    };
    return sheet;
}

std::shared_ptr<UploadController> QvCloudController::uploadTap() { return makeSheet(); }

std::shared_ptr<UploadController> QvCloudController::editTap() {
    // Nothing to edit without a shown record; the view gets nullptr.
    if (!currentRecord) return nullptr;
    auto sheet = makeSheet();
    sheet->localRecord = currentRecord;
    sheet->loadRecord(currentRecord->recordId);
    return sheet;
}

} // namespace kelvane
