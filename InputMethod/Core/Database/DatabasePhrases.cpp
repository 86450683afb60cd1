// Phrase, prediction and abbreviated lookups over dag.db.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>

#include "InputMethod/Core/Database/CodeTableLists.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Database/StoreSql.h"
#include "InputMethod/Core/Database/TimedGather.h"
#include "InputMethod/Core/FuzzyPinyin.h"
#include "InputMethod/Core/PyString.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

#include "InputMethod/Core/Double2Pinyin.h"

using sqlkit::SQLDatabase;

namespace taviro {

namespace {

// Positions whose last one is usable: not empty, first text not empty.
bool usablePositions(const SyllableAlternatives& s) {
    return !s.empty() && !s.back().empty() && !s.back().front().empty();
}

// The table of words of `count` syllables: "w3", or "jw3" for abbreviations.
std::string dagTable(const char* prefix, std::size_t count) {
    std::string name = prefix;
    name += std::to_string(count);
    return name;
}

std::string dagStatement(const std::string& table, const std::string& conditions) {
    return "SELECT Word FROM " + storesql::quoteIdentifier(table) + " WHERE " + conditions + " ";
}

// The conditions over the columns p1, p2, ... with a "?" for each value, and
// the values (digits, or the empty text) in their order. A value bound as text compares as the
// same text written in the statement, and the statement's text depends only
// on how many values each place holds, so the connection keeps it prepared.
struct BoundConditions {
    std::string text;
    std::vector<std::string> values;
};

BoundConditions boundConditions(const std::vector<std::vector<int>>& codes) {
    BoundConditions c;
    c.text = " ";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const auto& position = codes[i];
        if (i + 1 == codes.size() && !position.empty() && PyString::isBareInitialCode(position.front())) {
            const int low = position.front();
            const int high = (low & 0x80) ? (low | 0x3F) : (low | 0xFF);
            c.text += "p" + n + " >= ? and p" + n + " < ?     ";
            c.values.push_back(std::to_string(low));
            c.values.push_back(std::to_string(high));
            break;
        }
        // A place without codes holds the empty text, which no code equals.
        c.text += "p" + n + " in (?";
        c.values.push_back(position.empty() ? std::string() : std::to_string(position.front()));
        for (std::size_t k = 1; k < position.size(); ++k) {
            c.text += ",?";
            c.values.push_back(std::to_string(position[k]));
        }
        c.text += ") and ";
    }
    c.text.erase(c.text.size() >= 4 ? c.text.size() - 4 : 0);
    return c;
}

sqlkit::SQLArguments boundValues(const BoundConditions& c) {
    sqlkit::SQLArguments args;
    for (const auto& v : c.values) args.push_back(sqlkit::SQLValue(v));
    return args;
}

// One "Word" value: word|weight pairs. A row whose pairs do not parse gives
// nothing; a word left without a weight at the end is dropped.
void appendDagRow(std::string_view value, std::vector<CodeTable>& out) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t bar = value.find('|', start);
        if (bar == std::string_view::npos) bar = value.size();
        if (bar > start) pieces.push_back(value.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<CodeTable> row;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        auto weight = weightFromText(pieces[i + 1]);
        if (!weight) return;
        row.emplace_back("", std::string(pieces[i]), *weight, CodeTableFromType{});
    }
    out.insert(out.end(), row.begin(), row.end());
}

// The words of the imported libraries among the main dictionary's (`list`
// holds the user's words, then dag.db's, heaviest first). A word dag.db has
// keeps its place there, where its weight is known. The others follow the
// commonest dag.db words: the first, and the second when it is nearly as
// common (half its weight or more). For a reading dag.db lacks they come
// first, after the user's words (the strategies put the sentence before them).
std::vector<CodeTable> withLibraryWords(std::vector<CodeTable> list, const std::vector<CodeTable>& mainWords,
                                        const std::vector<CodeTable>& libraryWords) {
    const CodeTableSet present = makeSetFromCodeTables(list);
    std::vector<CodeTable> libraryOnly;
    CodeTableSet added;
    for (const auto& r : libraryWords)
        if (!present.count(r) && insertIntoCodeTableSet(added, r).first) libraryOnly.push_back(r);
    std::size_t commonest = std::min<std::size_t>(mainWords.size(), 1);
    if (mainWords.size() >= 2 && mainWords[1].weight >= mainWords[0].weight / 2) commonest = 2;
    std::size_t at = commonest ? 0 : list.size();
    for (std::size_t i = 0; i < commonest; ++i) {
        const auto found = std::find(list.begin(), list.end(), mainWords[i]);
        at = std::max(at, static_cast<std::size_t>(found - list.begin()) + 1);
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())), libraryOnly.begin(),
                libraryOnly.end());
    return list;
}

} // namespace

