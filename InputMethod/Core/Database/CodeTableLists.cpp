#include "InputMethod/Core/Database/CodeTableLists.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string_view>
#include <unordered_set>

namespace taviro {

CodeTableSet makeSetFromCodeTables(const std::vector<CodeTable>& records) {
    CodeTableSet set;
    set.reserve(records.size());
    for (const auto& r : records) set.insert(r);
    return set;
}

std::pair<bool, CodeTable> insertIntoCodeTableSet(CodeTableSet& set, const CodeTable& record) {
    auto [it, added] = set.insert(record);
    return {added, *it};
}

std::vector<CodeTable> mergeWithoutDuplicates(std::vector<CodeTable> x, const std::vector<CodeTable>& y) {
    if (x.empty()) return y;
    // Records are the same when their words are. The words of x are looked up
    // in place (x is given its whole room first, so they stay where they are),
    // and those of y are copied only when kept.
    const std::size_t own = x.size();
    x.reserve(own + y.size());
    std::unordered_set<std::string_view> present;
    present.reserve(own);
    for (std::size_t i = 0; i < own; ++i) present.insert(x[i].table);
    for (const auto& r : y)
        if (!present.count(r.table)) x.push_back(r);
    return x;
}

std::vector<CodeTable> arraySliceToArray(const std::vector<CodeTable>& records, std::size_t begin,
                                         std::size_t end) {
    end = std::min(end, records.size());
    if (begin >= end) return {};
    return std::vector<CodeTable>(records.begin() + static_cast<std::ptrdiff_t>(begin),
                                  records.begin() + static_cast<std::ptrdiff_t>(end));
}

void sortByWeight(std::vector<CodeTable>& records) {
    std::stable_sort(records.begin(), records.end(),
              [](const CodeTable& a, const CodeTable& b) { return a.weight > b.weight; });
}

std::string intToString(std::int64_t value) { return std::to_string(value); }

std::optional<double> weightFromText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        return std::nullopt;
    default:
        break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string owned(text);  // strtod needs a terminated text
    char* end = nullptr;
    double v = strtod_l(owned.c_str(), &end, cLocale);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return v;
}

} // namespace taviro
