#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "InputMethod/Core/Engine/InputDeletage.h"
#include "InputMethod/Core/Engine/PinyinQuerySteps.h"
#include "InputMethod/Core/Engine/SharedQueryValue.h"

namespace taviro {

// The full-pinyin strategy: SunPinyin splits the buffer into syllables; the
// whole list and its leading prefixes are looked up in parallel and merged
// longest first. Every record's code is the stretch of the buffer it covers,
// as typed, so committing it removes exactly those keys.
class QuanpinStrategy : public InputDeletage {
public:
    struct Query {
        std::string inputBuffer;
        std::vector<std::vector<std::string>> pinyin;  // one entry per syllable
        std::vector<std::string> spans;                 // spans[k-1]: the keys of the first k syllables
        std::shared_ptr<const Settings> settings;
        std::shared_ptr<const StrategyEnvironment> env;
        std::shared_ptr<const plat::SunpinyinWrapper> wrapper;
        std::shared_ptr<const BundleTables::Py2hz> py2hz;
        // The user-dictionary rows of the whole buffer, asked once per query
        // however many prefix lookups need them.
        std::shared_ptr<SharedQueryValue<Database::UserRows>> userRows =
            std::make_shared<SharedQueryValue<Database::UserRows>>();
        // The code-table rows of the whole buffer, read once per query.
        std::shared_ptr<PinyinQuerySteps::MainTableRows> mainRows = std::make_shared<PinyinQuerySteps::MainTableRows>();
        std::shared_ptr<PinyinQuerySteps::Sentence> sentence = std::make_shared<PinyinQuerySteps::Sentence>();
    };
    using QueryPtr = std::shared_ptr<const Query>;
    using CancelPtr = std::shared_ptr<const QueryCancel>;

    explicit QuanpinStrategy(StrategyEnvironment environment = {});

    std::vector<CodeTable> candidatesFromBuffer(const std::string& buffer);
    std::vector<std::vector<std::string>> pinyin() const;
    std::vector<CodeTable> candidateCache() const;
    void compositionEnded() override;

    // The keys of the buffer that the first syllables cover, apostrophes
    // after them included; spans[k-1] for k syllables, the last one the whole
    // buffer when the syllables reach its end. Syllables that SunPinyin corrected ("uei" typed for "ui") are
    // matched in their typed form.
    static std::vector<std::string> syllableSpans(const std::string& buffer,
                                                  const std::vector<std::string>& syllables);

    // The list for the first `count` syllables. A caller that is itself a
    // worker may let the phrase source run on its own thread (`onWorker`);
    // that source still counts only when it is done by the deadline.
    static std::vector<CodeTable> lookup(const QueryPtr& q, std::size_t count, int limit, const CancelPtr& parent,
                                         bool onWorker = false);
    static std::optional<CodeTable> sentenceCandidates(const Query& q, const std::string& buffer);
    // The sentence of the keys as typed, when a syllable split in two made the
    // likelier sentence: it follows the first word.
    static std::optional<CodeTable> sentenceAsTyped(const Query& q, const std::string& buffer);

protected:
    std::vector<CodeTable> strategyCandidates(const std::string& buffer, bool fourCodeProbe) override;

private:
    using Reading = std::vector<std::string>;
    static constexpr std::size_t kOtherReadings = 2;
    // The sentence as typed stands beside the sentence while the two together
    // take at most this many characters; longer ones would fill a page and
    // push the first words (请你, 请 of a long sentence) off it.
    static constexpr std::size_t kSentencesSideBySide = 12;
    // Behind a long sentence, the sentence as typed follows this many words.
    static constexpr std::size_t kFirstWordsBeforeAsTyped = 2;

    void applyFuzzyOptions();
    // The ways the buffer cuts into syllables, the likeliest first.
    static std::vector<Reading> readingsOf(const plat::SunpinyinWrapper* wrapper, const std::string& buffer);
    // The first words of the other readings of the whole buffer, taking turns.
    static std::vector<CodeTable> otherReadingsWords(const QueryPtr& q, const std::vector<Reading>& others,
                                                     const QueryCancel& cancel);
    // Puts a long sentence as typed into the merged list behind the sentence
    // and the first words after it.
    static void placeBehindTheFirstWords(std::vector<CodeTable>& list, const CodeTable& sentence, CodeTable asTyped);
    // Puts the other readings' words into the whole buffer's list.
    static void placeOtherReadings(std::vector<std::optional<std::vector<CodeTable>>>& got, std::size_t wholeKey,
                                   std::size_t slot);
    // A wrapper's sentence for the whole buffer as a record, none when empty.
    static std::optional<CodeTable> sentenceRecord(const Query& q, const std::string& buffer,
                                                   std::string (plat::SunpinyinWrapper::*sentenceOf)(
                                                       std::string_view) const);
    static std::vector<CodeTable> assembleCandidates(const QueryPtr& q, std::size_t count, int limit,
                                                     const CancelPtr& cancel,
                                                     std::chrono::steady_clock::time_point deadline);

    mutable std::mutex mutex_;  // guards pinyin_
    std::vector<std::vector<std::string>> pinyin_;
    PinyinQuerySteps::PreviousList previous_;
};

} // namespace taviro
