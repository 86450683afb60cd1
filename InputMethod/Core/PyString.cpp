/*
 * Maps pinyin spellings to integer codes and back. A syllable's code is its initial's ShengMu bits
 * or'ed with its final's YunMu bits, and a syllable with no initial uses the final's bits alone.
 * The entry arrays are generated at compile time from the shared syllable macros. The first lookup
 * builds one Tables instance, with flat arrays from code to text and hash maps from text to code.
 */
#include "InputMethod/Core/PyString.h"
#include "SharedLib/contract/PinyinSyllables.h"

#include <array>
#include <unordered_map>

namespace taviro {
namespace {

// One constant per syllable with an initial.
struct PyCombo {
    // Holds only the generated constants, s##y per syllable and s##y##_ for those given through
    // the second macro, so it cannot be constructed.
    PyCombo() = delete;
#define TAVIRO_COMBO(s, y) static constexpr int s##y = ShengMu::s | YunMu::y;
#define TAVIRO_COMBO_K(s, y) static constexpr int s##y##_ = ShengMu::s | YunMu::y;
    TAVIRO_SYLLABLES(TAVIRO_COMBO, TAVIRO_COMBO_K)
#undef TAVIRO_COMBO
#undef TAVIRO_COMBO_K
};

// Zero-initial entries take the final's code alone. The others use the combined PyCombo constant,
// and #s #y joins both spellings into one literal.
#define TAVIRO_ZERO_ENTRY(y) SyllableEntry{#y, YunMu::y},
#define TAVIRO_SYLLABLE_ENTRY(s, y) SyllableEntry{#s #y, PyCombo::s##y},
#define TAVIRO_SYLLABLE_ENTRY_K(s, y) SyllableEntry{#s #y, PyCombo::s##y##_},
constexpr SyllableEntry kSyllables[] = {
    TAVIRO_ZERO_INITIAL(TAVIRO_ZERO_ENTRY)
    TAVIRO_SYLLABLES(TAVIRO_SYLLABLE_ENTRY, TAVIRO_SYLLABLE_ENTRY_K)
};
#undef TAVIRO_ZERO_ENTRY
#undef TAVIRO_SYLLABLE_ENTRY
#undef TAVIRO_SYLLABLE_ENTRY_K

#define TAVIRO_INITIAL_ENTRY(s) SyllableEntry{#s, ShengMu::s},
constexpr SyllableEntry kInitials[] = {TAVIRO_INITIALS(TAVIRO_INITIAL_ENTRY)};
#undef TAVIRO_INITIAL_ENTRY

#define TAVIRO_FINAL_ENTRY(y) SyllableEntry{#y, YunMu::y},
constexpr SyllableEntry kFinals[] = {TAVIRO_FINALS(TAVIRO_FINAL_ENTRY)};
#undef TAVIRO_FINAL_ENTRY

static_assert(std::size(kSyllables) == 413);
static_assert(std::size(kInitials) == 23);
static_assert(std::size(kFinals) == 33);

// The largest code in use is 0x1720 ("yu"); a direct index covers them all.
constexpr int kCodeLimit = 0x1800;

// Codes index textByCode and bareInitial directly, so every code in the three arrays must lie
// below kCodeLimit. The views point at the arrays' static literals.
struct Tables {
    std::array<std::string_view, kCodeLimit> textByCode{};
    std::array<bool, kCodeLimit> bareInitial{};
    std::unordered_map<std::string_view, int> codeByText;
    std::unordered_map<std::string_view, int> finalByText;

    Tables() {
        codeByText.reserve(std::size(kSyllables) + std::size(kInitials));
        // emplace keeps the first entry for a repeated text, so a syllable wins over an initial
        // spelled the same. textByCode, by contrast, keeps the last text written for a code.
        for (const auto& e : kSyllables) {
            textByCode[e.code] = e.text;
            codeByText.emplace(e.text, e.code);
        }
        for (const auto& e : kInitials) {
            textByCode[e.code] = e.text;
            codeByText.emplace(e.text, e.code);
            bareInitial[e.code] = true;
        }
        for (const auto& e : kFinals) finalByText.emplace(e.text, e.code);
    }
};

const Tables& tables() {
    static const Tables t; // thread-safe one-time construction
    return t;
}

// Code 0 is excluded: syllableCodesForTexts gives it to unknown text, so 0 reads back as empty
// text.
bool inRange(int code) { return code > 0 && code < kCodeLimit; }

} // namespace

std::span<const SyllableEntry> PyString::allSyllables() { return kSyllables; }
std::span<const SyllableEntry> PyString::bareInitials() { return kInitials; }
std::span<const SyllableEntry> PyString::allFinals() { return kFinals; }

// Unknown spellings become 0 in place, so each group keeps its length and order; for example,
// {{"ni","xx"}} gives {{code of ni, 0}}.
std::vector<std::vector<int>> PyString::syllableCodesForTexts(
    const std::vector<std::vector<std::string>>& groups) {
    const auto& map = tables().codeByText;
    std::vector<std::vector<int>> result;
    result.reserve(groups.size());
    for (const auto& group : groups) {
        std::vector<int> codes;
        codes.reserve(group.size());
        for (const auto& text : group) {
            auto it = map.find(text);
            codes.push_back(it == map.end() ? 0 : it->second);
        }
        result.push_back(std::move(codes));
    }
    return result;
}

std::vector<std::vector<std::string>> PyString::syllableTextsForCodes(
    const std::vector<std::vector<int>>& groups) {
    std::vector<std::vector<std::string>> result;
    result.reserve(groups.size());
    for (const auto& group : groups) {
        std::vector<std::string> texts;
        texts.reserve(group.size());
        for (int code : group) texts.emplace_back(syllableTextForCode(code));
        result.push_back(std::move(texts));
    }
    return result;
}

bool PyString::isBareInitialCode(int code) {
    return inRange(code) && tables().bareInitial[code];
}

std::optional<int> PyString::finalIndexForText(std::string_view text) {
    const auto& map = tables().finalByText;
    auto it = map.find(text);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<int> PyString::syllableCodeForText(std::string_view text) {
    const auto& map = tables().codeByText;
    auto it = map.find(text);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::string_view PyString::syllableTextForCode(int code) {
    return inRange(code) ? tables().textByCode[code] : std::string_view{};
}

// Also true for a bare initial's code, because textByCode holds initials too.
bool PyString::isSyllableCode(int code) { return !syllableTextForCode(code).empty(); }

} // namespace taviro
