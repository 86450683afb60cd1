#pragma once
#include "Settings/Functions/ModelManager.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvane {

// The key statistics page: six sums of "keys.db" (today, yesterday, this month, the month
// 30 days back, this year, all time) of key presses or of characters.
class KeyStatisticsPage {
public:
    explicit KeyStatisticsPage(ModelManager& store) : store_(store) {}

    // What each of the six sums counts, as its caption says: the fourth is the calendar
    // month of the day 30 days back (the month before, except on the 31st, and on 1
    // March it is January).
    static constexpr std::array<const char*, 6> kCaptions = {"今天", "昨天", "本月", "30 天前那天所在的月", "今年",
                                                             "全部"};

    // The six sums for `kind` on the local date `today`.
    std::array<int64_t, 6> counts(KeyLoggerType kind, std::chrono::year_month_day today) const;
    // The same for the current local date.
    std::array<int64_t, 6> counts(KeyLoggerType kind) const;

    // The question asked before the reset: its first button empties, 取消 keeps.
    struct Question {
        std::string message, informative, confirm, cancel;
    };
    // Names the copy that the next reset() keeps.
    Question resetQuestion();
    // How many copies of emptied statistics stay beside keys.db.
    static constexpr std::size_t kKeptCopies = 3;
    // Keeps a copy of keys.db beside it ("keys.db.清空前-<time>", the name the question
    // gave when it is still free), then empties the statistics; only the newest
    // kKeptCopies copies stay. When no copy can be kept nothing is emptied. Empty when
    // done, else the sentence for the user.
    std::string reset();

    // Today's date in the local time zone.
    static std::chrono::year_month_day localToday();

private:
    std::filesystem::path keysFile() const { return store_.folder() / "keys.db"; }

    ModelManager& store_;
    std::filesystem::path keepAs_;
};

} // namespace kelvane
