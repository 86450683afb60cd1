/*
 * Computes the page's six key-statistic sums for a given or the local date, and empties the
 * statistics only after a copy of keys.db has been kept beside it. resetQuestion() fixes the
 * copy's name shown to the user, and reset() tries that name first; each reset() clears it again.
 * Old kept copies beyond kKeptCopies are pruned after the store is emptied.
 */
#include "Settings/Tables/KeyStatisticsPage.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Settings/DatabaseCopy.h"
#include "Settings/DatabaseFile.h"
#include "Settings/KeptCopies.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace kelvane {

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {
// The tag of the copy kept of emptied statistics: "keys.db.清空前-<time>".
constexpr const char* kKeptCopyTag = "清空前";
} // namespace

std::array<int64_t, 6> KeyStatisticsPage::counts(KeyLoggerType kind, year_month_day today) const {
    // Yesterday and 30 days back are calendar days, whatever the length of the day.
    const year_month_day yesterday{sys_days(today) - days(1)};
    // Thirty days are taken on sys_days, not as a month step: on 31 March this gives 1 March, so
    // the fourth sum is then this month again.
    const year_month_day monthBack{sys_days(today) - days(30)};
    auto day = [&](const year_month_day& d) {
        return store_.count(kind, int(d.year()), unsigned(d.month()), unsigned(d.day()));
    };
    auto month = [&](const year_month_day& d) { return store_.count(kind, int(d.year()), unsigned(d.month())); };
    // The order matches kCaptions: today, yesterday, this month, the month of monthBack, this
    // year, all time.
    return {day(today), day(yesterday), month(today), month(monthBack), store_.count(kind, int(today.year())),
            store_.totalCount(kind)};
}

// The date is read once, so all six sums refer to the same day even across midnight.
std::array<int64_t, 6> KeyStatisticsPage::counts(KeyLoggerType kind) const { return counts(kind, localToday()); }

KeyStatisticsPage::Question KeyStatisticsPage::resetQuestion() {
    // Remembered so that reset() tries the very name the user was shown.
    keepAs_ = plat::asideName(keysFile(), kKeptCopyTag, system_clock::now());
    return {"要清空按键统计吗？",
            "按键数和字数的统计会全部清零。清空前，现在的统计会另存为：\n" + keepAs_.string() +
                "\n（这样的副本只保留最近 " + std::to_string(kKeptCopies) + " 份。）",
            "清空", "取消"};
}

std::string KeyStatisticsPage::reset() {
    const fs::path keys = keysFile();
    // Without a prior question a name is made now; clearing keepAs_ keeps a later reset from
    // reusing a name that may since have been taken.
    const fs::path wanted = keepAs_.empty() ? plat::asideName(keys, kKeptCopyTag, system_clock::now()) : keepAs_;
    keepAs_.clear();
    const auto notKept = [](const std::string& why, const std::string& detail = {}) {
        plat::log("Kelvane: the key statistics were not emptied: " + why + (detail.empty() ? "" : " (" + detail + ")"));
        return "未能清空按键统计：无法保留现在的统计（" + why + "），统计未改变。";
    };
    std::error_code ec;
    fs::path kept;
    // symlink_status makes a link at keys.db count as present even when it leads nowhere, so it
    // reaches the refusal check. With no keys.db at all, nothing is copied and the store is still
    // emptied.
    if (fs::exists(fs::symlink_status(keys, ec))) {
        // Read as the input method opens it: what stands there that is not its own is set aside.
        if (const std::string refusal = ownSourceRefusal(keys); !refusal.empty())
            return "未能清空按键统计：" + refusal + "统计未改变。";
        // The copy is built under a temporary name and only takes a kept name through linkAs
        // below, once it is complete.
        TemporaryDatabase copy(keys);
        if (!copy.created()) return notKept("无法在统计文件旁写入文件");
        if (const auto error = copyDatabase(keys, copy.path(), CopySource::Own))
            return notKept("无法读取统计文件", error->detail);
        // What the user typed: theirs alone to read.
        fs::permissions(copy.path(), fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::path name = wanted;
        // EEXIST means the name is taken, so a new time-based name is tried, up to 100 times. Any
        // other error stops the loop and nothing is emptied.
        for (int attempt = 0; attempt < 100 && kept.empty(); ++attempt) {
            if (copy.linkAs(name)) kept = name;
            else if (errno == EEXIST) name = plat::asideName(keys, kKeptCopyTag, system_clock::now());
            else break;
        }
        if (kept.empty()) return notKept("无法在统计文件旁写入文件");
    }
    store_.cleanKeyLogger();
    if (!kept.empty())
        pruneKeptCopies(store_.folder(), keys.filename().string() + "." + kKeptCopyTag + "-", "", kKeptCopies, kept);
    return {};
}

year_month_day KeyStatisticsPage::localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 below.
    localtime_r(&now, &local);
    return year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} / day{unsigned(local.tm_mday)};
}

} // namespace kelvane
