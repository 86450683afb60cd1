/*
 * Bridges the candidate model to Qt: Qt fonts and metrics measure candidate text, Qt screens and
 * the cursor give screen rectangles and the mouse position, and caret rectangles from X11 or from
 * Qt clients become line rectangles. All positions are turned into points with y pointing up,
 * measured from the bottom edge of the primary screen. primaryScreenBottom is the shared reference
 * for that flip. qtEnvironment hands out one measurer and one screen locator, so their caches are
 * shared by every window that is built.
 */
#include "InputMethod/TavCandidates/Qt/QtCandidateView.h"
#include "InputMethod/TavCandidates/Qt/QtCandidateWindows.h"
#include "InputMethod/TavCandidates/Qt/QtFonts.h"

#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace taviro::qt {

// --- fonts -------------------------------------------------------------------

QFont qtFont(const Font& font) {
    // The requested family comes first when it is set, then the fixed fallbacks, so Qt can draw
    // glyphs that the requested family lacks.
    QStringList families;
    if (!font.family.empty()) families << QString::fromStdString(font.family);
    families << QStringLiteral("Noto Sans") << QStringLiteral("DejaVu Sans") << QStringLiteral("Noto Sans CJK SC");
    QFont f;
    f.setFamilies(families);
    // The point size is used as a pixel size, rounded and never below 1: for example 13.6 gives
    // 14, and 0.3 gives 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSize))));
    f.setWeight(font.medium ? QFont::Medium : QFont::Normal);
    return f;
}

namespace {

// Measures with cached metrics per font; a line is as high as the CJK font
// needs, whichever family draws the Latin text.
class QtMeasurer : public TextMeasurer {
public:
    // The width gets 4 added after rounding up. For example, an advance of 37.2 gives 42, and the
    // height is the rounded-up shared line height.
    Size sizeToFit(const std::string& text, const Font& font) const override {
        const Metrics& m = metrics(font);
        const double width = m.text.horizontalAdvance(QString::fromStdString(text));
        return {std::ceil(width) + 4.0, std::ceil(m.lineHeight)};
    }

    bool hasFont(const std::string& family) const override {
        if (family.empty()) return true;
        // The family set is filled on the first query for a non-empty family. It is queried again
        // while it stays empty.
        if (families_.empty())
            for (const auto& f : QFontDatabase::families()) families_.insert(f.toStdString());
        return families_.count(family) > 0;
    }

private:
    struct Metrics {
        QFontMetricsF text;
        double lineHeight;
    };
    struct Key {
        Font font;
        bool operator<(const Key& o) const {
            // The comparison uses the same three fields that qtFont and the CJK font read, so two
            // fonts that draw alike share one cache entry.
            return std::tie(font.family, font.pointSize, font.medium) <
                   std::tie(o.font.family, o.font.pointSize, o.font.medium);
        }
    };

    const Metrics& metrics(const Font& font) const {
        auto it = cache_.find(Key{font});
        if (it == cache_.end()) {
            // On a miss, a CJK font of the same pixel size sets the minimum line height. For
            // example, a Latin height of 17 and a CJK height of 19.5 give 19.5, which sizeToFit
            // rounds up to 20.
            QFont cjk;
            cjk.setFamilies({QStringLiteral("Noto Sans CJK SC")});
            cjk.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSize))));
            const QFontMetricsF text(qtFont(font));
            const double line = std::max(text.height(), QFontMetricsF(cjk).height());
            it = cache_.emplace(Key{font}, Metrics{text, line}).first;
        }
        return it->second;
    }

    // These members are mutable because the const measuring calls fill them. Entries are never
    // removed, and the references that metrics returns stay valid because map nodes never move.
    mutable std::map<Key, Metrics> cache_;
    mutable std::set<std::string> families_;
};