SyllableAlternatives Database::syllablesFromKey(const std::string& key, const Settings& settings) const {
    auto converter = d2f();
    if (!converter) return {};
    return PyString::syllableTextsForCodes(converter->convertDoublePinyin(key, settings));
}

SyllableAlternatives Database::initialsFromKey(const std::string& key) const {
    auto converter = d2f();
    if (!converter) return {};
    return PyString::syllableTextsForCodes(converter->convertDoublePinyinSyllables(key));
}

std::string Database::pinyinColumnConditions(const SyllableAlternatives& syllables) const {
    return pinyinColumnConditions(syllables, *currentSettings());
}

std::string Database::pinyinColumnConditions(const SyllableAlternatives& syllables,
                                             const Settings& settings) const {
    // The values written in place of their "?", each as an SQL text.
    const auto bound = boundConditions(expandFuzzySyllableCodes(PyString::syllableCodesForTexts(syllables), settings));
    std::string text;
    std::size_t next = 0;
    for (char ch : bound.text) {
        if (ch == '?' && next < bound.values.size())
            text += "'" + bound.values[next++] + "'";
        else
            text += ch;
    }
    return text;
}

Database::DagQuery Database::dagQuery(const char* table, std::size_t count, const SyllableAlternatives& syllables,
                                      const Settings& settings) const {
    const auto bound = boundConditions(expandFuzzySyllableCodes(PyString::syllableCodesForTexts(syllables), settings));
    return {dagStatement(dagTable(table, count), bound.text), boundValues(bound)};
}

std::vector<CodeTable> Database::dagWordsForQuery(const std::string& sql) { return dagWords({sql, {}}); }

namespace {

// What one dag.db connection has read: the words of each query, sorted, until
// the connection closes. dag.db is the bundle's and never written; one put in
// its place on disk is opened anew, with a memory of its own.
struct DagConnectionMemory {
    std::unordered_map<std::string, std::vector<CodeTable>> words;
    std::size_t records = 0;
};

// Words kept at most; beyond, what was kept is dropped and read again.
constexpr std::size_t kMaxDagWordsKept = 20000;

// The statement and its values; no text holds a NUL.
std::string dagMemoryKey(const std::string& sql, const sqlkit::SQLArguments& values) {
    std::string key = sql;
    for (const auto& v : values) {
        key += '\0';
        key += v.toText();
    }
    return key;
}

} // namespace

std::optional<std::vector<CodeTable>> Database::keptDagWords(const DagQuery& query) {
    std::optional<std::vector<CodeTable>> kept;
    inQueue(Queue::dag, [&](SQLDatabase* db) {
        if (!db) return;
        const auto& memory = storesql::connectionMemory<DagConnectionMemory>(db);
        if (auto it = memory.words.find(dagMemoryKey(query.sql, query.values)); it != memory.words.end())
            kept = it->second;
    });
    return kept;
}

std::vector<CodeTable> Database::dagWords(const DagQuery& query) {
    std::vector<CodeTable> records;
    inQueue(Queue::dag, [&](SQLDatabase* db) {
        if (!db) return;
        auto& memory = storesql::connectionMemory<DagConnectionMemory>(db);
        std::string key = dagMemoryKey(query.sql, query.values);
        if (auto it = memory.words.find(key); it != memory.words.end()) {
            records = it->second;
            return;
        }
        auto rs = db->executeQuery(query.sql, query.values);
        if (!rs) return;
        sqlkit::SQLError error;
        while (rs->next(&error)) {
            auto value = rs->stringForColumnIndex(0);
            if (value) appendDagRow(*value, records);
        }
        rs->close();
        sortByWeight(records);
        // Only what was read whole is kept.
        if (error.code() != 0) return;
        if (memory.records + records.size() > kMaxDagWordsKept) {
            memory.words.clear();
            memory.records = 0;
        }
        if (records.size() > kMaxDagWordsKept) return;
        memory.records += records.size();
        memory.words.emplace(std::move(key), records);
    });
    return records;
}

std::unordered_map<std::string, double> Database::characterWeights(const std::string& syllable) {
    std::unordered_map<std::string, double> weights;
    const auto code = PyString::syllableCodeForText(syllable);
    if (!code || PyString::isBareInitialCode(*code)) return weights;
    for (auto& r : dagWords({dagStatement(dagTable("w", 1), " p1 = ? "), {sqlkit::SQLValue(std::to_string(*code))}}))
        weights.emplace(std::move(r.table), r.weight);
    return weights;
}

