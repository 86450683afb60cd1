/*
 * Exercises the Qt candidate window on Qt's offscreen platform: each test builds a window through
 * qt::makeCandidateWindow or the installed factory, feeds the fixture's delegate a candidate list
 * and the fixture's client a caret, shows it, then compares the grabbed widget pixels with the
 * frames, colours and pages the controller reports. Tests share the fixture's config,
 * notifications, delegate and client, and the process-wide TAVIRO_APPEARANCE variable. The usual
 * order is build, set delegate, set font size, set the list, place the caret, showAtCaret, then
 * highlight or page. Pictures go to TAVIRO_SCREENSHOT_DIR. Placement scenes flip the model's
 * bottom-up coordinates into top-down image rows with paintScene.
 */
#include "../CandidateFixture.h"

#include "InputMethod/TavCandidates/Qt/QtCandidateView.h"
#include "InputMethod/TavCandidates/Qt/QtCandidateWindows.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace taviro::test {
namespace {

// Returns the one QApplication of the process, built on first call by the initialiser of a
// function-local static, so later calls from any test reuse it.
QApplication& app() {
    static QApplication* instance = [] {
        // Set before the QApplication exists so Qt picks the offscreen platform plugin; no display
        // is needed and grabs still render.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QApplication keeps references to argc and argv, which must stay valid for
        // the application's whole life.
        static int argc = 1;
        static char name[] = "test_candidates_qt";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Turns a model Color into a QColor and drops alpha. With fewer than four components the first is
// read as a grey level, so a two-component {0.5, 1} gives a mid grey in all three channels.
// Otherwise the first three are red, green and blue.
QColor colorOf(const Color& c) {
    const auto& v = c.components();
    if (v.size() < 4) return QColor::fromRgbF(float(v[0]), float(v[0]), float(v[0]));
    return QColor::fromRgbF(float(v[0]), float(v[1]), float(v[2]));
}

// Channels within 2 of each other (antialiasing aside, the fills are exact).
bool near(QColor a, QColor b) {
    // Only red, green and blue are compared, each at most 2 apart: (255, 255, 253) is near white,
    // (255, 255, 252) is not.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// Fixture for every Qt window test. SetUp makes sure the shared application and the screenshot
// folder exist before any window is built or picture saved.
class QtWindow : public CandidateFixture {
protected:
    void SetUp() override {
        app();
        // create_directories succeeds quietly when the folder is already there, so every test can
        // call it.
        std::filesystem::create_directories(TAVIRO_SCREENSHOT_DIR);
    }

    // Builds a row or column window wired to the fixture's config, notifications and delegate. The
    // appearance variable is written before the window is built. Since it is process-wide, it also
    // holds for windows built later without this helper.
    std::unique_ptr<CandidateController> make(bool vertical, bool dark) {
        setenv("TAVIRO_APPEARANCE", dark ? "dark" : "light", 1);
        CandidateEnvironment env;
        env.config = &config;
        env.notifications = &notifications;
        auto w = qt::makeCandidateWindow(vertical, env);
        w->setDelegate(&delegate);
        return w;
    }

    // Reaches the Qt widget behind a controller. The static_cast requires the window to come from
    // the Qt factory.
    static qt::CandidateWidget& widget(CandidateController& w) {
        return static_cast<qt::QtCandidateView*>(w.view())->widget();
    }

    // A window of `words` in a layout, look and selection style, shown at a caret
    // with candidate `highlight` selected, and its picture, saved as
    // "<prefix><layout>-<look>-<style>-<suffix>.png".
    struct Selected {
        // Owns the controller, so the window lives as long as this result.
        std::unique_ptr<CandidateController> window;
        // The widget's grab, taken after the highlight was set.
        QImage image;
        // File stem of the saved picture, also used in failure messages.
        std::string name;
    };
    // Settings are written first, then the window is built, filled, shown at a caret line at x 40,
    // y 560, highlighted and grabbed. Example: prefix "selected-number-", a dark column, text
    // only, suffix "3" gives "selected-number-vertical-dark-text-only-3.png".
    Selected showSelected(const std::vector<std::string>& words, bool vertical, bool dark, bool noBackground,
                          int highlight, const std::string& prefix, const std::string& suffix) {
        set([&](Settings& s) { s.selectNoBG = noBackground; });
        // image and name start empty and are filled below.
        Selected out{make(vertical, dark), {}, {}};
        delegate.list = words;
        client.setLineRect({40, 560, 2, 20});
        out.window->showAtCaret(&client);
        EXPECT_TRUE(out.window->isVisible());
        // Highlighting comes after showAtCaret so the shown page holds cells to select.
        out.window->highlightCandidate(highlight);
        out.image = widget(*out.window).grab().toImage();
        out.name = prefix + (vertical ? "vertical-" : "horizontal-") + (dark ? "dark-" : "light-") +
                   (noBackground ? "text-only-" : "highlight-") + suffix;
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_TRUE(out.image.save(QString::fromStdString(std::string(TAVIRO_SCREENSHOT_DIR) + "/" + out.name + ".png")));
        return out;
    }
};

// A picture of `screen` with the caret's line, the composition ending at the
// caret, the caret, and the window drawn where the model put it.
struct ScenePicture {
    // Screen-sized picture in top-down pixel rows.
    QImage image;
    // Where each element was painted, in the same pixel rows, so tests can check overlaps and
    // sample colours.
    QRect line, composition, caret, window;
};

// Paints the screen as light grey, then the caret's line, the composition ending at the caret, the
// red caret, and last the grabbed window at the model's frame. Because the window is drawn last,
// it hides whatever it covers. Model rectangles count y up from the screen's bottom; down() turns
// them into image rows.
ScenePicture paintScene(CandidateController& w, const Rect& screen, const plat::TextRect& caret, double compositionWidth) {
    const int width = static_cast<int>(screen.size.width), height = static_cast<int>(screen.size.height);
    ScenePicture s;
    s.image = QImage(width, height, QImage::Format_RGB32);
    s.image.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter painter(&s.image);
    // Top row of a bottom-up span: on an 800 high screen, a line at y 85, 17 high starts at row
    // 800 - 85 - 17 = 698.
    const auto down = [&](double y, double h) { return static_cast<int>(screen.maxY() - y - h); };
    s.line = QRect(0, down(caret.y, caret.height), width, static_cast<int>(caret.height));
    painter.fillRect(s.line, QColor(0xC8, 0xD8, 0xF0));
    // The composition ends where the caret starts, so its right edge touches the caret bar.
    s.composition = QRect(static_cast<int>(caret.x - compositionWidth), s.line.top(),
                          static_cast<int>(compositionWidth), s.line.height());
    painter.fillRect(s.composition, QColor(0x90, 0xB0, 0xE0));
    s.caret = QRect(static_cast<int>(caret.x), s.line.top(), static_cast<int>(caret.width), s.line.height());
    painter.fillRect(s.caret, Qt::red);
    const Rect f = w.frame();
    s.window = QRect(static_cast<int>(f.minX()), down(f.minY(), f.size.height), static_cast<int>(f.size.width),
                     static_cast<int>(f.size.height));
    // The window's picture is placed at its frame's top-left, turned into image rows the same way
    // as the line.
    painter.drawImage(s.window.topLeft(), static_cast<qt::QtCandidateView*>(w.view())->widget().grab().toImage());
    return s;
}

// One rendering case: picture name, layout, appearance, font size, candidates and the index to
// highlight.
struct Shot {
    const char* name;
    bool vertical;
    bool dark;
    FontSize size;
    std::vector<std::string> list;
    int highlight;
};

// For each shot the picture must match the model's frame size, carry the highlight colour only
// behind the selected cell, and show white text inside it.
TEST_F(QtWindow, RendersWhatTheModelPromised) {
    const std::vector<std::string> words{"你好", "尼好", "拟好dj%dA8.Cnh", "你", "呢", "妮", "泥", "腻", "逆", "倪", "霓"};
    const Shot shots[] = {
        {"horizontal-light-16", false, false, FontSize::s16, words, 2},
        {"horizontal-dark-16", false, true, FontSize::s16, words, 0},
        {"horizontal-light-24-few", false, false, FontSize::s24, {"中国", "中", "种"}, 1},
        {"horizontal-dark-32", false, true, FontSize::s32, words, 1},
        {"vertical-light-16", true, false, FontSize::s16, words, 3},
        {"vertical-dark-18", true, true, FontSize::s18, words, 0},
        {"vertical-light-14-few", true, false, FontSize::s14, {"hello", "好", "号"}, 2},
        {"vertical-dark-32", true, true, FontSize::s32, words, 5},
    };
    for (const auto& shot : shots) {
        auto w = make(shot.vertical, shot.dark);
        w->setFontSize(shot.size);
        delegate.list = shot.list;
        // The same caret line for every shot, so only layout, look, size and list vary.
        client.setLineRect({40, 560, 2, 20});
        w->showAtCaret(&client);
        ASSERT_TRUE(w->isVisible()) << shot.name;
        w->highlightCandidate(shot.highlight);
        auto& view = widget(*w);
        ASSERT_TRUE(view.isVisible()) << shot.name;
        const QImage image = view.grab().toImage();
        const std::string path = std::string(TAVIRO_SCREENSHOT_DIR) + "/" + shot.name + ".png";
        ASSERT_TRUE(image.save(QString::fromStdString(path))) << path;

        // The size the model gave the window.
        EXPECT_EQ(image.width(), static_cast<int>(w->frame().size.width)) << shot.name;
        // Checked against the grabbed image, so a widget sized apart from the model fails here.
        EXPECT_EQ(image.height(), static_cast<int>(w->frame().size.height)) << shot.name;
        if (shot.vertical) {
            // Every column shot here, from 14 to 32 points, is expected to be 335 wide.
            EXPECT_EQ(image.width(), 335) << shot.name;
            // No empty band below the last row.
            EXPECT_LE(w->visiableCandidateCells().back()->frame.minY(), w->candidateSpace()) << shot.name;
        } else {
            // For rows, the model's size() and its frame agree in height.
            EXPECT_EQ(image.height(), static_cast<int>(w->size().height)) << shot.name;
        }

        // The highlight is drawn behind the selected cell, nowhere else.
        const QColor background = colorOf(w->background());
        // The top-left pixel must be window background, so the highlight does not spill into the
        // corner.
        EXPECT_TRUE(near(image.pixelColor(0, 0), background)) << shot.name;
        // toWidget maps a model rectangle into the widget's pixel coordinates.
        const QRectF highlight = view.toWidget(w->highlightView().frame);
        // Sampled 3 pixels inside the highlight's right edge at mid height, where the test expects
        // fill rather than glyphs.
        const QPoint inside(static_cast<int>(highlight.right()) - 3, static_cast<int>(highlight.center().y()));
        EXPECT_TRUE(near(image.pixelColor(inside), colorOf(CandidateColors::selectedContentBackground())))
            << shot.name << " " << image.pixelColor(inside).name().toStdString();
        EXPECT_FALSE(near(image.pixelColor(inside), background)) << shot.name;
        // A cell that is surely not selected: cell 1 when the first is highlighted, otherwise cell
        // 0 (highlight 2 → cell 0).
        const int other = shot.highlight == 0 ? 1 : 0;
        const QRectF otherCell = view.toWidget(w->visiableCandidateCells()[static_cast<std::size_t>(other)]->frame);
        EXPECT_TRUE(near(image.pixelColor(static_cast<int>(otherCell.right()) - 3, static_cast<int>(otherCell.center().y())),
                         background))
            << shot.name;
        // The text of the selected cell is drawn in white.
        bool textDrawn = false;
        // Any near-white pixel inside the highlight is enough. Once one is found, the || skips the
        // remaining colour tests, though the loops still run to the end.
        for (int y = static_cast<int>(highlight.top()); y < static_cast<int>(highlight.bottom()); ++y)
            for (int x = static_cast<int>(highlight.left()); x < static_cast<int>(highlight.right()); ++x)
                textDrawn = textDrawn || near(image.pixelColor(x, y), Qt::white);
        EXPECT_TRUE(textDrawn) << shot.name;
    }
}

// Every layout, look and selection style: the number of the selected candidate
// is drawn in a colour that stands out from what lies behind it (the highlight,
// or the window where the highlight is off).
TEST_F(QtWindow, TheSelectedNumberReadsInEveryLayoutLookAndStyle) {
    // 16 windows: two layouts, two looks, two selection styles, and the first or third candidate
    // selected.
    const std::vector<std::string> words{"你好", "尼好", "拟好", "你", "呢"};
    for (const bool vertical : {false, true})
        for (const bool dark : {false, true})
            for (const bool noBackground : {false, true})
                for (const int highlight : {0, 2}) {
                    // The suffix is the 1-based number shown, so highlight 2 saves as "...-3".
                    const auto shown = showSelected(words, vertical, dark, noBackground, highlight, "selected-number-",
                                                    std::to_string(highlight + 1));
                    const auto& w = shown.window;
                    const QImage& image = shown.image;
                    const std::string& name = shown.name;
                    auto& view = widget(*w);

                    // The selected cell's model flag must agree with the highlight set above.
                    const CandidateCell& cell = *w->visiableCandidateCells()[static_cast<std::size_t>(highlight)];
                    ASSERT_TRUE(cell.isSelected) << name;
                    const QRectF cellRect = view.toWidget(cell.frame);
                    const auto& label = cell.numberField.frame;
                    // The number label's frame is relative to its cell and counts up from the
                    // cell's bottom, so its top row is the cell's bottom minus the label's top:
                    // cell bottom 40, label y 10, height 16 gives top 14.
                    const QRect box(static_cast<int>(cellRect.x() + label.origin.x),
                                    static_cast<int>(cellRect.bottom() - (label.origin.y + label.size.height)),
                                    static_cast<int>(label.size.width), static_cast<int>(label.size.height));
                    // What lies behind the number depends on the style: the window itself when
                    // text only, otherwise the highlight fill.
                    const QColor behind = colorOf(noBackground ? w->background()
                                                               : CandidateColors::selectedContentBackground());
                    // Pixels of the number: far from what is behind it.
                    int inked = 0;
                    // QRect's bottom() and right() are inclusive (top + height - 1), so the loops
                    // cover exactly the label box.
                    for (int y = box.top(); y <= box.bottom(); ++y)
                        for (int x = box.left(); x <= box.right(); ++x) {
                            // The box may reach past the picture's edge; those pixels are skipped
                            // rather than read.
                            if (!image.rect().contains(x, y)) continue;
                            const QColor c = image.pixelColor(x, y);
                            // Sum of channel differences. A pixel of (200, 200, 200) against white
                            // scores 165 and counts as ink; one of (230, 230, 230) scores 75 and
                            // does not.
                            const int distance = std::abs(c.red() - behind.red()) + std::abs(c.green() - behind.green()) +
                                                 std::abs(c.blue() - behind.blue());
                            if (distance > 150) ++inked;
                        }
                    // Six strong pixels are taken as a visible number, allowing for small glyphs
                    // and antialiasing.
                    EXPECT_GE(inked, 6) << name << ": the number \"" << cell.numberField.text << "\" is not seen";
                }
}

// With only the text colour marking the selection, a selected emoji (whose
// colours the text colour does not change) is underlined in that colour; a
// selected word is not, nor anything with the highlight behind it.
TEST_F(QtWindow, ASelectedEmojiIsMarkedWhereOnlyTheTextColourMarksTheSelection) {
    // Indices 2 and 3 hold emoji, the rest words. Highlighting 1 selects a word and 2 an emoji.
    const std::vector<std::string> words{"你好", "逆号", "🙂", "👋", "你好啊"};
    for (const bool vertical : {false, true})
        for (const bool dark : {false, true})
            for (const bool noBackground : {false, true})
                for (const int highlight : {1, 2}) {
                    const bool emoji = highlight == 2;
                    const auto shown = showSelected(words, vertical, dark, noBackground, highlight, "selected-emoji-",
                                                    emoji ? "emoji" : "word");
                    const auto& w = shown.window;
                    const QImage& image = shown.image;
                    const std::string& name = shown.name;
                    auto& view = widget(*w);
                    // Only the text-only style with an emoji selected should underline.
                    const bool marked = noBackground && emoji;
                    // The first four cells, words and emoji alike, must carry the underline flag
                    // only on the selected emoji. The window must show at least four cells.
                    for (std::size_t i = 0; i < 4; ++i) {
                        const CandidateCell& cell = *w->visiableCandidateCells()[i];
                        EXPECT_EQ(cell.underlined, marked && static_cast<int>(i) == highlight) << name << " cell " << i;
                    }
                    // Unmarked cases stop after the flag check; there is no mark to measure in
                    // their pictures.
                    if (!marked) continue;
                    // The mark is what the picture has beyond the same window without
                    // it: pixels of the selection's text colour below the emoji.
                    CandidateCell& cell = *w->visiableCandidateCells()[static_cast<std::size_t>(highlight)];
                    // Clearing the model's flag and grabbing again gives the same window without
                    // the mark, so the pixel difference is the mark alone.
                    cell.underlined = false;
                    const QImage unmarked = view.grab().toImage();
                    const QRectF cellRect = view.toWidget(cell.frame);
                    const QColor line = colorOf(CandidateColors::noBackgroundSelection());
                    int drawn = 0, elsewhere = 0;
                    for (int y = 0; y < image.height(); ++y)
                        for (int x = 0; x < image.width(); ++x) {
                            // Unchanged pixels are skipped. A changed pixel counts as mark only if
                            // it is in the lower half of the selected cell and near the line
                            // colour; any other change, antialiased edges included, counts as
                            // elsewhere and fails.
                            if (image.pixelColor(x, y) == unmarked.pixelColor(x, y)) continue;
                            const bool below = cellRect.contains(x, y) && y > cellRect.center().y();
                            if (below && near(image.pixelColor(x, y), line)) ++drawn;
                            else ++elsewhere;
                        }
                    // At least ten pixels of the underline colour must appear.
                    EXPECT_GE(drawn, 10) << name;
                    EXPECT_EQ(elsewhere, 0) << name;
                }
}

// Windows placed on a screen, drawn on a picture of it: the line, the
// composition ending at the caret, the caret, and the window where the model
// put it, which covers neither the caret nor the composition. Measured with
// the fonts the window draws with, a row is never wider than its screen and
// its pages hold every candidate.
TEST_F(QtWindow, PlacedClearOfTheCaretAndTheComposition) {
    // One placement case. The screen defaults to 1280 x 800 and candidateNumber to 0, the
    // automatic count.
    struct Scene {
        const char* name;
        bool vertical;
        FontSize size;
        plat::TextRect caret;
        double compositionWidth;
        std::vector<std::string> list;
        Rect screen = {{0, 0}, {1280, 800}};
        long long candidateNumber = 0;
    };
    const std::vector<std::string> words{"你好", "尼好", "拟好", "你", "呢", "妮", "泥", "腻", "逆", "倪", "霓", "你们"};
    const std::vector<std::string> longWords{"中华人民共和国", "中国人",  "zhongguoren", "中国dj%dA8.Czhgu",
                                             "中华人民共和国成立", "Zhongguo", "众国人", "种过", "重过", "中"};
    const std::vector<std::string> sentence{"中华人民共和国成立了", "中华人民共和国", "中华人民", "中华", "zhonghua",
                                            "中国dj%dA8.Czhgu", "Zhonghua", "众华", "种花", "重话", "中"};
    // Each scene pushes the window against a limit: a column too tall for above or below, wide
    // rows near the bottom, the right edge, a narrow screen and nine long candidates a page.
    const Scene scenes[] = {
        // The tallest column mid-screen: beside the caret.
        {"vertical-32-mid-screen-placement", true, FontSize::s32, {500, 390, 2, 20}, 100, words},
        // The widest rows near the bottom: above the line.
        {"horizontal-32-bottom-placement", false, FontSize::s32, {559, 85, 2, 17}, 120, longWords},
        {"horizontal-24-bottom-placement", false, FontSize::s24, {1189, 60, 2, 30}, 150, longWords},
        // The tallest column at the right edge: left of the composition.
        {"vertical-32-right-edge-placement", true, FontSize::s32, {1270, 390, 2, 20}, 160, longWords},
        // The 872-point row on a screen 800 wide, and nine long candidates
        // a page: as wide as the screen at most, below the caret.
        {"horizontal-32-800x600-placement", false, FontSize::s32, {300, 290, 2, 20}, 120, longWords,
         {{0, 0}, {800, 600}}},
        {"horizontal-32-nine-a-page-placement", false, FontSize::s32, {400, 390, 2, 20}, 150, sentence,
         {{0, 0}, {1280, 800}}, 9},
    };
    // Written once for every scene, since these windows are built directly rather than through
    // make().
    setenv("TAVIRO_APPEARANCE", "light", 1);
    for (const auto& scene : scenes) {
        const Rect& screen = scene.screen;
        const int width = static_cast<int>(screen.size.width), height = static_cast<int>(screen.size.height);
        set([&](Settings& s) { s.candidateNumber = scene.candidateNumber; });
        CandidateEnvironment env;
        env.config = &config;
        env.notifications = &notifications;
        // A single fixed screen, so placement can only use this rectangle.
        env.screens = std::make_shared<FixedScreens>(std::vector<Rect>{screen}, Point{});
        auto w = qt::makeCandidateWindow(scene.vertical, env);
        w->setDelegate(&delegate);
        w->setFontSize(scene.size);
        delegate.list = scene.list;
        const plat::TextRect& caret = scene.caret;
        // The composition starts compositionWidth to the left of the caret on the caret's line,
        // matching what paintScene draws.
        client.compose("zhongguo", {caret.x - scene.compositionWidth, caret.y, 0, caret.height}, caret);
        w->showAtCaret(&client);
        ASSERT_TRUE(w->isVisible()) << scene.name;
        const Rect f = w->frame();
        if (scene.vertical) {
            // Too tall for either side of the line.
            const double room = std::max(screen.maxY() - caret.y - caret.height, caret.y - screen.minY()) - 5;
            ASSERT_GT(f.size.height, room) << scene.name;
            EXPECT_LE(w->visiableCandidateCells().back()->frame.minY(), w->candidateSpace()) << scene.name;
        }

        // Unpacked in ScenePicture's member order: image, line, composition, caret, window.
        const auto [shot, line, composition, caretBar, window] = paintScene(*w, screen, caret, scene.compositionWidth);
        const std::string path = std::string(TAVIRO_SCREENSHOT_DIR) + "/" + scene.name + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString(path))) << path;

        // The drawn window must lie wholly inside the screen's picture.
        EXPECT_TRUE(QRect(0, 0, width, height).contains(window)) << scene.name;
        EXPECT_FALSE(window.intersects(caretBar)) << scene.name;
        EXPECT_FALSE(window.intersects(composition)) << scene.name;
        // Sampled after painting: had the window covered the caret or composition, these centres
        // would hold window pixels.
        EXPECT_EQ(shot.pixelColor(caretBar.center()), QColor(Qt::red)) << scene.name;
        EXPECT_EQ(shot.pixelColor(composition.center()), QColor(0x90, 0xB0, 0xE0)) << scene.name;

        // Columns are checked only for placement; paging is checked for rows.
        if (scene.vertical) continue;
        // Page on: every candidate comes, each page within the screen's width.
        int shown = 0;
        // The first pass counts the page shown at the caret. nextPage() returning false on the
        // last page ends the loop, so the total equals the list size only if every candidate came.
        for (bool more = true; more; more = w->nextPage()) {
            shown += w->visibleCandidateCount();
            for (const auto* cell : w->visiableCandidateCells())
                EXPECT_LE(cell->frame.maxX(), screen.size.width) << scene.name << " page " << w->currentPage();
        }
        EXPECT_EQ(shown, static_cast<int>(scene.list.size())) << scene.name;
    }
}

// Edges may touch: a rectangle equal to its bound is within it.
bool within(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

// Strict comparisons, so rectangles that only share an edge do not overlap: a window with maxX 100
// and a caret with minX 100 pass.
bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Uses the PrintTo overload for Rect so failure messages show the rectangle.
std::string text(const Rect& r) {
    std::ostringstream out;
    PrintTo(r, &out);
    return out.str();
}

// The window on `screen`, clear of the caret and the composition, and every
// candidate of its page whole inside it, clear of the page buttons, the next
// one right after it.
void expectWholeAndClear(const CandidateController& w, const Rect& screen, const Rect& caretRect,
                         const Rect& composition, const std::string& where) {
    // The frame is in screen coordinates. Cells are laid out in the window's own space, hence the
    // same size placed at the origin.
    const Rect f = w.frame();
    const Rect window{{0, 0}, f.size};
    const bool vertical = w.isVertical();
    EXPECT_TRUE(within(f, screen)) << where << ": " << text(f);
    EXPECT_FALSE(overlaps(f, caretRect)) << where << ": " << text(f);
    EXPECT_FALSE(overlaps(f, composition)) << where << ": " << text(f);
    // Null for columns, which skips the page-button check.
    const auto* row = dynamic_cast<const CandidatesHController*>(&w);
    const CandidateCell* previous = nullptr;
    for (const CandidateCell* cell : w.visiableCandidateCells()) {
        const std::string what = where + " candidate " + std::to_string(cell->number + 1);
        EXPECT_TRUE(within(cell->frame, window)) << what << ": " << text(cell->frame) << " in " << text(f);
        for (const CellLabel* label : {&cell->numberField, &cell->contentField}) {
            // Label frames are relative to their cell; adding the cell's origin gives window
            // coordinates without flipping, as both are bottom-up model rectangles.
            const Rect at{{cell->frame.minX() + label->frame.minX(), cell->frame.minY() + label->frame.minY()},
                          label->frame.size};
            // The label must end inside its cell's width, not only inside the window.
            EXPECT_LE(label->frame.maxX(), cell->frame.size.width) << what << ": " << label->text;
            EXPECT_TRUE(within(at, window)) << what << ": " << label->text << " " << text(at);
        }
        if (row && !row->upButton().hidden) {
            // Cells must end left of whichever page button is further left.
            EXPECT_LE(cell->frame.maxX(), std::min(row->upButton().frame.minX(), row->downButton().frame.minX()))
                << what << ": under the page buttons";
        }
        // In a column the next cell sits below, so its top plus the spacing meets the previous
        // cell's bottom: previous minY 200, spacing 4 gives maxY 196. In a row the next starts one
        // spacing after the previous ends. Both are exact double equalities.
        if (previous && vertical) {
            EXPECT_EQ(cell->frame.maxY() + w.candidateSpace(), previous->frame.minY()) << what;
        } else if (previous) {
            EXPECT_EQ(cell->frame.minX(), previous->frame.maxX() + w.candidateSpace()) << what;
        }
        previous = cell;
    }
}

// Pages from the one on screen back to the first, then on to the last: what
// the pages showed, in order; `each` runs on every page.
std::vector<std::string> pagedThrough(CandidateWindow& w, const std::function<void()>& each = {}) {
    // Turns back to the first page, running each on every page turned to on the way. The page
    // shown on entry is not visited here, only in the forward pass.
    while (w.previousPage()) {
        if (each) each();
    }
    // Pages are appended in order, so comparing the result with the full list proves every
    // candidate came once and in order.
    std::vector<std::string> shown;
    do {
        if (each) each();
        const auto page = w.visibleCandidates();
        shown.insert(shown.end(), page.begin(), page.end());
    } while (w.nextPage());
    return shown;
}

// Some pixel of `r` differs from the background: something is drawn there.
bool inked(const QImage& image, const QRectF& r, const QColor& background) {
    // toAlignedRect rounds outwards to whole pixels and intersected clamps to the picture. An
    // empty result has bottom above top, so nothing is read and false is returned.
    const QRect area = r.toAlignedRect().intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!near(image.pixelColor(x, y), background)) return true;
    return false;
}

// Every candidate a number key picks is on screen and whole, at every size
// the settings offer, in the column and the row, with the automatic count and
// with counts per page, on three screens, measured with the fonts the window
// draws with: each cell inside the window and clear of the page buttons, the
// next one right after it, on the first page and on every page turned to; the
// window on the screen, clear of the caret and the composition.
// One screen a test: each renders a few hundred windows.
const Rect kWholeScreens[] = {{{0, 0}, {800, 600}}, {{0, 0}, {1280, 800}}, {{0, 0}, {1920, 1080}}};

// Parameterised by an index into kWholeScreens, one screen per instance.
class QtWindowOnAScreen : public QtWindow, public ::testing::WithParamInterface<std::size_t> {};

// Runs 240 cases on its screen: five sizes, both layouts, four counts, three lists and two carets,
// each checked on every page forward and back.
TEST_P(QtWindowOnAScreen, EveryNumberedCandidateIsWholeInsideTheWindow) {
    const std::vector<std::string> ordinary{
        "中华人民共和国", "中华人民", "中华", "中", "种", "重", "众", "忠", "钟", "终", "肿", "仲", "衷",
        "中华人民共和国万岁", "中华民国", "中华人", "中化", "中画", "中话", "中华儿女", "中华民族", "中华文化",
        "冢", "锺", "盅", "忪", "螽", "舯", "踵", "中华dj%dA8.Czhhx"};
    const std::vector<std::string> longFirst{
        "中华人民共和国中央人民政府今天成立了中华人民共和国万岁世界人民大团结万岁", "中华人民共和国", "中华人民",
        "中华", "zhonghua", "中国dj%dA8.Czhgu", "Zhonghua", "众华", "种花", "重话", "中", "种", "重", "众"};
    // Short first pages; English words, emoji and a sentence later on.
    const std::vector<std::string> widerLater{
        "西", "线", "现", "先", "县", "限", "仙", "鲜", "闲", "Xians", "西安市", "😀🎉", "Xi'an Shi", "西安事变",
        "🇨🇳🇨🇳", "Xianshi Chengshi", "西安", "献", "Xianshi Chengshi Zhongxin Guangchang Dongnanjiao Xiangmu",
        "显示", "现实", "😀", "Xian"};
    struct List {
        const char* name;
        const std::vector<std::string>* words;
    };
    const List lists[] = {{"ordinary", &ordinary}, {"long-first", &longFirst}, {"wider-later", &widerLater}};
    // A one-element array, so the loops below read like the multi-screen tests.
    const Rect screens[] = {kWholeScreens[GetParam()]};
    const FontSize sizes[] = {FontSize::s14, FontSize::s16, FontSize::s18, FontSize::s24, FontSize::s32};
    // 0 is the automatic count, named "auto" in picture names.
    const long long counts[] = {0, 1, 2, 9};
    // The caret as fractions of the screen: mid-left, and low at the right.
    const std::pair<double, double> carets[] = {{0.3, 0.5}, {0.85, 0.08}};
    // The pictures to look at: the default column, 9 a page at 32 points.
    const std::set<std::string> pictured{"column-16-auto-ordinary-1280x800-0",
                                         "column-16-auto-ordinary-1920x1080-0",
                                         "column-32-9-ordinary-1920x1080-0",
                                         "row-32-9-long-first-1920x1080-0",
                                         "row-32-9-long-first-1280x800-0",
                                         "row-32-9-wider-later-1920x1080-0",
                                         "row-32-2-wider-later-1280x800-0"};
    setenv("TAVIRO_APPEARANCE", "light", 1);
    struct Case {
        Rect screen;
        FontSize size;
        bool vertical;
        long long count;
        List list;
        std::size_t caret;
    };
    std::vector<Case> cases;
    for (const Rect& screen : screens)
        for (const FontSize size : sizes)
            for (const bool vertical : {true, false})
                for (const long long count : counts)
                    for (const List& list : lists)
                        for (std::size_t c = 0; c < std::size(carets); ++c)
                            cases.push_back({screen, size, vertical, count, list, c});
    int pictures = 0;
    for (const Case& k : cases) {
        const Rect& screen = k.screen;
        const FontSize size = k.size;
        const bool vertical = k.vertical;
        const long long count = k.count;
        const List& list = k.list;
        const std::size_t c = k.caret;
        // Names follow layout-size-count-list-screen-caret, for example
        // "row-<size>-9-long-first-1920x1080-0". These are the strings looked up in pictured.
        const std::string name = std::string(vertical ? "column-" : "row-") + std::to_string(static_cast<int>(size)) +
                                 "-" + (count ? std::to_string(count) : "auto") + "-" + list.name + "-" +
                                 std::to_string(static_cast<int>(screen.size.width)) + "x" +
                                 std::to_string(static_cast<int>(screen.size.height)) + "-" + std::to_string(c);
        set([&](Settings& s) { s.candidateNumber = count; });
        CandidateEnvironment env;
        env.config = &config;
        env.notifications = &notifications;
        env.screens = std::make_shared<FixedScreens>(std::vector<Rect>{screen}, Point{});
        auto w = qt::makeCandidateWindow(vertical, env);
        w->setDelegate(&delegate);
        w->setFontSize(size);
        delegate.list = *list.words;
        // Rounded so the caret sits on whole points.
        const plat::TextRect caret{std::round(screen.size.width * carets[c].first),
                                   std::round(screen.size.height * carets[c].second), 2, 20};
        const double compositionWidth = 150;
        client.compose("zhonghuarenmingongheguo", {caret.x - compositionWidth, caret.y, 0, caret.height}, caret);
        w->showAtCaret(&client);
        ASSERT_TRUE(w->isVisible()) << name;
        // Where the column has room, a page holds nine rows at every size.
        if (vertical && count == 0 && list.words == &ordinary && screen.size.height >= 800 && c == 0) {
            EXPECT_EQ(w->visibleCandidateCount(), 9) << name;
        }

        const Rect caretRect{{caret.x, caret.y}, {caret.width, caret.height}};
        const Rect composition{{caret.x - compositionWidth, caret.y}, {compositionWidth, caret.height}};
        const auto check = [&](const std::string& where) { expectWholeAndClear(*w, screen, caretRect, composition, where); };
        // Saves a scene and checks the numbers only for pictured cases; other cases return at
        // once, so most of the 240 stay unpainted.
        const auto picture = [&](const std::string& file) {
            if (!pictured.count(name)) return;
            const ScenePicture scene = paintScene(*w, screen, caret, compositionWidth);
            const std::string path = std::string(TAVIRO_SCREENSHOT_DIR) + "/whole-" + file + ".png";
            ASSERT_TRUE(scene.image.save(QString::fromStdString(path))) << path;
            ++pictures;
            // Each number is drawn inside the window.
            const QImage drawn = widget(*w).grab().toImage();
            for (const CandidateCell* cell : w->visiableCandidateCells()) {
                const QRectF r = widget(*w).toWidget(cell->frame);
                // Same bottom-up to top-down flip as in the selected-number test, now for each
                // visible cell.
                const QRectF number(r.x() + cell->numberField.frame.minX(),
                                    r.bottom() - cell->numberField.frame.maxY(), cell->numberField.frame.size.width,
                                    cell->numberField.frame.size.height);
                EXPECT_TRUE(inked(drawn, number, colorOf(w->background())))
                    << file << ": number " << cell->number + 1 << " not drawn";
            }
        };

        check(name + " page 1");
        picture(name);
        // On to the last page, then back to the first: every candidate comes once.
        int shown = w->visibleCandidateCount();
        while (w->nextPage()) {
            shown += w->visibleCandidateCount();
            check(name + " page " + std::to_string(w->currentPage() + 1));
            picture(name + "-page" + std::to_string(w->currentPage() + 1));
        }
        EXPECT_EQ(shown, static_cast<int>(list.words->size())) << name;
        while (w->previousPage()) check(name + " back on page " + std::to_string(w->currentPage() + 1));
    }
    // The screen part of a picture name, such as "-1280x800-". Each pictured case runs picture on
    // page 1 and on every later page, so at least two pictures each means each pictured case had
    // two pages or more. 800 x 600 has none, so there the bound is 0.
    const std::string onThisScreen = "-" + std::to_string(static_cast<int>(screens[0].size.width)) + "x" +
                                     std::to_string(static_cast<int>(screens[0].size.height)) + "-";
    const auto picturedHere =
        std::count_if(pictured.begin(), pictured.end(),
                      [&](const std::string& n) { return n.find(onThisScreen) != std::string::npos; });
    EXPECT_GE(pictures, 2 * static_cast<int>(picturedHere));
}

// Instances are named after their screen, as "1280x800", in test output.
INSTANTIATE_TEST_SUITE_P(Screens, QtWindowOnAScreen, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             const Rect& r = kWholeScreens[info.param];
                             return std::to_string(static_cast<int>(r.size.width)) + "x" +
                                    std::to_string(static_cast<int>(r.size.height));
                         });

// A column with a count per page, the caret at the right edge and the
// composition from the line's start: where it fits neither above, below nor
// beside the line it shows the rows that fit, and the rest come on later
// pages. Every size, every count that may not fit, four screens (the last
// the logical screen of a 1366 x 768 display at twice the scale).
TEST_F(QtWindow, ColumnWithACountPerPageShowsTheRowsThatFitBesideAFullLine) {
    // 26 candidates, single characters first, then words, ending with a long one.
    std::vector<std::string> words;
    for (const char* w : {"中", "种", "重", "众", "忠", "钟", "终", "肿", "仲", "衷", "冢", "锺", "盅", "忪", "螽",
                          "舯", "踵", "中华", "中国", "种类", "重要", "众人", "忠诚", "钟表", "终于", "中华人民共和国"})
        words.push_back(w);
    const Rect screens[] = {{{0, 0}, {800, 600}}, {{0, 0}, {1366, 768}}, {{0, 0}, {1920, 1080}}, {{0, 0}, {683, 384}}};
    const FontSize sizes[] = {FontSize::s14, FontSize::s16, FontSize::s18, FontSize::s24, FontSize::s32};
    // The line in the middle, and a little above it with a taller line.
    const std::pair<double, double> lines[] = {{0.5, 20}, {0.4, 40}};
    // Names run size-count-screen-line. Each appears once in the 240 loops, so the final check
    // expects exactly three pictures.
    const std::set<std::string> pictured{"24-9-1366x768-1", "32-7-683x384-0", "16-9-800x600-0"};
    setenv("TAVIRO_APPEARANCE", "light", 1);
    int pictures = 0;
    for (const Rect& screen : screens)
        for (const FontSize size : sizes)
            for (long long count = 4; count <= 9; ++count)
                for (std::size_t l = 0; l < std::size(lines); ++l) {
                    const std::string name = std::to_string(static_cast<int>(size)) + "-" + std::to_string(count) +
                                             "-" + std::to_string(static_cast<int>(screen.size.width)) + "x" +
                                             std::to_string(static_cast<int>(screen.size.height)) + "-" +
                                             std::to_string(l);
                    set([&](Settings& s) { s.candidateNumber = count; });
                    CandidateEnvironment env;
                    env.config = &config;
                    env.notifications = &notifications;
                    env.screens = std::make_shared<FixedScreens>(std::vector<Rect>{screen}, Point{});
                    auto w = qt::makeCandidateWindow(true, env);
                    w->setDelegate(&delegate);
                    w->setFontSize(size);
                    delegate.list = words;
                    const double height = lines[l].second;
                    // The caret 4 points from the right edge leaves no room beside it on that
                    // side.
                    const plat::TextRect caret{screen.maxX() - 4, std::round(screen.size.height * lines[l].first),
                                               2, height};
                    // The composition spans the line from the screen's left edge to the caret, so
                    // neither side of the caret is free on the line.
                    client.compose("zhong", {screen.minX(), caret.y, 0, height}, caret);
                    w->showAtCaret(&client);
                    ASSERT_TRUE(w->isVisible()) << name;
                    const Rect caretRect{{caret.x, caret.y}, {caret.width, height}};
                    const Rect composition{{screen.minX(), caret.y}, {caret.x - screen.minX(), height}};
                    EXPECT_LE(w->visibleCandidateCount(), count) << name;
                    if (pictured.count(name)) {
                        const ScenePicture scene = paintScene(*w, screen, caret, caret.x - screen.minX());
                        const std::string path = std::string(TAVIRO_SCREENSHOT_DIR) + "/column-count-" + name + ".png";
                        ASSERT_TRUE(scene.image.save(QString::fromStdString(path))) << path;
                        ++pictures;
                    }
                    // Every page is checked for placement and the count cap; the pages together
                    // must give the words in order.
                    const auto shown = pagedThrough(*w, [&] {
                        expectWholeAndClear(*w, screen, caretRect, composition,
                                            name + " page " + std::to_string(w->currentPage() + 1));
                        EXPECT_LE(w->visibleCandidateCount(), count) << name;
                    });
                    EXPECT_EQ(shown, words) << name;
                }
    EXPECT_EQ(pictures, static_cast<int>(pictured.size()));
}

// The count or the font size changed while a page is on show: the window is
// laid out again at once, where it stands, and paging shows every candidate
// in order.
TEST_F(QtWindow, ACountOrSizeChangedWhileAPageIsOpenLaysTheWindowOutAgain) {
    // 26 candidates, enough for several pages at nine a page.
    std::vector<std::string> words;
    for (const char* w : {"中", "种", "重", "众", "仲", "忠", "终", "肿", "钟", "衷", "冢", "穜", "锺", "盅", "忪",
                          "螽", "舯", "踵", "中华", "中国", "种类", "重要", "众人", "忠诚", "钟表", "终于"})
        words.push_back(w);
    // One change during paging: the count and the size before and after. Equal values mean that
    // setting is left alone.
    struct Change {
        const char* name;
        bool vertical;
        long long countBefore, countAfter;
        FontSize sizeBefore, sizeAfter;
    };
    const Change changes[] = {
        {"column 9 to 3 a page", true, 9, 3, FontSize::s16, FontSize::s16},
        {"column 3 to 9 a page", true, 3, 9, FontSize::s16, FontSize::s16},
        {"column automatic to 4 a page", true, 0, 4, FontSize::s18, FontSize::s18},
        {"column 5 a page to automatic", true, 5, 0, FontSize::s32, FontSize::s32},
        {"column 14 to 16 points", true, 0, 0, FontSize::s14, FontSize::s16},
        {"column 32 to 14 points", true, 0, 0, FontSize::s32, FontSize::s14},
        {"column 7 a page, 14 to 32 points", true, 7, 7, FontSize::s14, FontSize::s32},
        {"row 9 to 3 a page", false, 9, 3, FontSize::s16, FontSize::s16},
        {"row automatic to 2 a page", false, 0, 2, FontSize::s24, FontSize::s24},
        {"row 14 to 32 points", false, 0, 0, FontSize::s14, FontSize::s32},
        {"row 32 to 16 points", false, 0, 0, FontSize::s32, FontSize::s16},
    };
    setenv("TAVIRO_APPEARANCE", "light", 1);
    const Rect screen{{0, 0}, {1280, 800}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        set([&](Settings& s) { s.candidateNumber = c.countBefore; });
        CandidateEnvironment env;
        env.config = &config;
        env.notifications = &notifications;
        env.screens = std::make_shared<FixedScreens>(std::vector<Rect>{screen}, Point{});
        auto w = qt::makeCandidateWindow(c.vertical, env);
        w->setDelegate(&delegate);
        w->setFontSize(c.sizeBefore);
        delegate.list = words;
        const plat::TextRect caret{900, 500, 2, 20};
        client.compose("zhong", {800, caret.y, 0, caret.height}, caret);
        w->showAtCaret(&client);
        // Two page turns open the third page before the change; the list must span at least three
        // pages with the old settings.
        ASSERT_TRUE(w->nextPage());
        ASSERT_TRUE(w->nextPage());

        // A count change goes through the config and settingsChanged(); a size change through
        // setFontSize(). Only what changes is applied.
        if (c.countAfter != c.countBefore) {
            set([&](Settings& s) { s.candidateNumber = c.countAfter; });
            w->settingsChanged();
        }
        if (c.sizeAfter != c.sizeBefore) w->setFontSize(c.sizeAfter);
        // At once: the first page, as a new composition shows it.
        ASSERT_TRUE(w->isVisible());
        EXPECT_EQ(w->currentPage(), 0);
        const std::vector<std::string> first = w->visibleCandidates();
        // A new window on the same environment and client, whose config already holds the new
        // count, shows what a fresh composition would. The relaid window must match its page and
        // frame.
        auto fresh = qt::makeCandidateWindow(c.vertical, env);
        fresh->setDelegate(&delegate);
        fresh->setFontSize(c.sizeAfter);
        fresh->showAtCaret(&client);
        EXPECT_EQ(first, fresh->visibleCandidates());
        EXPECT_EQ(w->frame(), fresh->frame());
        // Closed so only the window under test stays on show.
        fresh->close();
        const Rect caretRect{{caret.x, caret.y}, {caret.width, caret.height}};
        // The composition runs from x 800 to the caret at 900.
        const Rect composition{{800, caret.y}, {caret.x - 800, caret.height}};
        if (c.vertical) {
            const std::string path = std::string(TAVIRO_SCREENSHOT_DIR) + "/relaid-" + c.name + ".png";
            ASSERT_TRUE(paintScene(*w, screen, caret, caret.x - 800).image.save(QString::fromStdString(path)));
        }
        // Pages from the first to the last. When the new count is fixed, no page may exceed it;
        // automatic counts are not capped here.
        const auto shown = pagedThrough(*w, [&] {
            expectWholeAndClear(*w, screen, caretRect, composition, std::string(c.name) + " page " +
                                                                        std::to_string(w->currentPage() + 1));
            if (c.countAfter > 0) EXPECT_LE(w->visibleCandidateCount(), c.countAfter);
        });
        EXPECT_EQ(shown, words);
        // An unchanged count read again keeps the page on show.
        while (w->previousPage()) {
        }
        // From the first page to the second, so a reset to page 0 would be seen.
        ASSERT_TRUE(w->nextPage());
        const auto page = w->visibleCandidates();
        // Re-reading the same count and setting the same size must leave page 1 on show.
        w->settingsChanged();
        w->setFontSize(c.sizeAfter);
        EXPECT_EQ(w->visibleCandidates(), page);
        EXPECT_EQ(w->currentPage(), 1);
    }
}

// The window must never steal focus from the text being typed into: no focus on show, no frame, on
// top, outside the window manager, and no keyboard focus policy.
TEST_F(QtWindow, NeverTakesFocus) {
    auto w = make(false, false);
    const auto& view = widget(*w);
    const auto flags = view.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(view.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
}

// 13 candidates, so a horizontal window has a second page for the wheel and the buttons.
TEST_F(QtWindow, ClicksAndTheWheelReachTheModel) {
    auto w = make(false, false);
    delegate.list = {"你好", "尼好", "拟好", "你", "呢", "妮", "泥", "腻", "逆", "倪", "霓", "你们", "你的"};
    w->showAtCaret(&client);
    auto& view = widget(*w);
    const auto& cell = *w->visiableCandidateCells()[2];
    const QRectF cellRect = view.toWidget(cell.frame);
    // 4 points into the content label of the third cell, at its vertical centre. x needs no flip,
    // since only y counts from the bottom.
    const QPoint onText(static_cast<int>(cellRect.x() + cell.contentField.frame.origin.x + 4),
                        static_cast<int>(cellRect.center().y()));
    QTest::mouseClick(&view, Qt::LeftButton, {}, onText);
    EXPECT_EQ(w->selectedIndex(), 2);
    EXPECT_EQ(delegate.selections.back(), "拟好");
    // The number label takes no clicks.
    const QPoint onNumber(static_cast<int>(cellRect.x() + 3), static_cast<int>(cellRect.center().y()));
    QTest::mouseClick(&view, Qt::LeftButton, {}, onNumber);
    EXPECT_EQ(delegate.commits, 0);

    // An angle delta of -120 is one standard wheel step downwards, which must turn to the next
    // page.
    QWheelEvent down(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton, {},
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &down);
    EXPECT_EQ(w->currentPage(), 1);
    // The page buttons.
    const auto* h = dynamic_cast<CandidatesHController*>(w.get());
    const QRectF up = view.toWidget(h->upButton().frame);
    QTest::mouseClick(&view, Qt::LeftButton, {}, up.center().toPoint());
    EXPECT_EQ(w->currentPage(), 0);
    // A second click on the highlighted candidate commits it.
    QTest::mouseClick(&view, Qt::LeftButton, {}, onText);
    QTest::mouseClick(&view, Qt::LeftButton, {}, onText);
    EXPECT_EQ(delegate.commits, 1);
    // Committing also hides the window.
    EXPECT_FALSE(view.isVisible());
}

// The accessible tree has one button child per shown candidate, named with the cell's spoken
// description, with consistent parent and index links.
TEST_F(QtWindow, ScreenReadersSeeOneButtonPerCandidate) {
    auto w = make(true, false);
    delegate.list = {"你好", "中国人", "好"};
    w->showAtCaret(&client);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&widget(*w));
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->childCount(), 3);
    QAccessibleInterface* second = window->child(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->role(), QAccessible::Button);
    EXPECT_EQ(second->text(QAccessible::Name).toStdString(), w->visiableCandidateCells()[1]->voiceOverDescription());
    EXPECT_EQ(window->indexOfChild(second), 1);
    EXPECT_EQ(second->parent(), window);
    // Pressing: a first press highlights, a second commits.
    auto* action = second->actionInterface();
    ASSERT_NE(action, nullptr);
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w->selectedIndex(), 1);
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(delegate.commits, 1);
}

