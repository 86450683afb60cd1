/*
 * Tests for the general settings page, each run against a config folder made fresh for it. The
 * fixture builds a ConfigManager on that folder and a TabOneController over it, then calls
 * viewDidAppear so the controls show the stored values. Each test clicks or chooses through the
 * page and then checks two things: what reached disk, read back through a second ConfigManager on
 * the same folder, and the messages the recording channel saw, in order. The font-size tests also
 * hold the page's menu to the input method's own size rules, nearestFontSize and fontSizeFromRaw.
 */
#include "RecordingChannelFixture.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/ColorValue.h"
#include "Settings/Pages/TabOneController.h"
#include "Platform/Foundation/Plist.h"
#include "SharedLib/contract/SettingLabels.h"
#include "support/TestHome.h"

// The input method's side of "setFontSize" (a header of its own, no link).
#include "InputMethod/FontSize.h"

#include <fstream>
#include <iterator>

namespace kelvane {
namespace {

// Reads the file as raw bytes, so a test can show that loading and showing settings left
// config.plist byte-for-byte unchanged.
std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Box = TabOneController::Box;
using PopUp = TabOneController::PopUp;

class GeneralTabTest : public test::RecordingChannelFixture {
protected:
    // The page is built on the new folder's config and shown, so every test starts from the values
    // a fresh folder loads.
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        folder_ = taviro::test::freshDir("config");
        config_ = std::make_unique<ConfigManager>(folder_);
        page_ = std::make_unique<TabOneController>(*config_);
        page_->viewDidAppear();
    }
    // A new ConfigManager on the same folder sees only what was written to disk, never the unsaved
    // in-memory state of config_.
    std::unique_ptr<ConfigManager> saved() const { return std::make_unique<ConfigManager>(folder_); }

    std::filesystem::path folder_;
    // Declared before page_, so it is destroyed after the page that was built on it.
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<TabOneController> page_;
};

// Each box shows its field, or the negation of it when inverted. Clicking the box to the opposite
// state and back writes the field each time, and each click posts exactly one configNeedsReload.
TEST_F(GeneralTabTest, EachCheckBoxSavesItsSettingOncePerClick) {
    struct Case {
        Box box;
        // Pointer to the bool member of ConfigManager that the box stores, read from both config_
        // and a reloaded copy.
        bool ConfigManager::*field;
        // True where the box shows the opposite of its field: noEmojiCandidate is checked while
        // noEmoji is false.
        bool inverted;
    } cases[] = {
        {Box::shiftToBoot, &ConfigManager::shiftToBoot, false},
        {Box::mixEnglishInput, &ConfigManager::mixEnglishInput, false},
        {Box::autoBlank, &ConfigManager::autoBlank, false},
        {Box::s2t, &ConfigManager::s2t, false},
        {Box::sjrqxq, &ConfigManager::sjrqxq, false},
        {Box::superJP, &ConfigManager::superSP, false},
        {Box::noEmojiCandidate, &ConfigManager::noEmoji, true},
        {Box::zRepeat, &ConfigManager::zRepeat, false},
        {Box::zFullSpell, &ConfigManager::zFullSpell, false},
        {Box::disableBootButton, &ConfigManager::disableBootButton, false},
        {Box::closeBootButtonSecond, &ConfigManager::closeBootButtonSecond, false},
        {Box::forceQwerty, &ConfigManager::forceQwerty, false},
        {Box::lockUpperCase, &ConfigManager::lockUpperCase, false},
        {Box::shiftSwitchMode, &ConfigManager::shiftSwitchMode, false},
        {Box::controlSwitchMode, &ConfigManager::controlSwitchMode, false},
        {Box::statusHint, &ConfigManager::statusHint, false},
        {Box::persistedEnMode, &ConfigManager::persistedEnMode, false},
        {Box::voiceOverOnlyWordButton, &ConfigManager::voiceOverWordOnly, false},
    };
    for (const auto& c : cases) {
        const bool shown = page_->checked(c.box);
        // Here `!=` acts as an exclusive or. With inverted true and the field false, shown must be
        // true.
        EXPECT_EQ(shown, (*config_.*c.field) != c.inverted) << static_cast<int>(c.box);
        // Cleared so that only this box's two clicks count toward the posted messages.
        channel_->clear();
        page_->toggle(c.box, !shown);
        // For noEmoji, when shown is true the click stores !true != true, which is true.
        EXPECT_EQ((*saved()).*c.field, !shown != c.inverted) << static_cast<int>(c.box);
        page_->toggle(c.box, shown);
        EXPECT_EQ((*saved()).*c.field, shown != c.inverted) << static_cast<int>(c.box);
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "configNeedsReload"}));
    }
}

