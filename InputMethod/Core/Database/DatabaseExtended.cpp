// Extended word libraries in extended.db.
#include "InputMethod/Core/Database/CodeTableLists.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Database/StoreSql.h"
#include "InputMethod/Core/FuzzyPinyin.h"
#include "InputMethod/Core/PyString.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

using sqlkit::SQLDatabase;

namespace taviro {

namespace {

// Libraries spell ü as the keys do (lve, nve) or as ü; the syllable table
// writes lue, nue, lv and nv.
void addLibrarySpellings(std::vector<std::string>& texts) {
    // Maps each syllable-table spelling to the spellings libraries may use instead, so {"lue"}
    // becomes {"lue", "lve", "lüe"} and {"nv"} becomes {"nv", "nü"}.
    static const std::pair<const char*, std::vector<const char*>> spellings[] = {
        {"lue", {"lve", "lüe"}}, {"nue", {"nve", "nüe"}}, {"lv", {"lü"}}, {"nv", {"nü"}}};
    // The count is taken before the loop, so spellings appended here are not scanned again and
    // cannot add more.
    const std::size_t typed = texts.size();
    for (std::size_t i = 0; i < typed; ++i)
        for (const auto& [standard, others] : spellings)
            if (texts[i] == standard) texts.insert(texts.end(), others.begin(), others.end());
}

} // namespace

// Same clause, built with the settings current at the call.
std::string Database::extendedWhereClause(const SyllableAlternatives& syllables) const {
    return extendedWhereClause(syllables, *currentSettings());
}

std::string Database::extendedWhereClause(const SyllableAlternatives& syllables, const Settings& settings) const {
    // Back and forth through the codes: standard spellings plus fuzzy partners;
    // every text in the result comes from the syllable table.
    auto texts = PyString::syllableTextsForCodes(
        expandFuzzySyllableCodes(PyString::syllableCodesForTexts(syllables), settings));
    // Each position gets the library spellings of its ü syllables, so the IN lists below match
    // rows written either way.
    for (auto& position : texts) addLibrarySpellings(position);
    std::string text = " ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const auto& position = texts[i];
        // A last position whose first text is a bare initial becomes a range instead of a list.
        // For "b" in the third place: p3 >= 'b' and p3 < 'bzzzzzzzz', which holds every text
        // beginning with b.
        if (i + 1 == texts.size() && !position.empty()) {
            auto code = PyString::syllableCodeForText(position.front());
            if (code && PyString::isBareInitialCode(*code)) {
                text += "p" + n + " >= '" + position.front() + "' and p" + n + " < '" + position.front() +
                        "zzzzzzzz'     ";
                break;
            }
        }
        text += "p" + n + " in ('";
        for (std::size_t k = 0; k < position.size(); ++k) {
            if (k) text += "','";
            text += position[k];
        }
        text += "') and ";
    }
    // Drops the last "and " of a list clause, or four padding spaces after a range; with no
    // positions the lone " " is erased to an empty text.
    text.erase(text.size() >= 4 ? text.size() - 4 : 0);
    return text;
}

std::vector<CodeTable> Database::extendedLookup(const SyllableAlternatives& syllables) {
    std::vector<CodeTable> records;
    const auto settings = currentSettings();
    if (settings->disableDatabase || !settings->extendedDict) return records;
    // Libraries have tables w2 through w10 only, one per syllable count.
    if (syllables.size() < 2 || syllables.size() > 10) return records;
    const std::string sql = "SELECT Word,Weight FROM " +
                            storesql::quoteIdentifier(std::string("w").append(std::to_string(syllables.size()))) + " WHERE " +
                            extendedWhereClause(syllables, *settings) + "  ORDER BY Weight";
    // Runs on the extended queue; with no connection or a failed query the list stays empty.
    inQueue(Queue::extended, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery(sql, sqlkit::SQLArguments{});
        if (!rs) return;
        CodeTableSet seen;
        while (rs->next()) {
            auto word = rs->stringForColumnIndex(0);
            if (!word) continue;
            // Rows come lightest first, so of duplicate words the lightest is kept; records have
            // no code.
            CodeTable r("", *word, rs->doubleForColumnIndex(1), CodeTableFromType{});
            if (insertIntoCodeTableSet(seen, r).first) records.push_back(std::move(r));
        }
        rs->close();
    });
    return records;
}

} // namespace taviro
