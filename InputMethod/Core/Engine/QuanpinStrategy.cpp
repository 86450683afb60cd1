/*
 * Full-pinyin candidate search. SunPinyin splits the buffer into its likeliest syllable reading
 * plus a few alternatives, and candidatesFromBuffer fans lookups out as tasks that offer into
 * keyed slots: first-syllable characters, shorter prefixes, the whole buffer, text replacements,
 * custom phrases and other readings. Each lookup runs its own sources (user rows, code table,
 * SuperSP, assembled phrases) under a per-lookup deadline and a child cancel. The shared Query
 * carries the per-query caches (main rows, user rows, sentence), so concurrent lookups read each
 * only once. After the query deadline the slots are sealed and the other readings and as-typed
 * sentence are placed. The merged list then passes through PreviousList.
 */
#include "InputMethod/Core/Engine/QuanpinStrategy.h"

#include <algorithm>

#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Engine/EngineText.h"
#include "InputMethod/Core/Engine/PinyinQuerySteps.h"
#include "InputMethod/Core/FuzzyPinyin.h"
#include "InputMethod/Core/PyString.h"
#include "InputMethod/Core/Settings.h"
#include "Platform/Dispatch/ConcurrentQueue.h"
#include "Platform/Dispatch/SealedResults.h"
#include "Platform/Dispatch/TaskGroup.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"

namespace taviro {

namespace {

// Keys 0 to 4 hold the first syllable and the prefix lookups, so these start above them.
// mergeKeyed walks down from kTextReplacementKey, so text replacements lead and long-input
// whole-buffer words follow. The custom and other-readings slots are handled separately.
constexpr std::size_t kLongInputKey = 10;
constexpr std::size_t kTextReplacementKey = 11;
constexpr std::size_t kCustomSlot = 12;
constexpr std::size_t kOtherReadingsSlot = 13;
// dag.db's weight of a word among the commonest tenth of its two-syllable
// words (西安 11974, 提案 7780; 堤岸 6550 and 罹厄 6125 lie below).
constexpr double kCommonWordWeight = 7200;

using Records = std::vector<CodeTable>;
using Steps = PinyinQuerySteps;

void markMainTable(Records& list) {
    for (auto& r : list) r.from |= CodeTableFromType::mainCodeTable;
}

// The syllable and its enabled fuzzy variants, as texts.
std::vector<std::string> variantsOf(const std::vector<std::string>& syllable, const Settings& s) {
    // The syllable is round-tripped through codes so fuzzy expansion works on codes. Only the
    // first group is read because one syllable was passed in, and empty texts are dropped.
    const auto groups = PyString::syllableTextsForCodes(
        expandFuzzySyllableCodes(PyString::syllableCodesForTexts({syllable}), s));
    std::vector<std::string> out;
    if (!groups.empty())
        for (const auto& t : groups.front())
            if (!t.empty()) out.push_back(t);
    return out;
}

// The typed spelling of a syllable: corrections SunPinyin applies map back.
std::string corrected(std::string typed) {
    // Each rule is applied once, at its first occurrence, in the order listed. Example: "guen"
    // becomes "gun".
    static const std::pair<const char*, const char*> rules[] = {
        {"uei", "ui"}, {"uen", "un"}, {"iou", "iu"}, {"mg", "ng"}, {"gn", "ng"}};
    for (const auto& [from, to] : rules) {
        const auto at = typed.find(from);
        if (at != std::string::npos) typed.replace(at, std::char_traits<char>::length(from), to);
    }
    return typed;
}

// Counts how many buffer keys from `at` spell `syllable`. An exact match gives its length, clipped
// to what remains. Otherwise the syllable's length and one more are tried through corrected, since
// a rule such as uei to ui shortens by one. Example: buffer "guei" with syllable "gui" rejects
// "gue" and accepts "guei", giving 4.
std::size_t typedLength(const std::string& buffer, std::size_t at, const std::string& syllable) {
    const std::size_t rest = buffer.size() - at;
    if (buffer.compare(at, syllable.size(), syllable) == 0) return std::min(syllable.size(), rest);
    for (std::size_t len : {syllable.size(), syllable.size() + 1}) {
        if (len > rest) continue;
        if (corrected(buffer.substr(at, len)) == syllable) return len;
    }
    return std::min(syllable.size(), rest);
}

} // namespace

QuanpinStrategy::QuanpinStrategy(StrategyEnvironment environment) : InputDeletage(std::move(environment)) {
    applyFuzzyOptions();
}

void QuanpinStrategy::applyFuzzyOptions() { startSunpinyinSetUp(true); }

std::vector<std::vector<std::string>> QuanpinStrategy::pinyin() const {
    // Returns a copy under mutex_ because candidatesFromBuffer replaces pinyin_ on the querying
    // thread.
    std::lock_guard lk(mutex_);
    return pinyin_;
}

std::vector<CodeTable> QuanpinStrategy::candidateCache() const { return previous_.list(); }

// Clearing stops a new composition from reusing the last list through a buffer that happens to
// extend the old one.
void QuanpinStrategy::compositionEnded() { previous_.clear(); }

std::vector<CodeTable> QuanpinStrategy::strategyCandidates(const std::string& buffer, bool) {
    return candidatesFromBuffer(buffer);
}

// Gives each syllable the buffer prefix that covers it and every syllable before it, skipping
// apostrophes on both sides. Example: "xi'an" with {xi, an} gives "xi'" and then the whole buffer
// "xi'an".
std::vector<std::string> QuanpinStrategy::syllableSpans(const std::string& buffer,
                                                       const std::vector<std::string>& syllables) {
    std::vector<std::string> spans;
    std::size_t at = 0;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        while (at < buffer.size() && buffer[at] == '\'') ++at;
        at += typedLength(buffer, at, syllables[i]);
        while (at < buffer.size() && buffer[at] == '\'') ++at;
        // Keys after the last syllable (digits, letters SunPinyin left out)
        // stay in the buffer for what comes next.
        spans.push_back(i + 1 == syllables.size() && at >= buffer.size() ? buffer : buffer.substr(0, at));
    }
    return spans;
}