// A text that names a setting (an alert of changes not written) names it as its
// check box does: each box, clicked, changes the key that text labels with its title.
TEST_F(GeneralTabTest, SettingsAreNamedInTextsAsTheirCheckBoxesAre) {
    // Reads config.plist as a dictionary. A missing or unreadable file gives an empty one, and
    // then every key in the later read counts as changed.
    auto stored = [&] {
        auto dict = plat::readPlistFile(folder_ / "config.plist", plat::PlistValue::Type::Dictionary);
        return dict ? *dict->asDictionary() : plat::PlistValue::Dictionary{};
    };
    for (const auto& info : TabOneController::boxes()) {
        // These two boxes are left out here and covered by their own tests further down.
        if (info.box == Box::candidateFontBox || info.box == Box::candidateColorBox) continue;
        SCOPED_TRACE(std::string(info.title));
        // Clicking on and then off first leaves the file in the off state, with the box's key
        // written. The next click on must then change exactly one key.
        page_->toggle(info.box, true);
        page_->toggle(info.box, false);
        const auto before = stored();
        page_->toggle(info.box, true);
        const auto after = stored();
        std::vector<std::string> changed;
        // A key counts as changed if it is new or its value differs. Keys removed between the two
        // reads are not counted.
        for (const auto& [key, value] : after)
            if (auto it = before.find(key); it == before.end() || !(it->second == value)) changed.push_back(key);
        ASSERT_EQ(changed.size(), 1u);
        // The label used in texts for the changed key must be the box's title.
        EXPECT_EQ(contract::settingLabel(changed[0]), info.title) << changed[0];
    }
}

TEST_F(GeneralTabTest, LayoutAndFontSizeTellTheInputMethodAfterTheSave) {
    // Item 1 of the layout menu stores vertical candidates, and item 0 stores horizontal.
    page_->choose(PopUp::candidateBarLayout, 1);
    EXPECT_TRUE(saved()->verticalCandidates);
    page_->choose(PopUp::candidateBarLayout, 0);
    const auto& sizes = TabOneController::popUp(PopUp::fontSize).titles;
    // The item is found by its title. If "18" were not offered, the index would equal the list's
    // size.
    const int item18 = static_cast<int>(std::find(sizes.begin(), sizes.end(), "18") - sizes.begin());
    page_->choose(PopUp::fontSize, item18);
    EXPECT_EQ(saved()->fontSize, 18);
    // Each choice posts its configNeedsReload before the message to the input method, so the save
    // is announced before the panel or the size is switched.
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "switchCandidatesPanel=竖排候选栏",
                                                  "configNeedsReload", "switchCandidatesPanel=横排候选栏",
                                                  "configNeedsReload", "setFontSize=18"}));
    // Showing the page again rereads the config, and the menu must show the chosen item.
    page_->viewDidAppear();
    EXPECT_EQ(page_->selectedIndex(PopUp::fontSize), item18);
}

