// A plain Qt text field for the end-to-end test: it types through whatever
// input module Qt loads (QT_IM_MODULE=ibus) and prints, on standard output,
// "TEXT <text>" when its text changes, "PREEDIT <text>" when the preedit it
// draws changes (empty: none), "CARET x y w h" (the X server's pixels, the
// field's own scaling undone) when its
// caret moves and "FOCUS in|out" when it gains or loses the keyboard focus,
// "PASSED <key>" for a key with Control that reached it.
// $TAVIRO_E2E_FIELD_TEXT, when set, is the field's first text, the caret at its end.
// With --two-fields the window holds two fields side by side, far enough apart
// that the candidate window at one's caret leaves the other free, the focus in
// the left one: each says its lines after its name ("first TEXT
// <text>", "second FOCUS in"), and "<name> PLACE x y w h", its frame in the
// window's pixels, before READY.
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QHBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// A field's line: its name first in a window of two.
void say(const std::string& name, const char* what, const QString& text) {
    std::printf("%s%s%s %s\n", name.c_str(), name.empty() ? "" : " ", what, text.toUtf8().constData());
    std::fflush(stdout);
}

// Every input-method event replaces the whole preedit. A key with Control
// reaches the field only when the input method gave it back.
class PreeditWatch : public QObject {
public:
    explicit PreeditWatch(std::string name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool modifier = key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift ||
                                  key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta;
            if ((key->modifiers() & Qt::ControlModifier) && !modifier)
                say(name_, "PASSED", QKeySequence(key->key()).toString());
        }
        if (event->type() == QEvent::InputMethod) {
            const auto* ime = static_cast<QInputMethodEvent*>(event);
            say(name_, "PREEDIT", ime->preeditString());
        }
        return false;
    }

private:
    std::string name_;
};

// The field says what it holds, draws and where its caret is from now on.
void watch(QLineEdit& field, const std::string& name) {
    field.installEventFilter(new PreeditWatch(name, &field));
    QObject::connect(&field, &QLineEdit::textChanged, [name](const QString& text) { say(name, "TEXT", text); });
    QObject::connect(qApp, &QApplication::focusChanged, [&field, name](QWidget* old, QWidget* now) {
        if (now == &field || old == &field) say(name, "FOCUS", now == &field ? "in" : "out");
    });
    auto* caret = new QTimer(&field);
    auto last = std::make_shared<QRect>();
    QObject::connect(caret, &QTimer::timeout, [&field, name, last] {
        const QRect r = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // Global points are the screen's top left plus scaled pixels from there.
        const QWindow* window = field.window()->windowHandle();
        const QScreen* screen = window ? window->screen() : nullptr;
        const qreal ratio = window ? window->devicePixelRatio() : 1.0;
        const QPointF origin = screen ? QPointF(screen->geometry().topLeft()) : QPointF();
        const QPointF at = origin + (QPointF(field.mapToGlobal(r.topLeft())) - origin) * ratio;
        const QRect g(at.toPoint(), (QSizeF(r.size()) * ratio).toSize());
        if (g == *last) return;
        *last = g;
        say(name, "CARET", QString("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    });
    caret->start(50);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool two = false;
    for (int i = 1; i < argc; ++i) two = two || std::strcmp(argv[i], "--two-fields") == 0;
    QWidget pair;
    QLineEdit first, second;
    QLineEdit& field = first;
    QWidget& window = two ? pair : static_cast<QWidget&>(first);
    if (two) {
        auto* row = new QHBoxLayout(&pair);
        for (QLineEdit* f : {&first, &second}) f->setFixedWidth(300);
        row->addWidget(&first);
        row->addSpacing(500);
        row->addWidget(&second);
    }
    window.setWindowTitle("taviro-e2e-field");
    if (!two) window.setMinimumWidth(400);
    window.move(100, 100);
    window.show();
    window.activateWindow();
    field.setFocus();
    watch(first, two ? "first" : "");
    if (two) watch(second, "second");
    if (const char* text = std::getenv("TAVIRO_E2E_FIELD_TEXT")) field.setText(QString::fromUtf8(text));
    if (two) {
        const qreal ratio = pair.devicePixelRatioF();
        for (QLineEdit* f : {&first, &second}) {
            const QRect frame(f->mapTo(&pair, QPoint(0, 0)) * ratio, QSizeF(f->size() * ratio).toSize());
            say(f == &first ? "first" : "second", "PLACE",
                QString("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
        }
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
