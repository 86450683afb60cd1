/*
 * Adapts a TaviroIMEngine to the interface the controller uses. Most calls pass straight through
 * to the engine, while a few answers are derived: counts and the first code come from the engine's
 * candidate list, and the pinyin display comes from its double-pinyin converter. The adapter keeps
 * no state of its own beyond the engine reference.
 */
#include "InputMethod/TaviroEngineAdapter.h"

#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"

#include <algorithm>

namespace taviro {

// Holds the engine by reference, so the engine must outlive the adapter; the engine's character
// counter is set to none when the adapter is built.
TaviroEngineAdapter::TaviroEngineAdapter(TaviroIMEngine& engine) : engine_(engine) {
    engine_.setCharacterCounter(nullptr);
}

std::string TaviroEngineAdapter::getCandidates(const std::string& text) { return engine_.getCandidates(text); }
std::vector<std::string> TaviroEngineAdapter::candidateStrings() const { return engine_.candidateStrings(); }
std::string TaviroEngineAdapter::commitSelection(const std::string& text) { return engine_.commitSelection(text); }
bool TaviroEngineAdapter::forgetWord(std::int64_t index) { return engine_.forgetWord(index); }
void TaviroEngineAdapter::clean() { engine_.clean(); }
void TaviroEngineAdapter::reloadInputDelegate() { engine_.reloadInputDelegate(); }
std::string TaviroEngineAdapter::inputBuffer() const { return engine_.inputBuffer(); }
std::size_t TaviroEngineAdapter::candidateCount() const { return engine_.candidates().size(); }

// Counts the candidates whose sources do not include the English table, so a candidate listed from
// both English and another table is left out. For example, three candidates with one from English
// give 2.
std::size_t TaviroEngineAdapter::wordCount() const {
    const auto& list = engine_.candidates();
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& r) {
        return !r.from.contains(CodeTableFromType::english);
    }));
}

// An empty list yields an empty string instead of reading front().
std::string TaviroEngineAdapter::firstCandidateCode() const {
    const auto& list = engine_.candidates();
    return list.empty() ? std::string() : list.front().code;
}

bool TaviroEngineAdapter::hasLongerCode(const std::string& code) { return engine_.hasLongerCode(code); }

std::string TaviroEngineAdapter::pinyinDisplay(const std::string& keys) {
    // Only double-pinyin pairs have a full-pinyin form; other keys show as typed.
    if (!engine_.usesDoublePinyin()) return keys;
    return engine_.d2f().pinyinForDisplay(keys);
}

std::string TaviroEngineAdapter::schemeCodeKeys() const { return engine_.schemeCodeKeys(); }

// Readiness means the engine can look codes up now.
bool TaviroEngineAdapter::isReady() const { return engine_.canLookUp(); }
bool TaviroEngineAdapter::listsEnglish() const { return engine_.listsEnglish(); }
bool TaviroEngineAdapter::spellsEnglish() { return engine_.spellsEnglish(); }

} // namespace taviro