// A size an earlier version saved shows as the nearest offered item, the one
// the input method draws; the file keeps it until the user picks a size, and
// a new face is sent with the size the window draws.
TEST_F(GeneralTabTest, AnOldFontSizeShowsAsTheNearestOfferedOne) {
    const auto& titles = TabOneController::popUp(PopUp::fontSize).titles;
    const struct {
        std::int64_t stored;
        const char* shown;
    } cases[] = {{20, "18"}, {15, "16"}, {28, "32"}, {21, "24"}, {12, "14"}, {48, "32"}, {24, "24"}};
    for (const auto& c : cases) {
        config_->fontSize = c.stored;
        config_->save();
        // Captured before the page loads, to show that only showing the page never rewrites the
        // file.
        const std::string before = bytesOf(folder_ / "config.plist");
        // A fresh config and page, so the size comes from disk and not from the in-memory config_.
        ConfigManager reread(folder_);
        TabOneController page(reread);
        page.viewDidAppear();
        const int index = page.selectedIndex(PopUp::fontSize);
        ASSERT_GE(index, 0) << c.stored;
        EXPECT_EQ(titles[static_cast<size_t>(index)], c.shown) << c.stored;
        // The input method's nearestFontSize must pick the same size the menu shows.
        EXPECT_EQ(std::to_string(static_cast<int>(taviro::nearestFontSize(c.stored))), c.shown) << c.stored;
        EXPECT_EQ(page.selectCandidateFont().size, std::stoi(c.shown)) << c.stored;
        EXPECT_EQ(bytesOf(folder_ / "config.plist"), before) << c.stored;

        channel_->clear();
        // Unchecking the font box saves and sends the size as shown. The stored value stays as it
        // was, because no size was picked.
        page.toggle(Box::candidateFontBox, false);
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", std::string("setFontSize=") + c.shown}));
        EXPECT_EQ(saved()->fontSize, c.stored);
    }
}

// Every size the menu offers is one the input method draws, and every size it
// draws is offered: choosing an item sends a size the command accepts.
TEST_F(GeneralTabTest, TheFontSizeMenuOffersExactlyTheSizesTheInputMethodDraws) {
    const auto& titles = TabOneController::popUp(PopUp::fontSize).titles;
    // Covers negative values, zero and the range around the offered sizes. A title is offered
    // exactly when fontSizeFromRaw accepts its number.
    for (std::int64_t raw = -2; raw <= 100; ++raw) {
        const bool offered = std::find(titles.begin(), titles.end(), std::to_string(raw)) != titles.end();
        EXPECT_EQ(offered, taviro::fontSizeFromRaw(raw).has_value()) << raw;
    }
    // Every menu item stores a size the input method accepts, and posts that same stored value in
    // setFontSize.
    for (int index = 0; index < static_cast<int>(titles.size()); ++index) {
        channel_->clear();
        page_->choose(PopUp::fontSize, index);
        const std::int64_t stored = saved()->fontSize;
        EXPECT_TRUE(taviro::fontSizeFromRaw(stored).has_value()) << titles[static_cast<size_t>(index)];
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "setFontSize=" + std::to_string(stored)}));
    }
}