std::vector<CodeTable> QuanpinStrategy::candidatesFromBuffer(const std::string& buffer) {
    // Buffers holding an uppercase ASCII letter get no candidates and start no lookup.
    if (containsUpperAscii(buffer)) return {};

    const auto start = plat::TaskGroup::Clock::now();
    auto query = std::make_shared<Query>();
    query->inputBuffer = buffer;
    query->env = environmentPtr();
    query->settings = query->env->settings();
    query->wrapper = sunpinyinWrapper();
    query->py2hz = py2hzDic();
    // The first reading becomes the query's syllables and is erased from `readings`, so only the
    // alternatives are left there for the other-readings task.
    std::vector<Reading> readings = readingsOf(query->wrapper.get(), buffer);
    const std::vector<std::string> syllables = readings.empty() ? std::vector<std::string>{} : readings.front();
    if (!readings.empty()) readings.erase(readings.begin());
    for (const auto& s : syllables) query->pinyin.push_back({s});
    query->spans = syllableSpans(buffer, syllables);
    {
        // pinyin_ is published before any task starts, so pinyin() already reflects this buffer
        // while the lookups run.
        std::lock_guard lk(mutex_);
        pinyin_ = query->pinyin;
    }
    const QueryPtr q = query;
    const std::size_t n = q->pinyin.size();
    const auto cancel = std::make_shared<QueryCancel>();

    // There is one slot per key up to kOtherReadingsSlot. For up to four syllables the whole
    // buffer offers at key n with limit 30; above four it offers at kLongInputKey with limit 2.
    // Example: 5 syllables go to key 10, and 2 syllables go to key 2.
    plat::SealedResults<Records> table(kOtherReadingsSlot + 1);
    plat::TaskGroup group;
    plat::ConcurrentQueue queue("subBufferQueue");
    // The whole list has a task of its own. The text replacements, the custom
    // phrases, the first syllable's characters and the shorter prefixes
    // (longest first) share another: the prefixes' phrase reads queue on the
    // same store anyway, and rows read by the first lookup are taken at once
    // by the others.
    if (n > 4)
        queue.async(group, [q, table, cancel, n] { table.offer(kLongInputKey, lookup(q, n, 2, cancel, true)); });
    else if (n > 0)
        queue.async(group, [q, table, cancel, n] { table.offer(n, lookup(q, n, 30, cancel, true)); });
    // Inside this task the order is text replacements, custom phrases, first-syllable characters,
    // then prefixes from the longest down to one syllable, 5 words each.
    queue.async(group, [q, table, cancel, n, custom = Steps::customPhraseTask(q->env, q->inputBuffer, table,
                                                                                kCustomSlot, cancel)] {
        Steps::offerTextReplacements(*q->env, q->inputBuffer, table, kTextReplacementKey, *cancel);
        custom();
        if (n > 0 && sourceMayRun(*q->env, "firstSyllable", *cancel)) {
            // Every character of the first syllable and its fuzzy variants (cap 0 means no cap),
            // each coded with the first span, so choosing one consumes only that syllable's keys.
            table.offer(0, characterRecords(Steps::syllableCharacters(*q->env->database, *q->py2hz,
                                                                      variantsOf(q->pinyin.front(), *q->settings), 0),
                                            0, q->spans.front(), CodeTableFromType::mainCodeTable));
        }
        // Starting at min(n - 1, 4) keeps the whole buffer out of this loop. The n > 1 test stops
        // it when n is 0, where n - 1 wraps and k would start at 4.
        for (std::size_t k = std::min<std::size_t>(n - 1, 4); n > 1 && k >= 1; --k)
            table.offer(k, lookup(q, k, 5, cancel, true));
    });
    if (!readings.empty())
        queue.async(group, [q, table, cancel, others = std::move(readings)] {
            // Alternatives go into their own slot so placeOtherReadings can later splice them into
            // the whole-buffer list.
            table.offer(kOtherReadingsSlot, otherReadingsWords(q, others, *cancel));
        });
    // The whole buffer's sentence, needed when no phrase matches it, is
    // worked out here while the lookups run; and the sentence of the keys as
    // typed when a syllable split in two made the likelier one.
    std::optional<CodeTable> asTyped;
    if (n >= 2) {
        // fill computes only when no lookup has claimed the sentence yet. Otherwise it returns at
        // once, and the lookup's get computes it or waits for it.
        q->sentence->fill([&] { return sentenceCandidates(*q, q->inputBuffer); });
        asTyped = sentenceAsTyped(*q, q->inputBuffer);
    }

    // One deadline bounds every task. On timeout the shared cancel is raised, so tasks that check
    // it stop.
    const bool inTime = group.waitUntil(plat::TaskGroup::Clock::now() + q->env->deadlines.query);
    if (!inTime) cancel->cancel();
    auto got = table.seal();
    // The sentence counts only when a phrase list placed it, and it is read only when there is an
    // as-typed sentence to weigh against it.
    const std::optional<CodeTable> sentence = asTyped ? q->sentence->placed() : std::nullopt;
    // The as-typed sentence leads the other readings when no sentence was placed, or when both
    // together have at most kSentencesSideBySide characters. Otherwise it goes behind the first
    // words after the merge.
    const bool besideTheSentence =
        asTyped && (!sentence || characterCount(sentence->table) + characterCount(asTyped->table) <= kSentencesSideBySide);
    if (besideTheSentence) {
        if (!got[kOtherReadingsSlot]) got[kOtherReadingsSlot].emplace();
        got[kOtherReadingsSlot]->insert(got[kOtherReadingsSlot]->begin(), std::move(*asTyped));
    }
    // Must run before mergeKeyed, which never reads the other-readings slot.
    placeOtherReadings(got, n > 4 ? kLongInputKey : n, kOtherReadingsSlot);
    Records result = Steps::mergeKeyed(got, kTextReplacementKey, kCustomSlot);
    if (asTyped && !besideTheSentence) placeBehindTheFirstWords(result, *sentence, std::move(*asTyped));
    const bool late = Steps::ranLate(inTime, start, *q->env);
    setAnsweredLate(late);
    // The late flag decides whether an empty result may fall back on the previous list.
    return previous_.answer(buffer, std::move(result), late);
}

