/*
 * Implements the reporter and the checks an import makes on the text file it read. Progress steps
 * build up in pending_ and pendingCount_. Every other reporting call flushes them before it queues
 * its own work, so the sink sees the steps and texts in the order they were issued. Each queued
 * block holds its own copy of the sink's shared_ptr, so it can still run after the reporter is
 * gone. caughtMidSave polls the file until its last change has settled, and refusalFor uses it to
 * choose between its own message and the caller's reason.
 */
#include "Settings/ImportReporter.h"

#include "Settings/MainThread.h"
#include "Platform/Foundation/Log.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace kelvane {

ImportReporter::ImportReporter(std::shared_ptr<ProgressSink> sink) : sink_(std::move(sink)) {}

// Steps still summed but not handed over reach the sink here, so the sink's total matches every
// increment made.
ImportReporter::~ImportReporter() { flushSteps(); }

void ImportReporter::flushSteps() {
    // pending_ and pendingCount_ are cleared before the block is queued, so the same sum is never
    // handed over twice.
    if (pendingCount_ == 0) return;
    const double delta = pending_;
    pending_ = 0;
    pendingCount_ = 0;
    if (sink_) onMain([sink = sink_, delta] { sink->incrementBy(delta); });
}

void ImportReporter::setValueAndWait(double value) {
    // The flush comes first, so a batch still pending lands before the new value instead of being
    // added on top of it afterwards.
    flushSteps();
    if (sink_) onMainAndWait([sink = sink_, value] { sink->setDoubleValue(value); });
}

void ImportReporter::setTextAndWait(const std::string& text) {
    flushSteps();
    if (sink_) onMainAndWait([sink = sink_, text] { sink->setStringValue(text); });
}

void ImportReporter::setText(const std::string& text) {
    flushSteps();
    if (sink_) onMain([sink = sink_, text] { sink->setStringValue(text); });
}

void ImportReporter::setMaxAndText(double max, const std::string& text) {
    flushSteps();
    if (sink_)
        onMain([sink = sink_, max, text] {
            sink->setMaxValue(max);
            sink->setStringValue(text);
        });
}

// With kBatch 512, a thousand increments of 1 hand 512 over on the 512th call; the other 488 go
// with the next call of another kind, or in the destructor.
void ImportReporter::increment(double delta) {
    pending_ += delta;
    if (++pendingCount_ >= kBatch) flushSteps();
}

// The text is copied into an optional, so the pointer only has to live for this call; on the main
// queue the status is set before the completion runs.
void ImportReporter::finish(const std::string* text, std::function<void(bool)> completion, bool ok) {
    flushSteps();
    std::optional<std::string> status;
    if (text) status = *text;
    onMain([sink = sink_, status, completion = std::move(completion), ok] {
        if (sink && status) sink->setStringValue(*status);
        if (completion) completion(ok);
    });
}

bool isStillTheFileRead(const std::filesystem::path& path, const plat::TextFile& file) {
    // A file read without a version is treated as changed.
    if (file.version && plat::isSameVersion(path, *file.version)) return true;
    plat::log("import: " + path.filename().string() + " changed while it was imported; nothing of it is kept");
    return false;
}

bool caughtMidSave(const std::filesystem::path& path, const plat::TextFile& file) {
    if (file.status == plat::TextFileStatus::Changing) return true;
    if (!file.version) return false;
    using Clock = std::chrono::system_clock;
    // The later of the two change times, as a system_clock time; the watch lasts until kSaveSettle
    // after it.
    const auto changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(std::max(file.version->modifiedNs, file.version->changedNs))));
    const auto quiet = changed + kSaveSettle;
    for (;;) {
        if (!plat::isSameVersion(path, *file.version)) {
            plat::log("import: " + path.filename().string() + " changed while it was read: it was being saved");
            return true;
        }
        const auto now = Clock::now();
        // Settled, or a time of change ahead of the clock: not watched.
        if (now >= quiet || quiet - now > kSaveSettle) return false;
        // For example, a file last changed 0.5 s ago is rechecked about every 20 ms for up to
        // another 1.5 s.
        std::this_thread::sleep_for(std::min<Clock::duration>(quiet - now, std::chrono::milliseconds(20)));
    }
}

std::string refusalFor(const std::filesystem::path& path, const plat::TextFile& file, std::string reason) {
    return caughtMidSave(path, file) ? std::string(importText::kFileChanged) : std::move(reason);
}

std::string badLineMessage(long long lineNumber, std::string_view line) {
    std::string text = "第" + std::to_string(lineNumber) + "行格式错误，跳过...\n\"";
    text.append(line);
    text += "\"";
    return text;
}

std::string textFileRefusal(const plat::TextFile& file, size_t lineCount) {
    switch (file.status) {
    case plat::TextFileStatus::Ok: break;
    case plat::TextFileStatus::Missing: return "找不到该文件。";
    case plat::TextFileStatus::Unreadable: return "无法读取该文件。";
    case plat::TextFileStatus::TooLarge: return "文件过大，无法导入。";
    case plat::TextFileStatus::Changing: return importText::kFileChanged;
    case plat::TextFileStatus::Undecodable:
        if (file.badUtf8Line > 0)
            return "文件是 UTF-8 编码，但第 " + std::to_string(file.badUtf8Line) +
                   " 行含有不是 UTF-8 的字节，请改正这一行后再导入。";
        return "无法识别文件的编码，请另存为 UTF-8 编码后再导入。";
    case plat::TextFileStatus::UnsupportedEncoding:
        return "文件是日文或韩文编码，请另存为 UTF-8 编码后再导入。";
    }
    // The line count is only checked when the read status is Ok.
    if (lineCount == 0) return "文件是空的，没有可导入的内容。";
    if (lineCount == 1) return "文件只有一行，至少需要两行才能导入。";
    return {};
}

} // namespace kelvane
