/*
 * Shared query steps for the pinyin strategies: per-query caches that let concurrent lookups share
 * one read of the code table, the user rows and the SunPinyin sentence, plus helpers that build
 * and merge candidate lists. MainTableRows fills each part once through call_once, and Sentence
 * fills its value once through a claim flag guarded by a mutex and condition variable. Later
 * lookups take the stored value instead of reading again. PreviousList keeps the last non-empty
 * answer under a mutex, so a late query can fall back on it. Tasks offer results into
 * plat::SealedResults slots, and mergeKeyed walks the sealed slots from the highest key down.
 */
#include "InputMethod/Core/Engine/PinyinQuerySteps.h"

#include <algorithm>
#include <unordered_set>

#include "InputMethod/Core/Database/CodeTableLists.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Engine/EngineText.h"

namespace taviro {

namespace {
// Settings.codeTableName value under which every main-table read is skipped and an empty list is
// returned without touching the store.
constexpr const char* kNoMainTable = "不使用主码表";
}

// Each part is read at most once per instance, so concurrent lookups with different limits share
// one store read. The exact read must come first because the emptySlide case depends on whether it
// found anything. Cancellation is checked only before the prefix read, and a call made after both
// reads returns at once.
std::optional<PinyinQuerySteps::Records> PinyinQuerySteps::MainTableRows::rows(
    const StrategyEnvironment& env, const Settings& settings, const std::string& buffer, int limit,
    const QueryCancel& cancel) {
    if (settings.codeTableName == kNoMainTable) return Records{};
    Database& store = *env.database;
    std::call_once(exactOnce_, [&] {
        exact_ = store.codeTablePrefixQuery(buffer, false);
        // The release store pairs with the acquire load in rowsIfRead, so a thread that sees the
        // flag also sees exact_ fully written; the same holds for prefixRead_ and prefix_.
        exactRead_.store(true, std::memory_order_release);
    });
    // Example: with revealCode off and emptySlide on, a buffer with no exact rows needs the prefix
    // read; with one exact row the prefix read is skipped.
    const bool wantsPrefix = settings.revealCode || (exact_.empty() && settings.emptySlide);
    if (wantsPrefix) {
        // Returning std::nullopt rather than the exact rows lets the caller offer nothing, so its
        // slot stays empty.
        if (cancel.isCancelled()) return std::nullopt;
        std::call_once(prefixOnce_, [&] {
            prefix_ = store.codeTablePrefixQuery(buffer, true);
            prefixRead_.store(true, std::memory_order_release);
        });
    }
    return share(settings, limit);
}

// Non-blocking counterpart of rows: it never reads the store and answers only when the flags show
// that every part these settings need has been read. exactRead_ is tested first because
// wantsPrefix looks at exact_.
std::optional<PinyinQuerySteps::Records> PinyinQuerySteps::MainTableRows::rowsIfRead(const Settings& settings,
                                                                                     int limit) const {
    if (settings.codeTableName == kNoMainTable) return Records{};
    if (!exactRead_.load(std::memory_order_acquire)) return std::nullopt;
    const bool wantsPrefix = settings.revealCode || (exact_.empty() && settings.emptySlide);
    if (wantsPrefix && !prefixRead_.load(std::memory_order_acquire)) return std::nullopt;
    return share(settings, limit);
}

// One lookup's share of the rows read.
PinyinQuerySteps::Records PinyinQuerySteps::MainTableRows::share(const Settings& settings, int limit) const {
    // Copies the cached rows so each lookup gets its own list and the shared rows stay intact.
    // Exact rows are never capped; only prefix rows are. Example with revealCode: 3 exact rows, 10
    // prefix rows and limit 5 give 8 rows.
    Records list = exact_;
    if (settings.revealCode)
        append(list, capped(prefix_, limit));
    else if (list.empty() && settings.emptySlide)
        list = capped(prefix_, 1);
    return list;
}

// A lone syllable takes its characters straight from py2hz, several syllables go through the
// store's column phrase lookup with a user-row limit of 0, and an empty reading yields nothing.
// Every record is retagged as main-table and given the whole buffer as its code, so choosing it
// consumes all the keys.
PinyinQuerySteps::Records PinyinQuerySteps::readingWords(const StrategyEnvironment& env,
                                                         const BundleTables::Py2hz& py2hz, const std::string& buffer,
                                                         const std::vector<std::string>& reading, int limit) {
    Records words;
    if (reading.size() == 1) {
        if (auto it = py2hz.find(reading.front()); it != py2hz.end())
            words = characterRecords(it->second, static_cast<std::size_t>(limit));
    } else if (!reading.empty()) {
        // Without the user's words (a user-row limit of 0): those learnt
        // under these keys lead the whole buffer's list already, and would
        // take the places of this reading's words.
        SyllableAlternatives syllables;
        for (const auto& s : reading) syllables.push_back({s});
        words = capped(env.database->phraseWordsByPinyinColumns(buffer, 0, syllables), limit);
    }
    for (auto& r : words) {
        r.from |= CodeTableFromType::mainCodeTable;
        r.code = buffer;
    }
    return words;
}

// Round-robin by rank. Lists {A1,A2}, {B1} and {C1,C2} with each 2 give A1 B1 C1 A2 C2. Shorter
// lists simply drop out of later rounds, and no duplicates are removed here.
PinyinQuerySteps::Records PinyinQuerySteps::takingTurns(const std::vector<Records>& lists, std::size_t each) {
    Records out;
    for (std::size_t i = 0; i < each; ++i)
        for (const auto& list : lists)
            if (i < list.size()) out.push_back(list[i]);
    return out;
}

// A non-empty result replaces the remembered list and buffer. An empty one falls back on the
// remembered list only when the query was late and its buffer extends the remembered one. Example:
// with "ni" remembered, a late empty answer for "nih" gets the old list, but one for "wo" gets
// nothing.
PinyinQuerySteps::Records PinyinQuerySteps::PreviousList::answer(const std::string& buffer, Records found,
                                                                 bool late) {
    std::lock_guard lk(m_);
    if (!found.empty()) {
        buffer_ = buffer;
        list_ = found;
        return found;
    }
    return late && extends(buffer) ? list_ : Records{};
}

PinyinQuerySteps::Records PinyinQuerySteps::PreviousList::list() const {
    std::lock_guard lk(m_);
    return list_;
}

PinyinQuerySteps::Records PinyinQuerySteps::PreviousList::listFor(const std::string& buffer) const {
    std::lock_guard lk(m_);
    return extends(buffer) ? list_ : Records{};
}

// The empty-buffer test keeps a cleared list from matching, since every string begins with the
// empty string.
bool PinyinQuerySteps::PreviousList::extends(const std::string& buffer) const {
    return !buffer_.empty() && buffer.compare(0, buffer_.size(), buffer_) == 0;
}

// Both fields are reset under the same lock, so extends never sees a buffer without its list.
void PinyinQuerySteps::PreviousList::clear() {
    std::lock_guard lk(m_);
    buffer_.clear();
    list_.clear();
}

// Late either when the wait hit its deadline or when the whole query took at least the per-lookup
// deadline, even with every task done. Example: a 50 ms lookup deadline and 60 ms elapsed count as
// late.
bool PinyinQuerySteps::ranLate(bool waitEndedInTime, std::chrono::steady_clock::time_point start,
                               const StrategyEnvironment& env) {
    return !waitEndedInTime || std::chrono::steady_clock::now() - start >= env.deadlines.lookup;
}

Database::UserRows PinyinQuerySteps::userDictionaryRows(const StrategyEnvironment& env, const std::string& buffer) {
    // Capped at 100 regardless of any lookup's limit, so one read can serve every lookup that
    // shares it.
    return env.database->userRowsOf(buffer, 100);
}

// found.words begins with found.userWords learnt words. The query's rows (capped at limit) come
// first, then the list's own user words not already among them, and that count becomes the new
// userWords boundary. Example: query rows {A,B}, list user words {B,C} and rest {D} give {A,B,C,D}
// with userWords 3. The std::min guards a userWords count larger than the list.
void PinyinQuerySteps::withUserWords(Database::PhraseWords& found, Records userRows, int limit) {
    const auto userEnd = found.words.begin() + static_cast<std::ptrdiff_t>(std::min(found.userWords, found.words.size()));
    // Words the list read itself stay, behind the query's.
    Records user = mergeWithoutDuplicates(capped(std::move(userRows), limit), Records(found.words.begin(), userEnd));
    // Moving out of the tail is harmless because found.words is replaced two lines down, and the
    // user part was copied out first.
    const Records others(std::make_move_iterator(userEnd), std::make_move_iterator(found.words.end()));
    found.userWords = user.size();
    found.words = mergeWithoutDuplicates(std::move(user), others);
}

PinyinQuerySteps::Records PinyinQuerySteps::userRowsAs(Records rows, bool markMainTable) {
    if (markMainTable)
        for (auto& r : rows) r.from |= CodeTableFromType::mainCodeTable;
    return rows;
}

// A negative limit keeps everything; a limit of 0 empties the list.
PinyinQuerySteps::Records PinyinQuerySteps::capped(Records list, int limit) {
    if (limit >= 0 && list.size() > static_cast<std::size_t>(limit)) list.resize(static_cast<std::size_t>(limit));
    return list;
}

void PinyinQuerySteps::append(Records& to, const Records& from) { to.insert(to.end(), from.begin(), from.end()); }

void PinyinQuerySteps::appendUserAndMain(Records& to, Records user, Records main, const Settings& settings) {
    // After the swap, `main` holds the user rows, so with codetableInUserDict on they are appended
    // first.
    if (settings.codetableInUserDict) std::swap(user, main);
    append(to, main);
    append(to, user);
}

std::function<void()> PinyinQuerySteps::customPhraseTask(std::shared_ptr<const StrategyEnvironment> env,
                                                         std::string buffer, plat::SealedResults<Records> table,
                                                         std::size_t slot,
                                                         std::shared_ptr<const QueryCancel> cancel) {
    // The closure owns its environment, buffer, table handle and cancel, so it can run after the
    // caller returns. When sourceMayRun refuses, the slot is left empty.
    return [env = std::move(env), buffer = std::move(buffer), table, slot, cancel = std::move(cancel)] {
        if (!InputDeletage::sourceMayRun(*env, "customPhrase", *cancel)) return;
        table.offer(slot, env->database->customPhrases(buffer));
    };
}

// Spellings missing from the table or left with no characters are dropped. A single remaining list
// is concatenated in order without reading weights. Otherwise this is a k-way merge on the weight
// of each list's next character, and the strict > keeps the earlier spelling on a tie. Example:
// typed head weight 5 and partner head 8 take the partner's character first; then typed 5 against
// the partner's next 3 takes the typed one.
std::string PinyinQuerySteps::syllableCharacters(Database& store, const BundleTables::Py2hz& table,
                                                 const std::vector<std::string>& spellings, std::size_t cap) {
    struct Spelling {
        std::string syllable;
        std::vector<std::string> characters;
        std::unordered_map<std::string, double> weights;
        std::size_t next = 0;
        // Called only while next < characters.size(); a character with no stored weight counts as
        // 0.
        double weightOfNext() const {
            const auto it = weights.find(characters[next]);
            return it == weights.end() ? 0 : it->second;
        }
    };
    std::vector<Spelling> lists;
    for (const auto& s : spellings) {
        auto it = table.find(s);
        if (it == table.end()) continue;
        Spelling list;
        list.syllable = s;
        list.characters = utf8Characters(it->second);
        if (cap && list.characters.size() > cap) list.characters.resize(cap);
        if (!list.characters.empty()) lists.push_back(std::move(list));
    }
    std::string out;
    if (lists.size() == 1) {
        for (const auto& c : lists.front().characters) out += c;
        return out;
    }
    // Weights are read only when two or more lists remain, sparing a store query for a lone
    // spelling.
    for (auto& l : lists) l.weights = store.characterWeights(l.syllable);
    // Each spelling's list is already commonest first: take the heavier head
    // each time (the typed spelling's on a tie).
    for (;;) {
        Spelling* best = nullptr;
        for (auto& l : lists)
            if (l.next < l.characters.size() && (!best || l.weightOfNext() > best->weightOfNext())) best = &l;
        if (!best) return out;
        out += best->characters[best->next++];
    }
}

void PinyinQuerySteps::offerTextReplacements(const StrategyEnvironment& env, const std::string& buffer,
                                             const plat::SealedResults<Records>& table, std::size_t slot,
                                             const QueryCancel& cancel) {
    if (InputDeletage::sourceMayRun(env, "textReplacement", cancel))
        table.offer(slot, env.database->textReplacementPhrases(buffer));
}

// The custom phrases' texts seed `seen`, so a keyed record with the same text is dropped, and
// placeCustomPhrases puts the custom one in afterwards. Records are moved out of `got`, hence the
// non-const reference. Slots above topKey other than the custom one are not read here.
PinyinQuerySteps::Records PinyinQuerySteps::mergeKeyed(std::vector<std::optional<Records>>& got,
                                                       std::size_t topKey, std::size_t customSlot) {
    const Records custom = got[customSlot] ? std::move(*got[customSlot]) : Records{};
    std::unordered_set<std::string> seen;
    for (const auto& c : custom) seen.insert(c.table);
    Records result;
    // Counts from topKey down to 0 inclusive; testing `key-- > 0` before use avoids wrapping the
    // unsigned index below zero.
    for (std::size_t key = topKey + 1; key-- > 0;) {
        if (key == customSlot || !got[key]) continue;
        for (auto& r : *got[key])
            if (seen.insert(r.table).second) result.push_back(std::move(r));
    }
    placeCustomPhrases(result, custom);
    return result;
}

// Only the first caller, whether through fill or get, wins, so compute runs at most once per
// Sentence.
bool PinyinQuerySteps::Sentence::claim() {
    std::lock_guard lk(m_);
    if (claimed_) return false;
    claimed_ = true;
    return true;
}

// filled_ is set even for an empty optional, so waiters stop waiting when there is no sentence;
// notify_all wakes every waiting get.
void PinyinQuerySteps::Sentence::publish(std::optional<CodeTable> value) {
    std::lock_guard lk(m_);
    value_ = std::move(value);
    filled_ = true;
    ready_.notify_all();
}

void PinyinQuerySteps::Sentence::fill(const Compute& compute) {
    if (claim()) publish(compute());
}

// The computing thread publishes even when it finishes late, so waiters and placed() can still use
// the value, but it returns std::nullopt to its own caller when past the deadline. A waiter
// returns std::nullopt on timeout.
std::optional<CodeTable> PinyinQuerySteps::Sentence::get(const Compute& compute,
                                                         std::chrono::steady_clock::time_point deadline) {
    if (claim()) {
        auto value = compute();
        publish(value);
        return std::chrono::steady_clock::now() <= deadline ? value : std::nullopt;
    }
    std::unique_lock lk(m_);
    if (!ready_.wait_until(lk, deadline, [&] { return filled_; })) return std::nullopt;
    return value_;
}

std::optional<CodeTable> PinyinQuerySteps::Sentence::placed() {
    std::lock_guard lk(m_);
    // Returns the value only after setPlaced, that is, after a phrase list took the sentence in.
    return placed_ ? value_ : std::nullopt;
}

void PinyinQuerySteps::Sentence::setPlaced() {
    std::lock_guard lk(m_);
    placed_ = true;
}

// The prediction runs on a side task while phrases runs here. The sentence goes in only when the
// main dictionary found nothing, at index userWords. It is moved up if it already sits later, and
// left alone if it is among the user words. Example: userWords 1 and [U, P, S] with sentence S
// give [U, S, P].
PinyinQuerySteps::Records PinyinQuerySteps::phrasesThenSentence(const std::function<Database::PhraseWords()>& phrases,
                                                                Sentence& sentence,
                                                                const Sentence::Compute& computeSentence,
                                                                std::function<Records()> prediction,
                                                                std::chrono::steady_clock::time_point deadline) {
    plat::SealedResults<Records> predicted(1);
    plat::TaskGroup side;
    if (prediction)
        side.async([predicted, prediction = std::move(prediction)] { predicted.offer(0, prediction()); });
    Database::PhraseWords found = phrases();
    Records list = std::move(found.words);
    // Without a word of the main dictionary the sentence leads, behind the
    // user's own words: a library word, weighed by the language model, is
    // never likelier than the best sentence unless it is that sentence.
    if (!found.mainWords)
        if (auto s = sentence.get(computeSentence, deadline)) {
            const std::size_t at = std::min(found.userWords, list.size());
            const auto same = std::find(list.begin(), list.end(), *s);
            if (same == list.end() || same - list.begin() >= static_cast<std::ptrdiff_t>(at)) {
                if (same != list.end()) list.erase(same);
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(*s));
                sentence.setPlaced();
            }
        }
    // The side task gets the same deadline. An empty sealed slot means no prediction arrived, and
    // a prediction that did arrive goes in at index 2, or at the end of a shorter list.
    side.waitUntil(deadline);
    if (auto got = std::move(predicted.seal()[0])) insertAtOrAppend(list, list.size() >= 2 ? 2 : list.size(), *got);
    return list;
}

} // namespace taviro