// Runs up to four sources for the first `count` syllables, each offering into its own slot. The
// result holds user and main rows in the order the settings give, then SuperSP words, then
// assembled ones. A limit below 1 returns nothing and starts no task.
std::vector<CodeTable> QuanpinStrategy::lookup(const QueryPtr& q, std::size_t count, int limit,
                                               const CancelPtr& parent, bool onWorker) {
    if (limit < 1) return {};
    const auto deadline = plat::TaskGroup::Clock::now() + q->env->deadlines.lookup;
    enum Slot : std::size_t { kUser, kMain, kAssembled, kSuperSP, kSlots };
    plat::SealedResults<Records> slots(kSlots);
    const auto cancel = QueryCancel::child(parent);
    // Tasks get the child cancel, so this lookup's own timeout below can stop them.
    const CancelPtr taskCancel = cancel;
    plat::TaskGroup group;
    plat::ConcurrentQueue queue("buttonQueue");

    // Sources whose settings leave them out are not started at all, and rows
    // another lookup of the query has read already are taken at once.
    Steps::offerSharedRows(q, limit, true, slots, kUser, kMain, group, taskCancel);
    auto assemble = [q, slots, taskCancel, count, limit, deadline] {
        auto list = assembleCandidates(q, count, limit, taskCancel, deadline);
        // A list finished after the deadline is dropped, so a late assembled list never shows.
        if (plat::TaskGroup::Clock::now() <= deadline) slots.offer(kAssembled, std::move(list));
    };
    // A lookup that would answer nothing without reading starts no task.
    if (q->settings->superSP && count == q->pinyin.size() &&
        q->env->database->superSPMayFind(q->inputBuffer, q->pinyin))
    queue.async(group, [q, slots, taskCancel] {
        // SuperSP is tried only for the whole buffer and only when the store says it may find
        // words. Its words take the whole buffer as their code.
        if (!sourceMayRun(*q->env, "superSP", *taskCancel)) return;
        Records list = q->env->database->superSPWords(q->inputBuffer, q->pinyin);
        markMainTable(list);
        for (auto& r : list) r.code = q->inputBuffer;
        slots.offer(kSuperSP, std::move(list));
    });

    // A lookup already on a worker assembles inline instead of queuing a task it would only wait
    // for.
    if (onWorker)
        assemble();
    else
        queue.async(group, assemble);

    if (!group.waitUntil(deadline)) cancel->cancel();
    auto got = slots.seal();
    auto take = [&](Slot slot) { return got[slot] ? std::move(*got[slot]) : Records{}; };
    Records user = take(kUser), main = take(kMain), assembled = take(kAssembled), superSP = take(kSuperSP);
    Records result;
    Steps::appendUserAndMain(result, std::move(user), std::move(main), *q->settings);
    Steps::append(result, superSP);
    Steps::append(result, assembled);
    return result;
}

