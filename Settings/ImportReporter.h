#pragma once
#include "Platform/Text/TextFileReader.h"
#include "Settings/ProgressSink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>

namespace kelvane {

// How a background import talks to its progress sheet: every call reaches the sink on
// the main queue, in the order issued. Progress steps are summed and handed over in
// batches, so a large file does not queue one block per line; the sink still receives
// the same total. Waiting calls are bounded (see onMainAndWait). The sink may be null.
class ImportReporter {
public:
    explicit ImportReporter(std::shared_ptr<ProgressSink> sink);
    ~ImportReporter();
    ImportReporter(const ImportReporter&) = delete;
    ImportReporter& operator=(const ImportReporter&) = delete;

    void setValueAndWait(double value);
    void setTextAndWait(const std::string& text);
    void setText(const std::string& text);
    void setMaxAndText(double max, const std::string& text);
    void increment(double delta);
    // Queues the text, when given, then the completion with `ok`. Called once per import.
    void finish(const std::string* text, std::function<void(bool)> completion, bool ok);

    // Steps summed before they are handed over.
    static constexpr int kBatch = 512;

private:
    void flushSteps();

    std::shared_ptr<ProgressSink> sink_;
    double pending_ = 0;
    int pendingCount_ = 0;
};

// Text files larger than this are refused by their size, before they are read.
inline constexpr std::uintmax_t kMaxImportFileBytes = std::uintmax_t{128} << 20;

// The text of a bad-line message: "第", k, "行格式错误，跳过...", a line feed and the
// line in double quotes.
std::string badLineMessage(long long lineNumber, std::string_view line);

// Why a read text file cannot be imported, in the words shown to the user, or empty when
// it can: it must be read, decoded as Chinese text and hold at least two lines.
std::string textFileRefusal(const plat::TextFile& file, size_t lineCount);

// True when the file is still the version that was read and imported; a caller keeps
// nothing of an import from a file that changed meanwhile (a save that was read half
// written), and says so with importText::kFileChanged.
bool isStillTheFileRead(const std::filesystem::path& path, const plat::TextFile& file);

// Whether the file read was caught in the middle of a save, the reason to give before
// any other when it was refused for what it held (empty, cut short, half a line): it
// changed since it was read, or, last changed less than kSaveSettle before, it changes
// while it is watched until that time has passed.
bool caughtMidSave(const std::filesystem::path& path, const plat::TextFile& file);
inline constexpr std::chrono::seconds kSaveSettle{2};
// `reason` for refusing the file read, or importText::kFileChanged when caughtMidSave.
std::string refusalFor(const std::filesystem::path& path, const plat::TextFile& file, std::string reason);

namespace importText {
inline constexpr const char* kAnalysing = "分析码表文件";
inline constexpr const char* kImporting = "导入中...";
inline constexpr const char* kDone = "完成！";
inline constexpr const char* kTooManyBadLines = "错误行数太多，请修正！";
inline constexpr const char* kLibraryTooLarge = "单个词库过大，请拆分后导入。";
inline constexpr const char* kTableTooLarge = "码表文件过大，无法导入。";
inline constexpr const char* kNotADatabase = "数据库文件无效，无法导入。";
inline constexpr const char* kDatabaseFailed = "无法写入数据库，导入未完成。";
inline constexpr const char* kBadFileName = "文件名无效，无法导入。";
inline constexpr const char* kBusy = "另一个导入正在进行，请稍后再试。";
inline constexpr const char* kNoWords =
    "词库中没有可导入的词：每行应为“词<Tab>拼音”，拼音的音节之间用 ' 分开（如 你好\tni'hao），没有导入。";
inline constexpr const char* kLibraryFileDamaged =
    "词库数据库 extended.db 已损坏，无法导入：请退出塔维输入法设置，把数据文件夹中的 extended.db 移走后再试。";
inline constexpr const char* kNotStarted = "导入未能开始。";
inline constexpr const char* kFileChanged = "文件在导入时被改动，没有导入。请等文件保存完毕后再导入。";
} // namespace importText

} // namespace kelvane