namespace {

// Unit and record separators cannot occur in typed keys or syllable texts.
std::string phraseCacheKey(const std::string& key, int limit, const SyllableAlternatives& given) {
    std::string k = key;
    k += '\x1f';
    k += std::to_string(limit);
    for (const auto& position : given) {
        k += '\x1e';
        for (const auto& syllable : position) {
            k += syllable;
            k += '\x1f';
        }
    }
    return k;
}

} // namespace

std::vector<CodeTable> Database::phraseWordsByPinyinColumns(const std::string& key, int limit,
                                                            const SyllableAlternatives& given) {
    return phraseWords(key, limit, given).words;
}

Database::PhraseWords Database::phraseWords(const std::string& key, int limit, const SyllableAlternatives& given,
                                            const UserRows* known) {
    const auto settings = currentSettings();
    if (settings->disableDatabase && given.empty()) return {};

    // The answer depends on the syllables and the user-row limit as well as the
    // key: two callers asking the same key differently must not share an entry.
    const std::string cacheKey = phraseCacheKey(key, limit, given);
    std::uint64_t generation;
    {
        std::lock_guard lk(cacheMutex_);
        auto it = cache_.find(cacheKey);
        if (it != cache_.end()) return it->second;
        generation = cacheGeneration_;
    }

    const SyllableAlternatives syllables = given.empty() ? syllablesFromKey(key, *settings) : given;
    if (!usablePositions(syllables) || syllables.size() > 7) return {};
    const DagQuery dag = dagQuery("w", syllables.size(), syllables, *settings);

    const Hooks h = hooks();
    auto self = shared_from_this();
    auto before = [h](SubLookup which) {
        if (h.beforeSubLookup) h.beforeSubLookup(which);
    };
    // Sources that the settings leave empty start no task.
    std::vector<TimedGather::Lookup> lookups(3);
    // Rows left out because user.db was locked make the answer partial.
    auto userComplete = std::make_shared<std::atomic<bool>>(true);
    if (settings->userDict && !known)
        lookups[0] = [self, before, key, limit, userComplete] {
            before(SubLookup::userRows);
            bool complete = true;
            auto rows = self->userRowsByPy(key, limit, &complete);
            if (!complete) *userComplete = false;
            return rows;
        };
    // Words the connection kept need no task of their own.
    std::optional<std::vector<CodeTable>> keptDag = keptDagWords(dag);
    if (!keptDag)
        lookups[1] = [self, before, dag] {
            before(SubLookup::dagWords);
            return self->dagWords(dag);
        };
    if (settings->extendedDict && syllables.size() >= 2)
        lookups[2] = [self, before, syllables] {
            before(SubLookup::extendedWords);
            return self->extendedLookup(syllables);
        };
    auto results = TimedGather::run(std::move(lookups), std::chrono::steady_clock::now() + h.phraseWait);

    bool complete = true;
    auto take = [&](std::size_t i) {
        if (!results[i]) {
            complete = false;
            return std::vector<CodeTable>{};
        }
        return std::move(*results[i]);
    };
    auto userRows = take(0);
    // Rows read already are this list's as its own read gives them: the
    // heaviest `limit`, none for a limit below 1.
    if (settings->userDict && known) {
        const auto n = static_cast<std::size_t>(std::max(limit, 0));
        userRows.assign(known->rows.begin(), known->rows.begin() + static_cast<std::ptrdiff_t>(std::min(n, known->rows.size())));
        if (!known->complete) *userComplete = false;
    }
    auto dagRows = keptDag ? std::move(*keptDag) : take(1);
    auto extendedRows = take(2);
    PhraseWords merged;
    merged.userWords = userRows.size();
    merged.words = mergeWithoutDuplicates(std::move(userRows), dagRows);
    merged.mainWords = !dagRows.empty();
    merged.words = withLibraryWords(std::move(merged.words), dagRows, extendedRows);

    // A partial answer is returned but never remembered.
    if (complete && *userComplete) storeCachedPhrases(cacheKey, merged, generation);
    return merged;
}

