/*
 * Builds and shows the Touch Bar group that holds the conversion button and the candidate
 * scrubber, and routes its button taps. The host and settings store are injected, and the shared
 * ones are used when they are unset. The group bar is built once and cached, so later title
 * changes go to the host through setButtonTitle. Showing the bar first refreshes the scrubber from
 * the candidate window; Escape abandons the composition, resets the window, and dismisses the bar.
 */
#include "InputMethod/TavCandidates/TouchBarPresentation.h"

#include "InputMethod/CandidateWindow.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/TavCandidates/TouchBarCandidateController.h"

namespace taviro {
namespace {

// The button title follows the conversion setting, with one title for each state.
const char* s2tTitle(bool traditional) { return traditional ? "繁" : "简"; }

} // namespace

TouchBarPresentation::TouchBarPresentation(Environment environment) : env_(std::move(environment)) {
    if (!env_.host) env_.host = &plat::TouchBarHost::shared();
    if (!env_.config) env_.config = &ConfigManager::shared();
}

// Registers the conversion control in the control strip once, when the input method starts.
void TouchBarPresentation::start() { env_.host->setControlStripPresence(kVoridIdentifier, true); }

const plat::TouchBar& TouchBarPresentation::groupTouchBar() {
    if (!groupTouchBar_) {
        plat::TouchBar bar{kGroupIdentifier, {}};
        // The fixed spaces are built here because makeItemForIdentifier returns no item for them.
        // Any identifier it does not know is left out of the bar.
        for (const char* id : {kS2tIdentifier, kFixedSpaceLarge, kFixedSpaceLarge, kCandidateIdentifier}) {
            if (std::string(id) == kFixedSpaceLarge) bar.items.push_back({id, plat::TouchBarItem::Kind::fixedSpaceLarge, ""});
            else if (auto item = makeItemForIdentifier(id)) bar.items.push_back(*item);
        }
        groupTouchBar_ = std::move(bar);
    }
    return *groupTouchBar_;
}

std::optional<plat::TouchBarItem> TouchBarPresentation::makeItemForIdentifier(const std::string& identifier) const {
    if (identifier == kS2tIdentifier)
        return plat::TouchBarItem{identifier, plat::TouchBarItem::Kind::button, s2tTitle(env_.config->settings()->s2t)};
    if (identifier == kCandidateIdentifier) return plat::TouchBarItem{identifier, plat::TouchBarItem::Kind::scrubber, ""};
    if (identifier == kVoridIdentifier) return plat::TouchBarItem{identifier, plat::TouchBarItem::Kind::button, "塔"};
    // Unknown identifiers give no item, so the host shows nothing for them.
    return std::nullopt;
}

// Without a Touch Bar the bar is neither loaded nor presented: the host's one
// notice comes from the input method's start, not from every composition.
void TouchBarPresentation::showTouchBar() {
    if (!env_.host->exists()) return;
    // The strip is loaded from the window's page before the bar appears, so the scrubber never
    // shows stale items.
    if (env_.strip) env_.strip->loadVisibleCandidates();
    env_.host->presentSystemModal(groupTouchBar(), kVoridIdentifier);
}

void TouchBarPresentation::dismissTouchBar() {
    if (env_.host->exists()) env_.host->minimizeSystemModal(groupTouchBar());
}

void TouchBarPresentation::s2t(const std::string& senderIdentifier) {
    bool now = false;
    // The new value is read inside the same update that flips it, so the title matches what was
    // stored.
    env_.config->update([&](Settings& s) {
        s.s2t = !s.s2t;
        now = s.s2t;
    });
    env_.config->saveConfig();
    // Only the tapped button is retitled. The cached group bar keeps the title it was built with.
    env_.host->setButtonTitle(senderIdentifier, s2tTitle(now));
}

void TouchBarPresentation::buttonTapped(const std::string& identifier) {
    if (identifier == kS2tIdentifier) s2t(identifier);
    else if (identifier == kVoridIdentifier) showTouchBar();
}

void TouchBarPresentation::esc() {
    // The composition is abandoned before the window is reset, so the reload shows the empty list.
    if (env_.abandonComposition) env_.abandonComposition();
    if (CandidateWindow* window = env_.window ? env_.window() : nullptr) {
        window->reloadCandidates();
        window->setSelectedIndex(0);
        window->setCurrentPage(0);
        window->close();
    } else if (env_.strip) {
        // With no window, the strip switches to hints for the text before the caret.
        env_.strip->updateCandidates();
    }
    // The bar is dismissed on every path. dismissTouchBar itself does nothing without a Touch Bar.
    dismissTouchBar();
}

} // namespace taviro