// rotated turns inside the same canvas instead of growing it. Turned upright, the 20 x 10 bar
// covers about x 5 to 15, so the centre (10, 5) stays opaque and (1, 5) falls outside and is
// clear.
TEST_F(QtWindow, ArrowsTurnAboutTheirCentre) {
    // A 20 x 10 picture turned by 90 degrees keeps its size and its centre.
    QImage bar(20, 10, QImage::Format_ARGB32_Premultiplied);
    bar.fill(Qt::black);
    const QImage turned = qt::rotated(bar, 90);
    EXPECT_EQ(turned.size(), QSize(20, 10));
    EXPECT_EQ(turned.pixelColor(10, 5).alpha(), 255);
    EXPECT_EQ(turned.pixelColor(1, 5).alpha(), 0); // cut off at the ends
    // An arrowImage turned by -90 points up; the four samples check tip, base and empty corners.
    const QImage up = qt::arrowImage(16, Qt::black, -90);
    // An up arrow: its tip near the top, its base across the lower part.
    EXPECT_GT(up.pixelColor(8, 4).alpha(), 0);
    EXPECT_GT(up.pixelColor(3, 11).alpha(), 0);
    EXPECT_EQ(up.pixelColor(2, 3).alpha(), 0);
    EXPECT_EQ(up.pixelColor(8, 14).alpha(), 0);
}