std::optional<SyllableAlternatives> Database::predictionSyllables(const std::string& key,
                                                                  const SyllableAlternatives& given,
                                                                  const Settings& settings) const {
    for (char c : key)
        if (c >= 'A' && c <= 'Z') return std::nullopt;
    if (settings.disableDatabase) return std::nullopt;
    SyllableAlternatives syllables = given.empty() ? syllablesFromKey(key, settings) : given;
    if (!usablePositions(syllables)) return std::nullopt;
    if (auto code = PyString::syllableCodeForText(syllables.back().front());
        code && PyString::isBareInitialCode(*code))
        return std::nullopt;
    if (syllables.size() > 6) return std::nullopt;
    return syllables;
}

std::optional<SyllableAlternatives> Database::superSPSyllables(const std::string& key,
                                                               const SyllableAlternatives& given,
                                                               const Settings& settings) const {
    if (settings.disableDatabase) return std::nullopt;
    SyllableAlternatives syllables = given.empty() ? initialsFromKey(key) : given;
    if (syllables.size() < 2 || syllables.size() > 5) return std::nullopt;
    return syllables;
}

bool Database::predictionMayFind(const std::string& key, const SyllableAlternatives& syllables) const {
    return predictionSyllables(key, syllables, *currentSettings()).has_value();
}

bool Database::superSPMayFind(const std::string& key, const SyllableAlternatives& syllables) const {
    return superSPSyllables(key, syllables, *currentSettings()).has_value();
}

std::vector<CodeTable> Database::userTableLikeAndPhrase(const std::string& key,
                                                        const SyllableAlternatives& given) {
    const auto settings = currentSettings();
    const auto found = predictionSyllables(key, given, *settings);
    if (!found) return {};
    const SyllableAlternatives& syllables = *found;

    const std::string userSql = storesql::userPatternStatement(userDictTableName(*settings));
    const DagQuery dag = dagQuery("w", syllables.size() + 1, syllables, *settings);

    const Hooks h = hooks();
    auto self = shared_from_this();
    std::vector<TimedGather::Lookup> lookups(2);
    // An empty key would match every two-character key: no user part then.
    if (!key.empty() && settings->userDict)
        lookups[0] = [self, h, userSql, key] {
            if (h.beforeSubLookup) h.beforeSubLookup(SubLookup::userRows);
            std::vector<CodeTable> rows;
            self->userWordExtendingKey(userSql, key, rows);
            return rows;
        };
    std::optional<std::vector<CodeTable>> keptDag = keptDagWords(dag);
    if (!keptDag)
        lookups[1] = [self, h, dag] {
            if (h.beforeSubLookup) h.beforeSubLookup(SubLookup::dagWords);
            return self->dagWords(dag);
        };
    auto results = TimedGather::run(std::move(lookups), std::chrono::steady_clock::now() + h.predictionWait);
    if (keptDag) results[1] = std::move(keptDag);

    for (auto& r : results)
        if (r && !r->empty()) return {r->front()};
    return {};
}

std::vector<CodeTable> Database::superSPWords(const std::string& key, const SyllableAlternatives& given) {
    const auto settings = currentSettings();
    const auto found = superSPSyllables(key, given, *settings);
    if (!found) return {};
    const SyllableAlternatives& syllables = *found;
    const DagQuery initialsQuery = dagQuery("jw", syllables.size(), syllables, *settings);

    const Hooks h = hooks();
    auto self = shared_from_this();
    std::vector<TimedGather::Lookup> lookups(2);
    if (settings->userDict)
        lookups[0] = [self, h, key] {
            if (h.beforeSubLookup) h.beforeSubLookup(SubLookup::userRows);
            std::vector<CodeTable> rows;
            self->userWordsByInitials(key, rows);
            return rows;
        };
    std::optional<std::vector<CodeTable>> keptDag = keptDagWords(initialsQuery);
    if (!keptDag)
        lookups[1] = [self, h, initialsQuery] {
            if (h.beforeSubLookup) h.beforeSubLookup(SubLookup::dagWords);
            return self->dagWords(initialsQuery);
        };
    auto results = TimedGather::run(std::move(lookups), std::chrono::steady_clock::now() + h.predictionWait);
    if (keptDag) results[1] = std::move(keptDag);

    std::vector<CodeTable> user = results[0] ? std::move(*results[0]) : std::vector<CodeTable>{};
    if (user.size() >= 2) {
        user.resize(2);
        return user;
    }
    const std::vector<CodeTable> dag = results[1] ? std::move(*results[1]) : std::vector<CodeTable>{};
    const auto present = makeSetFromCodeTables(user);
    const std::size_t wanted = 2 - user.size();
    for (std::size_t i = 0; i < wanted && i < dag.size(); ++i)
        if (!present.count(dag[i])) user.push_back(dag[i]);
    return user;
}

} // namespace taviro