// There are three cases. A shorter prefix uses the phrase lookup keyed by each syllable's first
// spelling joined together; for example, count 2 of {ni},{hao},{ma} gives "nihao". A
// single-syllable buffer uses characters capped at 25. A whole buffer of two or more syllables
// goes through phrasesThenSentence.
std::vector<CodeTable> QuanpinStrategy::assembleCandidates(const QueryPtr& qp, std::size_t count, int limit,
                                                           const CancelPtr& cancel,
                                                           std::chrono::steady_clock::time_point deadline) {
    const Query& q = *qp;
    const std::size_t n = q.pinyin.size();
    if (count == 0 || count > n) return {};
    Database& store = *q.env->database;
    const SyllableAlternatives syllables(q.pinyin.begin(), q.pinyin.begin() + static_cast<std::ptrdiff_t>(count));
    const std::string& span = q.spans[count - 1];
    Records list;
    if (count < n) {
        std::string code;
        for (const auto& s : syllables) code += s.front();
        if (!sourceMayRun(*q.env, "phrase", *cancel)) return {};
        list = Steps::capped(store.phraseWordsByPinyinColumns(code, limit, syllables), limit);
    } else if (n == 1) {
        list = characterRecords(Steps::syllableCharacters(store, *q.py2hz, variantsOf(q.pinyin.front(), *q.settings), 25), 0);
        // With no characters for the syllable, py2hz is tried under the buffer's first character
        // as characterPrefix gives it, again capped at 25.
        if (list.empty())
            if (auto it = q.py2hz->find(characterPrefix(q.inputBuffer, 1)); it != q.py2hz->end())
                list = characterRecords(it->second, 25);
    } else {
        if (!sourceMayRun(*q.env, "phrase", *cancel)) return {};
        std::function<Records()> prediction;
        // Prediction is asked only for six syllables or fewer and only when the store says it may
        // find something.
        if (n <= 6 && store.predictionMayFind("", syllables))
            prediction = [qp, cancel, syllables, span] {
                if (cancel->isCancelled()) return Records{};
                // Predictions keep the store's source; they cover the whole buffer.
                Records got = qp->env->database->userTableLikeAndPhrase("", syllables);
                for (auto& r : got) r.code = span;
                return got;
            };
        // This branch returns directly, so its records are retagged inside the phrases closure
        // rather than by the loop below.
        return Steps::phrasesThenSentence(
            [&] {
                Database::PhraseWords found =
                    Steps::wholeBufferPhrases(q, limit, *cancel, [&](const Database::UserRows* user) {
                        return store.phraseWords(q.inputBuffer, limit, syllables, user);
                    });
                for (auto& r : found.words) {
                    r.from |= CodeTableFromType::mainCodeTable;
                    r.code = span;
                }
                return found;
            },
            *qp->sentence, [qp] { return sentenceCandidates(*qp, qp->inputBuffer); }, std::move(prediction),
            deadline);
    }
    // Every prefix and character record is tagged main-table and coded with the span of the
    // syllables it covers.
    for (auto& r : list) {
        r.from |= CodeTableFromType::mainCodeTable;
        r.code = span;
    }
    return list;
}