// Each case gives the item chosen, the value it stores and the item shown after a reload.
// skinColorSwitcher items 0 and 1 both store 0, and 0 shows as item 0, so item 1 comes back as
// item 0.
TEST_F(GeneralTabTest, PopUpsMapTheirItemsToStoredValues) {
    struct Case {
        PopUp popUp;
        int index;
        int64_t ConfigManager::*field;
        int64_t stored;
        int shownAgain;
    } cases[] = {
        {PopUp::skinColorSwitcher, 0, &ConfigManager::skinColor, 0, 0},
        {PopUp::skinColorSwitcher, 1, &ConfigManager::skinColor, 0, 0},
        {PopUp::skinColorSwitcher, 2, &ConfigManager::skinColor, 1, 2},
        {PopUp::skinColorSwitcher, 3, &ConfigManager::skinColor, 2, 3},
        {PopUp::bufferStyleSelector, 1, &ConfigManager::bufferDisplayMode, 0, 0},
        {PopUp::bufferStyleSelector, 3, &ConfigManager::bufferDisplayMode, 2, 3},
        {PopUp::candidateNumber, 5, &ConfigManager::candidateNumber, 5, 5},
        {PopUp::voiceOverLib, 1, &ConfigManager::voiceOverLibVersion, 1, 1},
        {PopUp::s2tType, 1, &ConfigManager::s2tType, 1, 1},
        {PopUp::s2tType, 3, &ConfigManager::s2tType, 3, 3},
    };
    for (const auto& c : cases) {
        channel_->clear();
        page_->choose(c.popUp, c.index);
        EXPECT_EQ((*saved()).*c.field, c.stored) << static_cast<int>(c.popUp) << " " << c.index;
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload"}));
        // Showing the page again maps the stored value back to an item.
        page_->viewDidAppear();
        EXPECT_EQ(page_->selectedIndex(c.popUp), c.shownAgain);
    }
    // The background style is stored as a bool, selectNoBG, so it sits outside the int64_t table.
    page_->choose(PopUp::selectBGStyle, 1);
    EXPECT_TRUE(saved()->selectNoBG);
    page_->viewDidAppear();
    EXPECT_EQ(page_->selectedIndex(PopUp::selectBGStyle), 1);
}

TEST_F(GeneralTabTest, NoSelectionAndValuesOutsideTheMenusChangeNothing) {
    // An index of -1 or past the end is ignored, and nothing is posted.
    page_->choose(PopUp::s2tType, -1);
    page_->choose(PopUp::fontSize, 999);
    page_->choose(PopUp::candidateNumber, -1);
    EXPECT_TRUE(posted().empty());
    // These values are set only in memory, and the page reads them from the config it was built
    // on, so nothing is saved.
    config_->fontSize = 17000;
    config_->s2tType = 9;
    config_->skinColor = 40;
    // 2^40 is far outside the candidate-number menu.
    config_->candidateNumber = int64_t{1} << 40;
    config_->voiceOverLibVersion = -3;
    page_->viewDidAppear();
    // A value that matches no item shows as no selection, -1.
    EXPECT_EQ(page_->selectedIndex(PopUp::candidateNumber), -1);
    EXPECT_EQ(page_->selectedIndex(PopUp::voiceOverLib), -1);
    // A font size is never outside the menu: it shows as the nearest offered one.
    const auto& sizes = TabOneController::popUp(PopUp::fontSize).titles;
    EXPECT_EQ(page_->selectedIndex(PopUp::fontSize),
              static_cast<int>(std::find(sizes.begin(), sizes.end(), "32") - sizes.begin()));
    EXPECT_EQ(page_->selectedIndex(PopUp::s2tType), -1);
    EXPECT_EQ(page_->selectedIndex(PopUp::skinColorSwitcher), -1);
}

// The conversion-type menu is enabled only while the conversion box is checked, which is off in a
// fresh folder.
TEST_F(GeneralTabTest, ConversionPopUpFollowsTheConversionBox) {
    EXPECT_FALSE(page_->s2tTypeEnabled());
    page_->toggle(Box::s2t, true);
    EXPECT_TRUE(page_->s2tTypeEnabled());
    EXPECT_TRUE(saved()->s2t);
    page_->toggle(Box::s2t, false);
    EXPECT_FALSE(page_->s2tTypeEnabled());
}

