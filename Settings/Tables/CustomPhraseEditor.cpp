/*
 * Edits custom phrase rows held by a ModelManager. rows_ is a copy of the store's table, and every
 * call to the store goes through one serial queue. Single edits, additions and deletions wait on
 * that queue, so rows_ and the store stay in step, while file imports and exports run
 * asynchronously on it. Text files are read as phrase TAB code [TAB weight] lines and written back
 * the same way with whole weights; shortcut lists come from property lists. An import reads the
 * file, checks its version and inserts on the worker, then reports progress, failure or a summary
 * on a PbarController sheet from the main queue, touching rows_ only while alive_ still exists.
 */
#include "Settings/Tables/CustomPhraseEditor.h"

#include "Settings/ImportMarker.h"
#include "Settings/ImportReporter.h"

#include "Platform/Dispatch/SerialQueue.h"
#include "Settings/Functions/ModelManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Text/TextFileReader.h"
#include "Settings/MainThread.h"
#include "Settings/Pages/PbarController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <sstream>
#include <locale>

namespace kelvane {

CustomPhraseEditor::CustomPhraseEditor(ModelManager& store)
    : store_(store), queue_(std::make_unique<plat::SerialQueue>("customPhrases")) {}

// The queue waits for its blocks; what they post to the main queue checks alive_.
CustomPhraseEditor::~CustomPhraseEditor() = default;

void CustomPhraseEditor::load() {
    // The store is read on the same queue as the writes, so writes already queued finish first. An
    // empty table leaves no selection; otherwise the last row is selected.
    rows_ = queue_->sync([this] { return store_.loadCodeTable(); });
    selected_ = rows_.empty() ? -1 : int(rows_.size()) - 1;
}

std::string CustomPhraseEditor::cellText(int row, int column) const {
    // A row out of range, or a column other than the three, gives empty text.
    if (row < 0 || row >= int(rows_.size())) return {};
    const CodeTable& r = rows_[size_t(row)];
    switch (column) {
    case code: return r.code;
    case phrase: return r.table;
    case weight: return weightText(r.weight);
    default: return {};
    }
}

std::string CustomPhraseEditor::weightText(double weight) {
    // Whole numbers in full (1000000, never 1e+06); others as the shortest text that
    // reads back as the same number.
    if (std::isfinite(weight) && weight == std::trunc(weight) && std::fabs(weight) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(weight));
    char buf[64];
    // Without a format, to_chars writes the shortest text that reads back the same, which fits
    // easily in 64 bytes; for example, 0.1 gives "0.1".
    const auto end = std::to_chars(buf, buf + sizeof buf, weight);
    return std::string(buf, end.ptr);
}

std::optional<double> CustomPhraseEditor::parseWeight(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text)
        if (c >= 0x80 || c <= ' ') return std::nullopt;
    std::istringstream in(text);
    // The classic locale makes '.' the decimal point whatever the user's locale is.
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // The whole text must be consumed: for "12abc", peek finds 'a' and the text is refused. A
    // value that is not finite is refused as well.
    if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A run of tabs, CRs and LFs becomes one space only when text comes both before and after it. For
// example, "\tab\r\ncd\n" gives "ab cd". Ordinary spaces are kept as they are.
std::string CustomPhraseEditor::oneLine(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

bool CustomPhraseEditor::editCell(int row, int column, const std::string& typed) {
    const std::string text = oneLine(typed);
    // The text is flattened before the empty check, so a cell holding only line breaks counts as
    // empty.
    if (row < 0 || row >= int(rows_.size()) || text.empty()) return false;
    CodeTable& r = rows_[size_t(row)];
    switch (column) {
    case code: r.code = text; break;
    case phrase: r.table = text; break;
    case weight: {
        const auto value = parseWeight(text);
        if (!value) return false;
        r.weight = *value;
        break;
    }
    default: return false;
    }
    // The edited row is written whole and waited for, so the store holds it when true is returned.
    // A refused weight returns before the row changes.
    const CodeTable copy = r;
    queue_->sync([this, &copy] { store_.updateCodeTable(copy); });
    return true;
}

void CustomPhraseEditor::addRow(const std::optional<std::string>& pasted) {
    CodeTable row;
    row.code = kNewCode;
    const std::string text = pasted ? oneLine(*pasted) : std::string();
    row.table = !text.empty() ? text : kNewPhrase;
    row.weight = 0;
    // The row is inserted on the queue and waited for, then appended and selected as the last row.
    queue_->sync([this, &row] { store_.insertCodeTable(row); });
    rows_.push_back(row);
    selected_ = int(rows_.size()) - 1;
}

void CustomPhraseEditor::deleteRows(const std::set<int>& indexes) {
    // Indexes out of range are dropped. The list is then reread rather than erased in place, so
    // rows_ ends up as the store left it.
    std::vector<CodeTable> doomed;
    for (int i : indexes)
        if (i >= 0 && i < int(rows_.size())) doomed.push_back(rows_[size_t(i)]);
    queue_->sync([this, &doomed] { store_.deleteCodeTable(doomed); });
    load();
}

CustomPhraseEditor::Parsed CustomPhraseEditor::parseText(const std::string& text) {
    Parsed out;
    // One allocation for the rows: growing by doubling would briefly hold them twice.
    out.rows.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (std::string_view line : plat::splitLines(text)) {
        if (line.empty()) continue;
        const auto fields = plat::splitFields(line);
        // A line whose first field is "//" is a comment and is skipped.
        if (fields[0] == "//") continue;
        // A line with fewer than two or more than three fields stops the parse. The rows are
        // cleared and badLine names that line, so nothing from the file is imported.
        if (fields.size() < 2 || fields.size() > 3) {
            out.badLine = std::string(line);
            out.rows.clear();
            return out;
        }
        CodeTable row;
        row.table = std::string(fields[0]);
        row.code = std::string(fields[1]);
        // A third field that does not parse as a weight gives 0; it does not fail the line.
        if (fields.size() == 3) row.weight = parseWeight(std::string(fields[2])).value_or(0);
        out.rows.push_back(std::move(row));
    }
    return out;
}

namespace {
// A weight as a whole number: truncated toward zero, 0 when not finite, clamped to the
// signed 64-bit range.
long long wholeWeight(double weight) {
    if (!std::isfinite(weight)) return 0;
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // 2^63 is one above the long long maximum, hence >=, while -2^63 is exactly the minimum, so
    // only values below it clamp. For example, 3.9 gives 3 and -3.9 gives -3.
    if (weight >= kLimit) return std::numeric_limits<long long>::max();
    if (weight < -kLimit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(weight));
}
} // namespace

std::string CustomPhraseEditor::exportText(const std::vector<CodeTable>& rows) {
    std::string out;
    for (const auto& r : rows)
        out += oneLine(r.table) + "\t" + oneLine(r.code) + "\t" + std::to_string(wholeWeight(r.weight)) + "\n";
    return out;
}

std::optional<std::vector<CodeTable>> CustomPhraseEditor::readShortcutList(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file, a file whose size cannot be read, or one over 16 MiB is refused before the
    // property list is read.
    if (ec || size > kMaxDropBytes) return std::nullopt;
    const auto root = plat::readPlistFile(path, plat::PlistValue::Type::Array);
    if (!root) return std::nullopt;
    std::vector<CodeTable> rows;
    for (const auto& item : *root->asArray()) {
        const auto* dict = item.asDictionary();
        // Any element that is not a dictionary, or any value that is not a string, refuses the
        // whole file. Keys other than the two are ignored.
        if (!dict) return std::nullopt;
        CodeTable row;
        for (const auto& [key, value] : *dict) {
            if (!value.isString()) return std::nullopt;
            if (key == "shortcut") row.code = value.asString();
            else if (key == "phrase") row.table = value.asString();
        }
        // An entry without a shortcut or a phrase would be an empty row: skipped.
        if (row.code.empty() || row.table.empty()) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

bool CustomPhraseEditor::importRows(const std::vector<CodeTable>& rows, const std::function<void(double)>& progress,
                                    size_t* added) {
    // The caller waits for the insert. The list is reread whether or not the insert succeeded.
    const bool ok =
        queue_->sync([this, &rows, &progress, added] { return store_.insertCodeTable(rows, progress, added); });
    load();
    return ok;
}

std::string CustomPhraseEditor::importSummary(size_t read, size_t added) {
    std::string text = "已导入 " + std::to_string(added) + " 条短语";
    // For example, read 10 and added 7 gives "已导入 7 条短语，跳过已有的 3 条。".
    if (read > added) text += "，跳过已有的 " + std::to_string(read - added) + " 条";
    return text + "。";
}

std::string CustomPhraseEditor::fileErrorText(const plat::TextFile& file) {
    using Status = plat::TextFileStatus;
    const std::string head = std::string(kFileError) + "\n";
    switch (file.status) {
    case Status::Missing: return head + "所选的文件不存在。";
    case Status::Unreadable:
    case Status::TooLarge: return head + "所选的文件无法读取。";
    case Status::Undecodable: return head + "所选文件不是文本文件，或其编码无法识别。";
    // Changing gives the shared file-changed text without the header. Ok falls through to
    // kEmptyFileError, which is reached for a file read without error but with no text.
    case Status::Changing: return importText::kFileChanged;
    case Status::UnsupportedEncoding:
        return head + "所选文件的编码（" + file.encoding + "）不是中文编码，请另存为 UTF-8 后再导入。";
    case Status::Ok: break;
    }
    return kEmptyFileError;
}

std::string CustomPhraseEditor::lineErrorText(const std::string& line) {
    return "错误行：" + line + "\n正确的编码格式应该是： 字\\t码\\t位置";
}

void CustomPhraseEditor::importFile(const std::filesystem::path& path, std::shared_ptr<PbarController> sheet,
                                    std::function<void(bool)> done) {
    importOnWorker(
        path.filename().string(), [path] {
            Source source;
            auto file = plat::readTextFile(path, std::numeric_limits<std::uintmax_t>::max());
            // Both a failed read and an empty file refuse the import, with fileErrorText saying
            // which.
            if (file.status != plat::TextFileStatus::Ok || file.text.empty()) {
                source.failure = refusalFor(path, file, fileErrorText(file));
                return source;
            }
            Parsed parsed = parseText(file.text);
            if (parsed.badLine) source.failure = refusalFor(path, file, lineErrorText(*parsed.badLine));
            else source.rows = std::move(parsed.rows);
            // The file and the version read are kept so that the worker can tell whether the file
            // changed while it was being read.
            source.file = path;
            source.version = file.version;
            return source;
        },
        std::move(sheet), std::move(done));
}

void CustomPhraseEditor::importShortcutFile(const std::filesystem::path& path, std::shared_ptr<PbarController> sheet,
                                            std::function<void(bool)> done) {
    importOnWorker(
        path.filename().string(), [path] {
            Source source;
            if (auto rows = readShortcutList(path)) source.rows = std::move(*rows);
            else source.failure = std::string();
            return source;
        },
        std::move(sheet), std::move(done));
}

void CustomPhraseEditor::importOnWorker(std::string file, std::function<Source()> read,
                                        std::shared_ptr<PbarController> sheet, std::function<void(bool)> done) {
    // The bar runs from 0 to 1 to match the fractions that progress reports.
    sheet->setMaxValue(1.0);
    sheet->setDoubleValue(0);
    // The worker touches only the store; the editor itself only on the main queue, while alive.
    queue_->async([this, &store = store_, alive = std::weak_ptr<int>(alive_), read = std::move(read), sheet,
                   done = std::move(done), file = std::move(file)] {
        // The marker lives for the whole block as a local, so it covers reading, checking and
        // inserting.
        const ImportMarker marker("自定义短语", file);
        Source source = read();
        if (source.failure) {
            onMain([sheet, done, failure = *source.failure] {
                if (failure.empty()) sheet->dismiss();
                else sheet->fail(failure);
                if (done) done(false);
            });
            return;
        }
        // A file saved while it was read may have been read half written.
        if (source.version && !plat::isSameVersion(source.file, *source.version)) {
            onMain([sheet, done] {
                sheet->fail(importText::kFileChanged);
                if (done) done(false);
            });
            return;
        }
        std::weak_ptr<PbarController> weakSheet = sheet;
        size_t added = 0;
        const bool ok = store.insertCodeTable(
            source.rows,
            [weakSheet](double fraction) {
                // Each fraction goes to the main queue, and is skipped once the sheet is gone or
                // dismissed.
                onMain([weakSheet, fraction] {
                    if (auto s = weakSheet.lock(); s && !s->dismissed()) s->setDoubleValue(fraction);
                });
            },
            &added);
        if (!ok) {
            // Nothing was added: the list stays as it is.
            onMain([sheet, done] {
                sheet->fail(kStoreError);
                if (done) done(false);
            });
            return;
        }
        // The summary is built before the rows are released, because it needs their count.
        const std::string summary = importSummary(source.rows.size(), added);
        // The imported rows are in the store now; let them go before the list is read back.
        std::vector<CodeTable>().swap(source.rows);
        // The list is read on the worker and moved into the block. rows_ and the selection are
        // replaced only while the editor lives, but the sheet report and `done` always run.
        onMain([this, alive, sheet, done, summary, rows = store.loadCodeTable()]() mutable {
            if (alive.lock()) {
                rows_ = std::move(rows);
                selected_ = rows_.empty() ? -1 : int(rows_.size()) - 1;
            }
            sheet->report(summary);
            if (done) done(true);
        });
    });
}

bool CustomPhraseEditor::exportTo(const std::filesystem::path& path) const {
    // Runs on the calling thread, not on the queue.
    return plat::writeFileAtomically(path, exportText(rows_));
}

void CustomPhraseEditor::exportFile(const std::filesystem::path& path, std::function<void(bool)> done) {
    // rows_ is copied into the block, so later edits do not change what is written, and the block
    // never uses `this`.
    queue_->async([path, rows = rows_, done = std::move(done)] {
        const bool ok = plat::writeFileAtomically(path, exportText(rows));
        onMain([done, ok] {
            if (done) done(ok);
        });
    });
}

} // namespace kelvane
