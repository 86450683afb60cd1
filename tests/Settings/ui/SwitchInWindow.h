#pragma once
// Where a switch of Kelvane's first tab is in its window when the window has
// `size`: the same window, built offscreen here and laid out at that size, for
// a click on the real program's window.
#include "QtTestSupport.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/SettingsWindow.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QLayout>
#include <QPoint>
#include <QSize>

namespace kelvane::test {

// A null point when the tab has no switch of that name.
inline QPoint switchInWindow(QSize size, const char* name) {
    qtApp();
    kelvane::ui::registerPages();
    kelvane::ConfigManager config(taviro::test::freshDir("layout"));
    kelvane::SettingsController controller(config);
    kelvane::ui::SettingsWindow window(controller, config);
    window.show();
    QApplication::processEvents();
    window.resize(size);
    if (window.layout()) window.layout()->activate();
    QApplication::processEvents();
    auto* box = window.page(0)->findChild<QCheckBox*>(name);
    if (!box) return {};
    return box->mapTo(&window, QPoint(8, box->height() / 2));
}

} // namespace kelvane::test
