/*
 * Candidate lookup for shape codes. Five sources (custom phrases, user dictionary, main code
 * table, full pinyin after a leading "z", text replacements) run as tasks on one queue, each
 * offering its list into its own slot. The caller waits until the environment's shape deadline,
 * sets the shared cancel flag on timeout and seals the slots; the merge reads only what seal()
 * returns. Text replacements lead the merged list, each word keeps its first place, and custom
 * phrases not already listed are placed by their weight. The latest custom phrases are also kept
 * under a mutex for customCodeTable.
 */
#include "InputMethod/Core/Engine/FourCodeInputStrategy.h"

#include <unordered_set>

#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Engine/EngineText.h"
#include "InputMethod/Core/Settings.h"
#include "Platform/Dispatch/ConcurrentQueue.h"
#include "Platform/Dispatch/SealedResults.h"
#include "Platform/Dispatch/TaskGroup.h"

namespace taviro {

namespace {

// Slot indices, one per source; kSlots is their count and sizes the results.
enum Slot : std::size_t { kCustom, kUser, kMain, kFullPinyin, kTextReplacement, kSlots };

void appendCharacters(std::vector<CodeTable>& out, const std::string& characters) {
    for (auto& ch : utf8Characters(characters)) out.emplace_back("", std::move(ch));
}

} // namespace

FourCodeInputStrategy::FourCodeInputStrategy(StrategyEnvironment environment)
    : InputDeletage(std::move(environment)) {}

std::vector<CodeTable> FourCodeInputStrategy::customCodeTable() const {
    std::lock_guard lk(customMutex_);
    return customCodeTable_;
}

// True when any of the four sources has a code longer than `code` that begins with it; the checks
// stop at the first hit.
bool FourCodeInputStrategy::hasLongerCode(const std::string& code) {
    Database& store = *environment().database;
    return store.codeTableHasLongerCode(code) || store.customPhraseHasLongerCode(code) ||
           store.userDictionaryHasLongerKey(code) || store.textReplacementHasLongerShortcut(code);
}

std::vector<CodeTable> FourCodeInputStrategy::strategyCandidates(const std::string& buffer, bool fourCodeProbe) {
    // Capitals or an empty buffer mean no shape-code lookup; the empty list still goes through
    // candidates(), which may add English words.
    if (containsUpperAscii(buffer) || buffer.empty()) return {};

    const auto env = environmentPtr();
    const auto settings = env->settings();
    const auto store = environment().database;
    // One flag shared by every task; once set, tasks not yet past sourceMayRun leave the store
    // alone, and the main-table task skips its second query.
    const auto cancel = std::make_shared<QueryCancel>();
    const auto py2hz = py2hzDic();
    const auto frequencies = BundleTables::pinyinFrequencies(store->locations().resourceDir);
    plat::SealedResults<std::vector<CodeTable>> slots(kSlots);
    plat::TaskGroup group;
    plat::ConcurrentQueue queue("buttonQueue");

    // Each task captures what it reads by value, never the strategy.
    queue.async(group, [env, slots, store, cancel, buffer] {
        if (!sourceMayRun(*env, "customPhrase", *cancel)) return;
        slots.offer(kCustom, store->customPhrases(buffer));
    });
    queue.async(group, [env, slots, store, cancel, buffer, settings] {
        if (!settings->userDict || !sourceMayRun(*env, "userDictionary", *cancel)) return;
        slots.offer(kUser, store->userDictionaryByPy(buffer, 100));
    });
    // The first query (false) gives the base list. With revealCode the second query (true) adds at
    // most 10 results for a four-code probe, else 200; without it, but with emptySlide and an
    // empty base list, only the first result of the second query is taken.
    queue.async(group, [env, slots, store, cancel, buffer, settings, fourCodeProbe] {
        if (!sourceMayRun(*env, "mainTable", *cancel)) return;
        auto list = store->codeTablePrefixQuery(buffer, false);
        if (settings->revealCode) {
            if (cancel->isCancelled()) return;
            const std::size_t cap = fourCodeProbe ? 10 : 200;
            auto more = store->codeTablePrefixQuery(buffer, true);
            if (more.size() > cap) more.resize(cap);
            list.insert(list.end(), more.begin(), more.end());
        } else if (list.empty() && settings->emptySlide) {
            if (cancel->isCancelled()) return;
            auto more = store->codeTablePrefixQuery(buffer, true);
            if (!more.empty()) list.push_back(more.front());
        }
        slots.offer(kMain, std::move(list));
    });
    queue.async(group, [env, slots, store, cancel, buffer, settings, fourCodeProbe, py2hz, frequencies] {
        if (!settings->zFullSpell || buffer.empty()) return;
        // Full pinyin needs "z" plus at least one more character: for "zhao", "hao" is split into
        // syllables and looked up.
        if (buffer[0] != 'z' || characterCount(buffer) < 2) return;
        if (!sourceMayRun(*env, "fullPinyin", *cancel)) return;
        const std::string text = dropCharacters(buffer, 1);
        const auto syllables = buildSentence(text, frequencies.get());
        SyllableAlternatives groups;
        // Each syllable becomes a group holding that syllable alone.
        for (const auto& s : syllables) groups.push_back({s});
        std::vector<CodeTable> list;
        if (!groups.empty()) list = store->phraseWordsByPinyinColumns(text, 100, groups);
        // A single syllable also adds its characters from py2hz, after the phrases.
        if (syllables.size() == 1)
            if (auto it = py2hz->find(syllables[0]); it != py2hz->end()) appendCharacters(list, it->second);
        // English completions only for more than three letters after the "z", lowered before the
        // query.
        if (characterCount(text) > 3 && settings->mixEnglishInput && !cancel->isCancelled()) {
            std::string lower = text;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            auto english = store->englishWords(lower, true, 20, Database::EnglishLevels::commonCompletions);
            list.insert(list.end(), english.begin(), english.end());
        }
        // Outside a four-code probe the whole remainder is also a py2hz key; when it equals the
        // one syllable, its characters are appended twice here, and the merge keeps each word
        // once.
        if (!fourCodeProbe)
            if (auto it = py2hz->find(text); it != py2hz->end()) appendCharacters(list, it->second);
        slots.offer(kFullPinyin, std::move(list));
    });
    queue.async(group, [env, slots, store, cancel, buffer] {
        if (!sourceMayRun(*env, "textReplacement", *cancel)) return;
        slots.offer(kTextReplacement, store->textReplacementPhrases(buffer));
    });

    // On timeout the flag is set, so late tasks skip the store; the lists filled by then are still
    // used.
    if (!group.waitUntil(plat::TaskGroup::Clock::now() + environment().deadlines.shape)) cancel->cancel();
    auto got = slots.seal();
    auto take = [&](Slot s) { return got[s] ? std::move(*got[s]) : std::vector<CodeTable>{}; };
    const auto custom = take(kCustom);
    // customCodeTable_ changes only when the custom task delivered, so a query that timed out
    // before it keeps the previous phrases.
    if (got[kCustom]) {
        std::lock_guard lk(customMutex_);
        customCodeTable_ = custom;
    }
    const auto replacements = take(kTextReplacement);
    auto user = take(kUser);
    auto main = take(kMain);
    auto full = take(kFullPinyin);

    // Text replacements lead; every other word keeps its first place.
    std::vector<CodeTable> result;
    std::unordered_set<std::string> taken;
    for (const auto& r : replacements)
        if (taken.insert(r.table).second) result.push_back(r);
    // codetableInUserDict puts user-dictionary words ahead of the main table; full pinyin always
    // follows both.
    const bool userFirst = settings->codetableInUserDict;
    for (const auto* list : {userFirst ? &user : &main, userFirst ? &main : &user, &full})
        for (const auto& r : *list)
            if (taken.insert(r.table).second) result.push_back(r);
    // A custom phrase already listed by another source stays where it is; the rest are placed by
    // weight, e.g. weight 1 goes second.
    std::vector<CodeTable> fresh;
    for (const auto& c : custom)
        if (!taken.count(c.table)) fresh.push_back(c);
    placeCustomPhrases(result, fresh);
    return result;
}

} // namespace taviro
