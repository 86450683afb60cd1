// A plain Qt text field for the end-to-end test: it types through whatever
// input module Qt loads (QT_IM_MODULE=ibus) and prints, on standard output,
// "TEXT <text>" when its text changes, "PREEDIT <text>" when the preedit it
// draws changes (empty: none), "CARET x y w h" (the X server's pixels, the
// field's own scaling undone) when its
// caret moves and "FOCUS in|out" when it gains or loses the keyboard focus,
// "PASSED <key>" for a key with Control that reached it.
// $TAVIRO_E2E_FIELD_TEXT, when set, is the field's first text, the caret at its end.
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// Every input-method event replaces the whole preedit. A key with Control
// reaches the field only when the input method gave it back.
class PreeditWatch : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool modifier = key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift ||
                                  key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta;
            if ((key->modifiers() & Qt::ControlModifier) && !modifier) {
                std::printf("PASSED %s\n", QKeySequence(key->key()).toString().toUtf8().constData());
                std::fflush(stdout);
            }
        }
        if (event->type() == QEvent::InputMethod) {
            const auto* ime = static_cast<QInputMethodEvent*>(event);
            std::printf("PREEDIT %s\n", ime->preeditString().toUtf8().constData());
            std::fflush(stdout);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    PreeditWatch preedit;
    field.installEventFilter(&preedit);
    field.setWindowTitle("taviro-e2e-field");
    field.setMinimumWidth(400);
    field.move(100, 100);
    field.show();
    field.activateWindow();
    field.setFocus();
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("TEXT %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(&app, &QApplication::focusChanged, [&field](QWidget* old, QWidget* now) {
        if (now == &field || old == &field) {
            std::printf("FOCUS %s\n", now == &field ? "in" : "out");
            std::fflush(stdout);
        }
    });
    if (const char* text = std::getenv("TAVIRO_E2E_FIELD_TEXT")) field.setText(QString::fromUtf8(text));
    QRect last;
    QTimer caret;
    QObject::connect(&caret, &QTimer::timeout, [&] {
        const QRect r = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // Global points are the screen's top left plus scaled pixels from there.
        const QWindow* window = field.window()->windowHandle();
        const QScreen* screen = window ? window->screen() : nullptr;
        const qreal ratio = window ? window->devicePixelRatio() : 1.0;
        const QPointF origin = screen ? QPointF(screen->geometry().topLeft()) : QPointF();
        const QPointF at = origin + (QPointF(field.mapToGlobal(r.topLeft())) - origin) * ratio;
        const QRect g(at.toPoint(), (QSizeF(r.size()) * ratio).toSize());
        if (g == last) return;
        last = g;
        std::printf("CARET %d %d %d %d\n", g.x(), g.y(), g.width(), g.height());
        std::fflush(stdout);
    });
    caret.start(50);
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
