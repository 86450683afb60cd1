// A plain GTK 3 text field for the end-to-end tests: it types through GTK's
// IBus input module (GTK_IM_MODULE=ibus) and prints, on standard output,
// "TEXT <text>" when its text changes, "PREEDIT <text>" when the preedit it
// draws changes (empty: none) and "CARET <position>" when the caret moves
// (in characters), "FOCUS in|out" when the field gains or loses the keyboard
// focus. "READY" once the window is on screen. $TAVIRO_E2E_FIELD_TEXT, when
// set, is the field's first text, the caret at its end. "PASSED <key>" for a
// key with Control that the input method gave back to the field (IBus's
// module hands such a key on marked as ignored by IBus). The field offers no
// emoji chooser, whose Control+. and Control+; would take the focus.
// With --two-fields the window holds two fields side by side, far enough apart
// that the candidate window at one's caret leaves the other free, the focus in
// the left one: each says its lines after its name ("first TEXT
// <text>", "second FOCUS in"), and "<name> PLACE x y w h", its frame in the
// window's pixels, before READY.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The field's name before each of its lines; empty in a window of one field.
const char* prefix(gpointer name) { return name ? static_cast<const char*>(name) : ""; }

void say(gpointer name, const char* what, const char* text) {
    std::printf("%s%s%s %s\n", prefix(name), name ? " " : "", what, text);
    std::fflush(stdout);
}

void onChanged(GtkEditable* field, gpointer name) {
    gchar* text = gtk_editable_get_chars(field, 0, -1);
    say(name, "TEXT", text);
    g_free(text);
}

void onPreedit(GtkEntry*, const gchar* preedit, gpointer name) { say(name, "PREEDIT", preedit ? preedit : ""); }

void onCaret(GObject* field, GParamSpec*, gpointer name) {
    gint position = 0;
    g_object_get(field, "cursor-position", &position, nullptr);
    char number[16];
    std::snprintf(number, sizeof number, "%d", position);
    say(name, "CARET", number);
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer name) {
    say(name, "FOCUS", "in");
    return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer name) {
    say(name, "FOCUS", "out");
    return FALSE;
}

// IBus's mark on a key its module hands back to the widget unhandled.
constexpr guint kIgnoredByIBus = 1u << 25;

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer name) {
    if ((event->state & kIgnoredByIBus) && (event->state & GDK_CONTROL_MASK)) {
        const gchar* key = gdk_keyval_name(event->keyval);
        say(name, "PASSED", key ? key : "?");
    }
    return FALSE;
}

GtkWidget* fields[2] = {nullptr, nullptr};
// Two fields: each this wide, this far apart.
constexpr int kWidth = 300, kGap = 500;
const char* const kNames[2] = {"first", "second"};

gboolean onMapped(GtkWidget* window, GdkEvent*, gpointer) {
    for (int i = 0; i < 2 && fields[1]; ++i) {
        gint x = 0, y = 0;
        gtk_widget_translate_coordinates(fields[i], window, 0, 0, &x, &y);
        char frame[64];
        std::snprintf(frame, sizeof frame, "%d %d %d %d", x, y, gtk_widget_get_allocated_width(fields[i]),
                      gtk_widget_get_allocated_height(fields[i]));
        say(const_cast<char*>(kNames[i]), "PLACE", frame);
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return FALSE;
}

GtkWidget* newField(gpointer name) {
    GtkWidget* field = gtk_entry_new();
    // The IBus module whatever the locale's default would be.
    g_object_set(field, "im-module", "ibus", nullptr);
    gtk_entry_set_input_hints(GTK_ENTRY(field), GTK_INPUT_HINT_NO_EMOJI);
    g_signal_connect(field, "key-press-event", G_CALLBACK(onKey), name);
    g_signal_connect(field, "changed", G_CALLBACK(onChanged), name);
    g_signal_connect(field, "preedit-changed", G_CALLBACK(onPreedit), name);
    g_signal_connect(field, "notify::cursor-position", G_CALLBACK(onCaret), name);
    g_signal_connect(field, "focus-in-event", G_CALLBACK(onFocusIn), name);
    g_signal_connect(field, "focus-out-event", G_CALLBACK(onFocusOut), name);
    return field;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool two = false;
    const char* title = "taviro-e2e-gtk-field";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--two-fields") == 0) two = true;
        else title = argv[i];
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 40);
    gtk_window_move(GTK_WINDOW(window), 100, 300);
    GtkWidget* field = nullptr;
    if (two) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kGap);
        for (int i = 0; i < 2; ++i) {
            fields[i] = newField(const_cast<char*>(kNames[i]));
            gtk_widget_set_size_request(fields[i], kWidth, -1);
            gtk_box_pack_start(GTK_BOX(box), fields[i], FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(window), box);
        field = fields[0];
    } else {
        field = newField(nullptr);
        gtk_container_add(GTK_CONTAINER(window), field);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    if (const char* text = std::getenv("TAVIRO_E2E_FIELD_TEXT")) {
        gtk_entry_set_text(GTK_ENTRY(field), text);
        gtk_editable_set_position(GTK_EDITABLE(field), -1);
    }
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(field);
    gtk_main();
    return 0;
}
