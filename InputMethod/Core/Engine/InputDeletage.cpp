/*
 * Base of the input strategies. candidates() records the buffer, asks the subclass through
 * strategyCandidates, adds English words behind a gate on the commit rule, the key count and how
 * many words came back, and then emoji for the pinyin the buffer spells, from the third place on.
 * The SunPinyin wrapper is built on a worker by startSunpinyinSetUp and published through a shared
 * slot; setUp_ is the future that waiters and the destructor block on, ready from the start when
 * no set-up is made. The free helpers at the end insert, place by weight or split records.
 */
#include "InputMethod/Core/Engine/InputDeletage.h"

#include <cmath>

#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/Engine/EngineText.h"
#include "InputMethod/Core/Engine/QuanpinStrategy.h"
#include "InputMethod/Core/Settings.h"
#include "SharedLib/contract/CommitRule.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"
#include "SharedLib/sqlkit/SQLDatabaseQueue.h"

namespace taviro {

namespace {
// The assist-plan name that turns hints off; compared in loadAssistCache.
constexpr const char* kNoAssist = "不使用辅码";
}

// Shared with the set-up task, which holds its own pointer to the slot.
struct InputDeletage::WrapperSlot {
    mutable std::mutex m;
    std::shared_ptr<const plat::SunpinyinWrapper> wrapper;
};

InputDeletage::InputDeletage(StrategyEnvironment environment)
    : wrapper_(std::make_shared<WrapperSlot>()) {
    // A missing database is filled from storePtr() before the environment is frozen as const; all
    // later code reads env_->database.
    if (!environment.database) environment.database = environment.storePtr();
    env_ = std::make_shared<const StrategyEnvironment>(std::move(environment));
    // Each strategy has its own Double2Pinyin, reading "spScheme.plist" from the store's user
    // folder.
    d2f_ = std::make_shared<Double2Pinyin>(env_->database->locations().userFolder / "spScheme.plist");
    emoji_ = loadEmojiTable();
    // An already satisfied future, so waitForSetUp and the destructor return at once when no
    // SunPinyin set-up is ever started.
    std::promise<void> none;
    none.set_value();
    setUp_ = none.get_future().share();
}

// The set-up task reads the settings; it never outlives its strategy.
InputDeletage::~InputDeletage() { setUp_.wait(); }

std::string InputDeletage::inputBuffer() const {
    std::lock_guard lk(mutex_);
    return inputBuffer_;
}

std::shared_ptr<const plat::SunpinyinWrapper> InputDeletage::sunpinyinWrapper() const {
    std::lock_guard lk(wrapper_->m);
    return wrapper_->wrapper;
}

void InputDeletage::waitForSetUp() const { setUp_.wait(); }

bool InputDeletage::waitForSetUp(std::chrono::milliseconds limit) const {
    return setUp_.wait_for(limit) == std::future_status::ready;
}

bool InputDeletage::isSetUp() const { return setUp_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// One-entry cache: the same buffer as last time returns the stored split. The wrapper runs outside
// the lock, so two threads may both compute and the later store wins; without a wrapper nothing is
// cached.
std::vector<std::string> InputDeletage::syllablesOf(const std::string& buffer) const {
    {
        std::lock_guard lk(syllablesMutex_);
        if (haveSyllables_ && syllablesBuffer_ == buffer) return syllables_;
    }
    auto wrapper = sunpinyinWrapper();
    if (!wrapper) return {};
    auto syllables = wrapper->pyStringFrom(buffer);
    std::lock_guard lk(syllablesMutex_);
    syllablesBuffer_ = buffer;
    syllables_ = syllables;
    haveSyllables_ = true;
    return syllables;
}

std::shared_ptr<const BundleTables::Py2hz> InputDeletage::py2hzDic() const {
    // An empty table rather than null, so callers can find() on it without a check.
    if (env_->settings()->disableDatabase) return std::make_shared<const BundleTables::Py2hz>();
    return BundleTables::py2hz(env_->database->locations().resourceDir);
}

std::shared_ptr<const BundleTables::Emoji> InputDeletage::loadEmojiTable() const {
    if (env_->settings()->disableDatabase) return std::make_shared<const BundleTables::Emoji>();
    return BundleTables::emoji(env_->database->locations().resourceDir);
}

void InputDeletage::startSunpinyinSetUp(bool withCorrections) {
    // Without useSunpinyin setUp_ stays ready and the wrapper stays null.
    if (!env_->useSunpinyin) return;
    auto slot = wrapper_;
    auto settingsOf = env_;
    auto done = std::make_shared<std::promise<void>>();
    // setUp_ is replaced before the task is submitted, so every waiter from here on waits for this
    // set-up.
    setUp_ = done->get_future().share();
    plat::WorkerPool::shared().submit([slot, settingsOf, withCorrections, done] {
        // Full pinyin (the strategy with corrections) may cut its keys every way.
        auto w = makeSunpinyinWrapper(*settingsOf->settings(), withCorrections, withCorrections);
        {
            std::lock_guard lk(slot->m);
            slot->wrapper = std::move(w);
        }
        done->set_value();
    });
}

std::shared_ptr<plat::SunpinyinWrapper> InputDeletage::makeSunpinyinWrapper(const Settings& s, bool everyCut,
                                                                           bool withCorrections) {
    auto w = std::make_shared<plat::SunpinyinWrapper>();
    w->setAn2ang(s.an2ang);
    w->setIn2ing(s.in2ing);
    w->setEn2eng(s.en2eng);
    w->setC2ch(s.c2ch);
    w->setZ2zh(s.z2zh);
    w->setS2sh(s.s2sh);
    w->setF2h(s.f2h);
    w->setR2l(s.r2l);
    w->setL2n(s.l2n);
    w->setEveryCut(everyCut);
    // Fuzzy options are set and then applied by updateFuzzConfig; the correction options, only
    // when withCorrections, are applied by their own update call.
    w->updateFuzzConfig();
    if (withCorrections) {
        w->setMg2ng(s.mg2ng);
        w->setGn2ng(s.gn2ng);
        w->setUei2ui(s.uei2ui);
        w->setUen2un(s.uen2un);
        w->setIou2iu(s.iou2iu);
        w->updateAutoCorrection();
    }
    return w;
}

// beforeSource and afterCheck are optional hooks around the check; the cancel flag alone decides
// the answer.
bool InputDeletage::sourceMayRun(const StrategyEnvironment& env, std::string_view source,
                                 const QueryCancel& cancel) {
    if (env.beforeSource) env.beforeSource(source);
    const bool proceeds = !cancel.isCancelled();
    if (env.afterCheck) env.afterCheck(source, proceeds);
    return proceeds;
}

std::vector<CodeTable> InputDeletage::strategyCandidates(const std::string&, bool) { return {}; }

bool InputDeletage::hasLongerCode(const std::string& code) { return env_->database->codeTableHasLongerCode(code); }

std::vector<CodeTable> InputDeletage::candidates(const std::string& buffer, bool fourCodeProbe) {
    {
        std::lock_guard lk(mutex_);
        inputBuffer_ = buffer;
    }
    // Reset for each query; a strategy that ran out of time sets it through setAnsweredLate.
    late_.store(false);
    std::vector<CodeTable> result = strategyCandidates(buffer, fourCodeProbe);
    const auto settings = env_->settings();
    Database& store = *env_->database;
    // n counts the strategy's own words before English and emoji are added; the gates below depend
    // on it.
    const std::size_t n = result.size();
    const std::size_t length = characterCount(buffer);

    if (settings->mixEnglishInput) {
        // Under the space commit rule English starts at three keys; otherwise only when the
        // strategy found nothing and there are at least kShapeEnglishKeys (5) keys.
        const bool gate = settings->fourCode == contract::storedValue(contract::CommitRule::space)
                              ? length > 2
                              : (n == 0 && length >= kShapeEnglishKeys);
        if (gate) {
            // Above the threshold (6 keys for full pinyin, 4 otherwise) up to 20 common
            // completions go ahead of the strategy's words; "hello" in full pinyin falls to the
            // next branch and gets at most one word.
            const std::size_t threshold = settings->quanPin ? 6 : 4;
            const bool capital = startsWithUpperAscii(buffer);
            auto capitalise = [capital](std::vector<CodeTable>& list) {
                if (!capital) return;
                for (auto& r : list) r.table = capitalized(r.table);
            };
            if (length > threshold) {
                // Longer words only from the common levels: the rare ones
                // (hellova of hello) crowd out the Chinese.
                auto english = store.englishWords(buffer, true, 20, Database::EnglishLevels::commonCompletions);
                english.insert(english.end(), result.begin(), result.end());
                result = std::move(english);
                capitalise(result);
            } else if (length >= 4 && settings->quanPin) {
                // Among the words of a pinyin buffer only a common English
                // word has a place; a rare one spelled like pinyin is noise.
                auto english = store.englishWords(buffer, true, 1, n > 0 ? Database::EnglishLevels::common : Database::EnglishLevels::all);
                capitalise(english);
                // With two or more strategy words the English word goes third; with fewer, at the
                // end.
                insertAtOrAppend(result, n >= 2 ? 2 : result.size(), english);
            } else if (n == 0) {
                auto english = store.englishWords(buffer, true, 20);
                capitalise(english);
                result.insert(result.end(), english.begin(), english.end());
            } else {
                auto english = store.englishWords(buffer, false, 20, Database::EnglishLevels::common);
                capitalise(english);
                insertAtOrAppend(result, n >= 2 ? 2 : result.size(), english);
            }
        } else if (settings->fourCode != contract::storedValue(contract::CommitRule::space) && n == 0 && length >= 2) {
            // Too few keys for completions, and no code: a common word the keys
            // spell whole is offered, so that Space takes it whole.
            auto english = store.englishWords(buffer, false, 1, Database::EnglishLevels::common);
            if (startsWithUpperAscii(buffer))
                for (auto& r : english) r.table = capitalized(r.table);
            result.insert(result.end(), english.begin(), english.end());
        }
    }

    // Emoji are skipped under the uniqueAtLength commit rule, with noEmoji on, and for buffers
    // holding capitals.
    if (settings->fourCode != contract::storedValue(contract::CommitRule::uniqueAtLength) && !settings->noEmoji &&
        !containsUpperAscii(buffer)) {
        std::string key;
        if (settings->quanPin && sunpinyinWrapper()) {
            // An emoji takes the whole buffer: only syllables that reach its
            // end name one, so no typed key is lost with it.
            const auto syllables = syllablesOf(buffer);
            // The key is built only when the last span equals the whole buffer; "nihao" split as
            // "ni", "hao" gives "ni'hao".
            if (!syllables.empty() && QuanpinStrategy::syllableSpans(buffer, syllables).back() == buffer)
                for (const auto& s : syllables) {
                    if (!key.empty()) key += "'";
                    key += s;
                }
        } else {
            // Double pinyin keys become the "'"-joined spellings, the same key form as the
            // full-pinyin branch.
            key = d2f_->joinedPinyinRange(buffer, *settings);
        }
        auto it = emoji_->find(key);
        if (it != emoji_->end() && !it->second.empty()) {
            // The first two emoji go in at the third place (or the end of a shorter list), the
            // rest after every other word; four emoji on a five-word list land at indices 2, 3, 7
            // and 8.
            std::vector<CodeTable> groupA, groupB;
            for (const auto& e : it->second) {
                CodeTable r(buffer, e, 0, CodeTableFromType::emoji);
                (groupA.size() < 2 ? groupA : groupB).push_back(std::move(r));
            }
            insertAtOrAppend(result, result.size() >= 2 ? 2 : result.size(), groupA);
            result.insert(result.end(), groupB.begin(), groupB.end());
        }
    }
    return result;
}

void InputDeletage::loadAssistCache(std::vector<CodeTable>& records) const {
    // The latest query's buffer, with a flag that is never set, so every matching record is
    // visited.
    QueryCancel never;
    loadAssistCache(records, inputBuffer(), *env_->settings(), *env_->database, &never);
}

void InputDeletage::loadAssistCache(std::vector<CodeTable>& records, const std::string& inputBuffer,
                                    const Settings& settings, Database& store, const QueryCancel* cancel) {
    const std::size_t length = characterCount(inputBuffer);
    // Only records with exactly half as many characters as the buffer get hints: a 4-key buffer
    // hints two-character words, and a 3-key buffer hints nothing.
    if (!settings.revealAssist || settings.assistPlanName == kNoAssist || length % 2 != 0) return;
    for (auto& r : records) {
        if (r.table.empty() || 2 * characterCount(r.table) != length) continue;
        if (cancel && cancel->isCancelled()) return;
        // The hint holds the codes of the word's last character only.
        const std::string last = lastCharacter(r.table);
        std::string codes;
        // A closed store (its files being replaced) gives no hints and opens nothing.
        if (!store.inAssistDatabase([&](sqlkit::SQLDatabase* db) {
                if (db) Database::codesForWord(db, last, codes);
            }))
            return;
        r.preAssistedCode = codes;
    }
}

std::vector<CodeTable> characterRecords(const std::string& characters, std::size_t cap, const std::string& code,
                                        CodeTableFromType from) {
    std::vector<CodeTable> out;
    for (auto& ch : utf8Characters(characters)) {
        if (cap && out.size() >= cap) break;
        out.emplace_back(code, std::move(ch), 0, from);
    }
    return out;
}

void insertAtOrAppend(std::vector<CodeTable>& list, std::size_t index, const std::vector<CodeTable>& items) {
    // An index past the end is clamped to the end.
    if (index > list.size()) index = list.size();
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), items.begin(), items.end());
}

void placeCustomPhrases(std::vector<CodeTable>& list, const std::vector<CodeTable>& custom) {
    for (const auto& c : custom) {
        const double p = c.weight;
        // NaN and infinities fail isfinite and are appended; a weight equal to the current size
        // also appends.
        if (!std::isfinite(p) || p >= static_cast<double>(list.size())) {
            list.push_back(c);
        } else if (p < 1) {
            // Below 0 (and anything from 0 up to 1) goes first.
            list.insert(list.begin(), c);
        } else {
            // Fractions truncate: weight 2.7 inserts at index 2. Each insertion shifts later
            // records, so each later phrase is placed in the grown list.
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(p), c);
        }
    }
}

} // namespace taviro
