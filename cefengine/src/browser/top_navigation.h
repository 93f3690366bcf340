#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace cefengine {

// Who may navigate a browser's top document: anyone on a user gesture, the
// application, and otherwise only the top document itself or a frame of its
// origin. The engine's navigation decisions do not say which frame a
// navigation is for, so none of them may let a load of the top through by
// itself: a frame's decision for the same address would do as well. A load
// of the top is let through only for what is the top's alone: the
// application's load of that address, or the top document's navigate event
// for it (the engine fires those in the top only for its own navigations:
// ones that a document of its origin started, reloads and history steps).
// A user gesture lets any frame navigate the top, so a decision on one
// serves for a short while. Everything else is refused, so nothing a page
// does can make the guard forget a refusal. It fires no events in a document
// without an origin of its own (a data: URL) and none for addresses it does
// not fetch (mailto:, the application's schemes): those navigations are let
// through. History steps are let through before it is asked. UI thread.
class TopNavigationGuard {
public:
    // Without the page's navigate events (or without script) nothing is
    // refused.
    void SetEnforced(bool enforced) { enforced_ = enforced; }
    bool enforced() const { return enforced_; }

    // The application has asked the engine to load |url| (as the engine
    // shows it) in the top: LoadURL and its siblings, a reload or a history
    // step.
    void ApplicationLoad(const std::string& url);
    // The top document's navigate event for |url|.
    void OwnNavigation(const std::string& url);
    // The top document's navigation to |url| was cancelled before it loaded
    // (by the page's own navigate listener, or by its next navigation).
    void OwnNavigationCancelled(const std::string& url);
    // The engine decided on a navigation of some frame to |url| that a user
    // gesture started, at |now| (monotonic microseconds).
    void GestureNavigation(const std::string& url, int64_t now);
    // The engine decided on a navigation of some frame to |url| without a
    // user gesture. A gesture's decision for that address came before and
    // was another navigation's (a click in the page that loads a frame):
    // it no longer serves, or the frame it loaded could take the top there.
    void NavigationWithoutGesture(const std::string& url);
    // The top shows a new document: the old one's navigate events are void.
    void TopCommitted();
    // The top shows |url| without a load of its own (a navigation within
    // its document): a navigate event for it has served.
    void TopShows(const std::string& url);
    // The top document, now at |top_url|, starts loading its next page from
    // |url| at |now|: true when it is refused. Whatever let it through is
    // used up.
    bool Refuses(const std::string& url, const std::string& top_url, int64_t now);

private:
    bool enforced_ = false;
    // Each list is filled by one party alone (the application, the top
    // document, the user) and ends with the newest; what falls out of it is
    // only refused.
    std::deque<std::string> application_;
    std::deque<std::string> own_;
    std::deque<std::pair<std::string, int64_t>> gestures_;
};

}  // namespace cefengine