// One reading is asked for first, and a likeliest reading of five syllables or more gets no
// alternatives. Otherwise more readings are fetched, and alternatives with at most min(4,
// likeliest + 1) syllables are kept, stable-sorted shortest first, up to kOtherReadings. Example:
// a likeliest {xian} allows up to 2 syllables, so {xi, an} is kept.
std::vector<QuanpinStrategy::Reading> QuanpinStrategy::readingsOf(const plat::SunpinyinWrapper* wrapper,
                                                                  const std::string& buffer) {
    if (!wrapper) return {};
    // The others are looked up as whole words: the shortest few, of at most
    // one syllable more than the likeliest; longer ones are left to the sentence.
    constexpr std::size_t kLongest = 4;
    auto readings = wrapper->readingsOf(buffer, 1);
    if (readings.empty() || readings.front().size() >= kLongest + 1) return readings;
    readings = wrapper->readingsOf(buffer, 2 * kOtherReadings + 2);
    if (readings.size() < 2) return readings;
    const std::size_t most = std::min<std::size_t>(kLongest, readings.front().size() + 1);
    std::vector<Reading> others;
    for (auto it = readings.begin() + 1; it != readings.end(); ++it)
        if (it->size() <= most) others.push_back(std::move(*it));
    std::stable_sort(others.begin(), others.end(),
                     [](const Reading& a, const Reading& b) { return a.size() < b.size(); });
    readings.resize(1);
    for (std::size_t i = 0; i < others.size() && i < kOtherReadings; ++i) readings.push_back(std::move(others[i]));
    return readings;
}

