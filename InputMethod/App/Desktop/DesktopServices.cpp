/*
 * Carries the controller's requests to the desktop: synthetic keys go through the IBus host's
 * forward calls, the clipboard is read through Qt, and addresses and URL schemes go through GIO's
 * default-application lookup. When the host does not forward a key, the key is logged and the
 * completion callback still runs at once, so a caller waiting on it is not left hanging.
 */
#include "InputMethod/App/Desktop/DesktopServices.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/StartProgram.h"
#include "Platform/InputMethodKit/IBusHost.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gio/gio.h>

namespace taviro {

void DesktopServices::postKeyPress(std::uint16_t keyCode) { postKeyPress(keyCode, nullptr); }

void DesktopServices::postKeyPress(std::uint16_t keyCode, std::function<void()> applied) {
    if (!host_.forwardKeyPress(keyCode, applied)) {
        plat::log("desktop: key " + std::to_string(keyCode) + " not forwarded");
        if (applied) applied();
    }
}

void DesktopServices::postKeyEvent(const plat::KeyEvent& event, std::function<void()> applied) {
    if (!host_.forwardKeyEvent(event, applied)) {
        plat::log("desktop: key " + std::to_string(event.keyCode) + " not forwarded");
        if (applied) applied();
    }
}

std::optional<std::string> DesktopServices::pasteboardString() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    const QString text = clipboard->text();
    // An empty clipboard answers the same as no clipboard, so callers never get an empty string.
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

bool DesktopServices::openURL(const std::string& url) { return openWithDesktop(url); }

bool openWithDesktop(const std::string& url) {
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    // The error detail is only freed, never reported; the launch result alone decides the return
    // value.
    if (error) g_error_free(error);
    return ok != FALSE;
}

bool hasSchemeHandler(const std::string& scheme) {
    GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!info) return false;
    // Only whether a handler exists matters, so the reference the lookup returns is released at
    // once.
    g_object_unref(info);
    return true;
}

bool launchProgram(const std::string& path) { return plat::startProgram({path}); }

} // namespace taviro