class QtScreens : public ScreenLocator {
public:
    std::vector<Rect> screens() const override {
        std::vector<Rect> out;
        const double bottom = primaryScreenBottom();
        const auto list = QGuiApplication::screens();
        QScreen* primary = QGuiApplication::primaryScreen();
        auto add = [&](QScreen* s) {
            const QRect g = s->geometry();
            // Y is flipped against the bottom of the primary screen. With a primary screen of
            // 1920×1080 and a second screen at y 1080 that is 1024 high, the second screen's
            // origin y is 1080 − 2104 = −1024, which is below the primary.
            out.push_back(Rect{{static_cast<double>(g.x()), bottom - (g.y() + g.height())},
                               {static_cast<double>(g.width()), static_cast<double>(g.height())}});
        };
        // The primary screen is always listed first, and the other screens follow in Qt's order.
        if (primary) add(primary);
        for (QScreen* s : list)
            if (s != primary) add(s);
        return out;
    }
    Point mouseLocation() const override {
        const QPoint p = QCursor::pos();
        return {static_cast<double>(p.x()), primaryScreenBottom() - p.y()};
    }
};

} // namespace

double primaryScreenBottom() {
    QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen, flipped y values are measured from 0.
    if (!primary) return 0;
    const QRect g = primary->geometry();
    return g.y() + g.height();
}

plat::TextRect lineRectFromPixels(int x, int y, int width, int height) {
    // Qt's screens are in device-independent pixels: each keeps its top left
    // in device pixels and divides its size by its ratio.
    QScreen* on = QGuiApplication::primaryScreen();
    // The caret's screen is the first screen whose device-pixel extent holds the point. The
    // primary screen is used otherwise.
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        if (QRectF(g.topLeft(), QSizeF(g.size()) * s->devicePixelRatio()).contains(x, y)) {
            on = s;
            break;
        }
    }
    const double ratio = on ? on->devicePixelRatio() : 1.0;
    const QPointF origin = on ? QPointF(on->geometry().topLeft()) : QPointF();
    // Only the offset from the screen's origin is scaled. For example, with origin (1920, 0),
    // ratio 2 and caret (2320, 400) 40 high, the result is left 2120, top 200 and height 20.
    const double left = origin.x() + (x - origin.x()) / ratio;
    const double top = origin.y() + (y - origin.y()) / ratio;
    return {left, primaryScreenBottom() - (top + height / ratio), width / ratio, height / ratio};
}

plat::TextRect lineRectFromClientPoints(int x, int y, int width, int height, const plat::QtScaling& client) {
    // The client's screens: each keeps its top left in device pixels and
    // divides its size by the client's ratio there.
    const auto list = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    double ratio = 1.0;
    QPointF origin;
    bool found = false;
    // Each screen's extent in the client's points comes from the client's own ratio there, which
    // may differ from this process's ratio.
    for (qsizetype i = 0; i < list.size(); ++i) {
        QScreen* s = list[i];
        const QRect g = s->geometry();
        const QSizeF device = QSizeF(g.size()) * s->devicePixelRatio();
        plat::ScreenFacts facts{s->name().toStdString(), static_cast<std::size_t>(i), device.width(),
                                device.height(), s->physicalSize().width(), s->physicalSize().height()};
        const double r = plat::qtDevicePixelRatio(client, facts);
        const bool contains = QRectF(g.topLeft(), device / r).contains(x, y);
        // The primary screen is taken as a fallback only until a containing screen is found. found
        // stays false for the primary fallback, so a later screen that contains the point still
        // replaces it.
        if (contains || (!found && s == primary)) {
            ratio = r;
            origin = QPointF(g.topLeft());
            found = contains;
            if (contains) break;
        }
    }
    // This is the reverse of lineRectFromPixels: client points become device pixels. For example,
    // ratio 1.5 and an offset of 100 give 150, rounded before the pixel conversion.
    const double left = origin.x() + (x - origin.x()) * ratio;
    const double top = origin.y() + (y - origin.y()) * ratio;
    return lineRectFromPixels(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)),
                              static_cast<int>(std::lround(width * ratio)),
                              static_cast<int>(std::lround(height * ratio)));
}

CandidateEnvironment qtEnvironment() {
    // Kept to the end of the process: Qt objects must not go in static destruction.
    static const auto& measurer = *new std::shared_ptr<QtMeasurer>(std::make_shared<QtMeasurer>());
    static const auto& screens = *new std::shared_ptr<QtScreens>(std::make_shared<QtScreens>());
    CandidateEnvironment env;
    env.measurer = measurer;
    env.screens = screens;
    return env;
}

} // namespace taviro::qt