// Up to two words per reading, interleaved by rank. The loop stops at the first reading that
// sourceMayRun refuses.
std::vector<CodeTable> QuanpinStrategy::otherReadingsWords(const QueryPtr& q, const std::vector<Reading>& others,
                                                           const QueryCancel& cancel) {
    constexpr int kPerReading = 2;
    std::vector<Records> found;
    for (const auto& reading : others) {
        if (!sourceMayRun(*q->env, "phrase", cancel)) break;
        found.push_back(Steps::readingWords(*q->env, *q->py2hz, q->inputBuffer, reading, kPerReading));
    }
    return Steps::takingTurns(found, kPerReading);
}

void QuanpinStrategy::placeOtherReadings(std::vector<std::optional<std::vector<CodeTable>>>& got, std::size_t wholeKey,
                                         std::size_t slot) {
    // The slot is moved out and reset, and the whole-buffer slot is created if it was empty.
    if (!got[slot] || got[slot]->empty()) return;
    Records others = std::move(*got[slot]);
    got[slot].reset();
    if (!got[wholeKey]) got[wholeKey].emplace();
    Records& whole = *got[wholeKey];
    // After the likeliest reading's first word; among single characters, the
    // other reading's first word alone, and only a common word (西安 of
    // xian, not 堤岸 of dian), on the first page behind the commonest few.
    const bool characters = wholeKey == 1;
    // wholeKey 1 means a one-syllable buffer, where no as-typed sentence is ever added, so the
    // front record is always an alternative reading's word.
    if (characters) {
        others.resize(1);
        if (others.front().weight < kCommonWordWeight) return;
    }
    // Example: single characters put the word at index 4, or at the end of a shorter list;
    // otherwise all the words go in at index 1.
    const std::size_t at = std::min(whole.size(), characters ? std::size_t{4} : std::size_t{1});
    whole.insert(whole.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(others.begin()),
                 std::make_move_iterator(others.end()));
}

void QuanpinStrategy::placeBehindTheFirstWords(std::vector<CodeTable>& list, const CodeTable& sentence,
                                               CodeTable asTyped) {
    // Removing the duplicate before finding the sentence keeps the sentence's index from shifting
    // after it is taken.
    list.erase(std::remove(list.begin(), list.end(), asTyped), list.end());
    const auto at = std::find(list.begin(), list.end(), sentence);
    // When the sentence is missing, counting starts at 0; insertAtOrAppend appends when the list
    // is shorter than the index.
    const std::size_t after = at == list.end() ? 0 : static_cast<std::size_t>(at - list.begin()) + 1;
    insertAtOrAppend(list, after + kFirstWordsBeforeAsTyped, {std::move(asTyped)});
}

std::optional<CodeTable> QuanpinStrategy::sentenceAsTyped(const Query& q, const std::string& buffer) {
    return sentenceRecord(q, buffer, &plat::SunpinyinWrapper::sentenceAsTyped);
}

std::optional<CodeTable> QuanpinStrategy::sentenceCandidates(const Query& q, const std::string& buffer) {
    return sentenceRecord(q, buffer, &plat::SunpinyinWrapper::candidateWithBuffer);
}

// The member pointer lets the two wrapper methods share one path. There is nothing when the
// database is disabled, there is no wrapper or the sentence is empty. Otherwise the record codes
// the whole buffer with weight 0 and the main-table source.
std::optional<CodeTable> QuanpinStrategy::sentenceRecord(const Query& q, const std::string& buffer,
                                                         std::string (plat::SunpinyinWrapper::*sentenceOf)(
                                                             std::string_view) const) {
    if (q.settings->disableDatabase || !q.wrapper) return std::nullopt;
    std::string sentence = (q.wrapper.get()->*sentenceOf)(buffer);
    if (sentence.empty()) return std::nullopt;
    return CodeTable(buffer, std::move(sentence), 0, CodeTableFromType::mainCodeTable);
}

} // namespace taviro