TEST_F(GeneralTabTest, CandidateFontIsStoredAndRedrawnWithTheSameSize) {
    EXPECT_FALSE(page_->checked(Box::candidateFontBox));
    EXPECT_FALSE(page_->fontButtonEnabled());
    EXPECT_FALSE(page_->selectCandidateFont().family);

    page_->toggle(Box::candidateFontBox, true); // only enables the button
    EXPECT_TRUE(page_->fontButtonEnabled());
    EXPECT_TRUE(posted().empty());
    // Changing the face saves its name, then sends setFontSize with the current size, 16 in a
    // fresh folder, so the input method redraws with it.
    page_->changeFont("Noto Serif CJK SC");
    EXPECT_EQ(saved()->candidateFontName, "Noto Serif CJK SC");
    EXPECT_EQ(page_->fontButtonFamily(), "Noto Serif CJK SC");
    EXPECT_EQ(page_->selectCandidateFont().family, "Noto Serif CJK SC");
    EXPECT_EQ(page_->selectCandidateFont().size, 16);
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "setFontSize=16"}));

    channel_->clear();
    // Unchecking clears the stored name to empty and sends the size again.
    page_->toggle(Box::candidateFontBox, false);
    EXPECT_EQ(saved()->candidateFontName, "");
    EXPECT_EQ(page_->fontButtonFamily(), "");
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "setFontSize=16"}));
}

TEST_F(GeneralTabTest, CandidateColoursAreStoredPerAppearance) {
    EXPECT_FALSE(page_->checked(Box::candidateColorBox));
    EXPECT_FALSE(page_->colorButtonsEnabled());
    // In a fresh folder the light appearance's colour is black and the dark one's is white.
    EXPECT_EQ(hexString(page_->lightColor()), "000000");
    EXPECT_EQ(hexString(page_->darkColor()), "FFFFFF");

    page_->toggle(Box::candidateColorBox, true);
    EXPECT_TRUE(page_->colorButtonsEnabled());
    // Selector 1 is the dark appearance. It returns that colour, and the next setColor writes
    // candidateFontColorDark.
    EXPECT_EQ(hexString(page_->colorSelector(1)), "FFFFFF");
    page_->setColor(RGB{30 / 255.0, 144 / 255.0, 1.0});
    // The channels pack as r*65536 + g*256 + b, so 30, 144, 255 give 0x1E90FF.
    EXPECT_EQ(saved()->candidateFontColorDark, 30 * 65536 + 144 * 256 + 255);
    page_->colorSelector(0);
    // 0.5 * 255 = 127.5, truncated to 127, or 0x7F, in each channel.
    page_->setColor(RGB{0.5, 0.5, 0.5});
    EXPECT_EQ(saved()->candidateFontColorLight, 0x7F7F7F);
    page_->viewDidAppear();
    EXPECT_TRUE(page_->checked(Box::candidateColorBox));

    channel_->clear();
    // Unchecking puts both colours back to black and white and posts two reloads.
    page_->toggle(Box::candidateColorBox, false);
    EXPECT_EQ(saved()->candidateFontColorLight, 0);
    EXPECT_EQ(saved()->candidateFontColorDark, 0xFFFFFF);
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "configNeedsReload"}));
    page_->viewDidAppear();
    EXPECT_FALSE(page_->checked(Box::candidateColorBox));
}

// Each channel is scaled by 255 and truncated, and values outside 0..1 are clamped: 1.2 gives FF
// and -0.3 gives 00. As the last case shows, NaN and even +infinity give 00. hexValue packs the
// same three bytes, and colorFromValue unpacks them.
TEST(ColorValueTest, HexStringTruncatesAndClampsEachChannel) {
    struct Case {
        RGB color;
        const char* hex;
        int64_t value;
    } cases[] = {
        {{0.5, 0.5, 0.5}, "7F7F7F", 0x7F7F7F},
        {{1, 1, 1}, "FFFFFF", 16777215},
        {{0, 0, 0}, "000000", 0},
        {{1.0, 0.0, 0.5}, "FF007F", 0xFF007F},
        {{1.2, -0.3, 2.0}, "FF00FF", 0xFF00FF},
        {{std::numeric_limits<double>::quiet_NaN(), 0, std::numeric_limits<double>::infinity()}, "000000", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexString(c.color), c.hex);
        EXPECT_EQ(hexValue(c.color), c.value);
    }
    EXPECT_EQ(hexString(colorFromValue(0x1E90FF)), "1E90FF");
    EXPECT_EQ(hexString(colorFromValue(0x7F7F7F)), "7F7F7F");
}

} // namespace
} // namespace kelvane
