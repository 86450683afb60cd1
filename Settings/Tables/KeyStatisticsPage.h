#pragma once
#include "Settings/Functions/ModelManager.h"

#include <array>
#include <chrono>
#include <cstdint>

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
    // Empties the statistics.
    void reset();

    // Today's date in the local time zone.
    static std::chrono::year_month_day localToday();

private:
    ModelManager& store_;
};

} // namespace kelvane