// The holder starts with a column carrying the delegate and 24 points. Installing the Qt factory
// must rebuild it as a Qt-backed column with both kept, and later layout switches must build Qt
// windows too.
TEST_F(QtWindow, InstalledFactoryReplacesTheWindowKeepingDelegateAndSize) {
    CandidateWindowHolder holder;
    holder.setInitialLayout(true);
    holder.window().setDelegate(&delegate);
    holder.window().setFontSize(FontSize::s24);
    qt::installQtCandidateWindows(holder);
    auto* model = dynamic_cast<CandidatesVController*>(&holder.window());
    ASSERT_NE(model, nullptr);
    EXPECT_NE(dynamic_cast<qt::QtCandidateView*>(model->view()), nullptr);
    EXPECT_EQ(model->delegate(), &delegate);
    EXPECT_EQ(model->fontSize(), FontSize::s24);
    // A layout switch builds a Qt window too.
    EXPECT_NE(dynamic_cast<qt::QtCandidateView*>(dynamic_cast<CandidateController&>(holder.replace(false)).view()),
              nullptr);
}

// Pixel rows from the top become points from the bottom. QRect's bottom() is inclusive, so adding
// 1 gives the screen's lower edge. On a screen 1080 high, a rect at y 50, 20 high becomes y 1080 -
// 70 = 1010.
TEST(QtPoints, CaretPixelsBecomePointsFromTheBottom) {
    app();
    const double bottom = QGuiApplication::primaryScreen()->geometry().bottom() + 1;
    EXPECT_EQ(qt::lineRectFromPixels(100, 50, 2, 20), (plat::TextRect{100, bottom - 70, 2, 20}));
    EXPECT_EQ(qt::primaryScreenBottom(), bottom);
}

} // namespace
} // namespace taviro::test
