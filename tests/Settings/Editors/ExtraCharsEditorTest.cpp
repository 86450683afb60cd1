/*
 * Drives the extra-characters settings page through its controller and checks what it shows,
 * stores and makes the input method reload. Every test goes through open(), which seeds the
 * store's extraCode, loads the view and then clears the channel, so only later calls are counted.
 * A parameterised suite sends typed text through the end-of-edit handler and compares the filtered
 * result on screen and on disk. The last test reloads the input method to see how the stored
 * characters change typing.
 */
#include "EditorFixture.h"

#include "Settings/Editors/ExtraCodesController.h"

namespace kelvane::test {
namespace {

class ExtraCharsEditorTest : public EditorTest {
protected:
    // Loads the page over a stored text, with nothing posted yet.
    ExtraCodesController& open(const std::string& stored) {
        store->extraCode = stored;
        page = std::make_unique<ExtraCodesController>(*store);
        page->viewDidLoad();
        // Cleared after viewDidLoad so nothing the load posts is counted by later reloads()
        // checks.
        channel_->clear();
        return *page;
    }
    // Reads the boxes with tags 1 to 5 in order. The load test shows tag 1 follows ';', tag 2 an
    // apostrophe, tag 3 ',', tag 4 '.' and tag 5 '/'.
    std::vector<bool> states() const {
        std::vector<bool> out;
        for (int tag = 1; tag <= 5; ++tag) out.push_back(page->boxState(tag));
        return out;
    }
    // Compares against reread() and not the live store object, so the check covers what was saved.
    std::string onDisk() const { return reread()->extraCode; }

    std::unique_ptr<ExtraCodesController> page;
};

TEST_F(ExtraCharsEditorTest, BoxesFollowTheStoredTextAtLoad) {
    open(";,");
    EXPECT_EQ(page->fieldText(), ";,");
    // ';,' sets only tags 1 and 3, and the field shows the text as stored.
    EXPECT_EQ(states(), (std::vector<bool>{true, false, true, false, false}));
    open("'./x");
    // The 'x' in "'./x" matches no box and does not disturb the others.
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false, true, true}));
}

// One row of the filter table: the test-name suffix, the typed text, and the text expected both in
// the field and on disk.
struct FilterCase {
    const char* name;
    const char* typed;
    const char* stored;
};

class FieldFilter : public ExtraCharsEditorTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FieldFilter, StoresAndShowsTheFilteredText) {
    const FilterCase& c = GetParam();
    // Starts from an empty stored text, so the expected value is the filtered typing alone, and
    // one end of editing must give exactly one reload.
    open("");
    page->controlTextDidEndEditing(c.typed);
    EXPECT_EQ(page->fieldText(), c.stored);
    EXPECT_EQ(onDisk(), c.stored);
    EXPECT_EQ(reloads(), 1u);
}

// Worked example: 'a1;b1;' loses the letters and the second '1' and ';', leaving '1;' in
// first-seen order. The combining-mark and flag rows show that filtering and de-duplication work
// per whole character, not per code point.
const FilterCase kFilterCases[] = {
    {"LettersAndRepeatsGo", "a1;b1;", "1;"},
    {"OnlyLettersGiveTheEmptyText", "abcXYZ", ""},
    {"FullWidthStays", "，a ，", "，"},
    // Blanks and control characters commit, page or edit: never code keys.
    {"BlanksAndControlsGo", " \t，\r\n1\u3000\x1b\x7f\u00a0;", "，1;"},
    {"ChineseAndDigitsStayInOrder", "9中9文0", "9中文0"},
    {"CombiningMarkStaysWithItsBase", "e\u0301e\u0301;", "e\u0301;"},
    {"FlagIsOneCharacter", "\U0001F1E8\U0001F1F3\U0001F1E8\U0001F1F3", "\U0001F1E8\U0001F1F3"},
};

// The name lambda makes each case's name the test suffix, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, FieldFilter, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A blank an earlier version stored is shown gone, said, and goes with the next store;
// a box keeps it out too.
TEST_F(ExtraCharsEditorTest, AStoredBlankIsShownGoneAndNotStoredAgain) {
    // With '; ,' stored, the field shows ';,' and the box store that follows writes ';,/' without
    // the blank.
    open("; ,");
    EXPECT_EQ(page->fieldText(), ";,");
    EXPECT_EQ(page->notice(), ExtraCodesController::kRefusedNotice);
    page->quickSetting(5, true);
    EXPECT_EQ(onDisk(), ";,/");
    open(" 1");
    page->fieldEdited("1 2");
    EXPECT_EQ(page->fieldText(), "12");
    EXPECT_EQ(page->notice(), ExtraCodesController::kRefusedNotice);
    // The notice clears once the field holds no blank. The store is checked only after the end of
    // editing is reported with the field's current text.
    page->fieldEdited("123");
    EXPECT_EQ(page->notice(), "");
    page->controlTextDidEndEditing(page->fieldText());
    EXPECT_EQ(onDisk(), "123");
}

TEST_F(ExtraCharsEditorTest, BoxesAppendOrRemoveTheirCharacter) {
    // Clearing box 5 removes both slashes from '/1/', giving '1', and setting it again appends a
    // single '/' at the end. The two box changes count two reloads, while tags 0, 6 and -1 neither
    // store nor reload.
    open("/1/");
    page->quickSetting(5, false);
    EXPECT_EQ(onDisk(), "1");
    page->quickSetting(5, true);
    EXPECT_EQ(page->fieldText(), "1/");
    EXPECT_EQ(onDisk(), "1/");
    EXPECT_EQ(reloads(), 2u);
    for (int tag : {0, 6, -1}) page->quickSetting(tag, true);
    EXPECT_EQ(reloads(), 2u);
    EXPECT_EQ(onDisk(), "1/");
}

TEST_F(ExtraCharsEditorTest, BoxAppendsEvenARepeatUntilTheFieldIsEditedAgain) {
    // A typed ';' does not tick box 1, so ticking it appends a second ';' and gives ';;'. The next
    // end of editing de-duplicates back to ';', and box 1 then reads as set.
    open("");
    page->controlTextDidEndEditing(";");
    EXPECT_FALSE(page->boxState(1));  // typing leaves the boxes as they were
    page->quickSetting(1, true);
    EXPECT_EQ(onDisk(), ";;");
    page->controlTextDidEndEditing(page->fieldText());
    EXPECT_EQ(onDisk(), ";");
    EXPECT_TRUE(page->boxState(1));
}

// Characters edited here join the input method's composition instead of selecting or
// mapping.
TEST_F(ExtraCharsEditorTest, EditedCharactersEnterTheCompositionBuffer) {
    // '1x/' is stored as '1/', so after a reload 'ni1/' stays marked with nothing committed. Once
    // box 5 is cleared and the field is ended empty, 'ni1' commits 你.
    open("");
    page->controlTextDidEndEditing("1x/");
    reloadInputMethod();
    session->typeScript("ni1/");
    EXPECT_EQ(engine.inputBuffer(), "ni1/");
    EXPECT_EQ(marked(), "ni1/");
    EXPECT_EQ(committed(), "");

    page->quickSetting(5, false);
    page->controlTextDidEndEditing("");
    reloadInputMethod();
    session->typeScript("ni1");
    EXPECT_EQ(committed(), "你");
}

} // namespace
} // namespace kelvane::test
