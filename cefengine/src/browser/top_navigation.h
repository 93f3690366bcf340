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
// through. about:blank is shown without a load: the decision on it is
// judged instead (RefusesEmpty), and with it a frame's navigation there.
// History steps are let through before it is asked. UI thread.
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
    // A navigate event of a frame whose document has the top's origin, for a
    // navigation of that frame to |url|; false |started|: it was cancelled.
    void FrameNavigation(const std::string& url, bool started);
    // The top shows a new document: the old one's navigate events are void.
    void TopCommitted();
    // The top shows |url| without a load of its own (a navigation within
    // its document): a navigate event for it has served.
    void TopShows(const std::string& url);
    // The top document, now at |top_url|, starts loading its next page from
    // |url| at |now|: true when it is refused. Whatever let it through is
    // used up.
    bool Refuses(const std::string& url, const std::string& top_url, int64_t now);

    // The engine decides, without a user gesture, on a navigation to |url|,
    // an address that loads nothing Refuses would see (about:blank), of the
    // top (now at |top_url|) or of a frame: the decision does not say which.
    // True when it is refused. Only what a frame of another origin or
    // another window cannot make is let through: the application's load,
    // and the navigate event for it of the top document or of a frame of the
    // top's origin (a frame of another origin's own about:blank is refused
    // too; a frame given one at its start keeps the empty document it has).
    // Whatever let it through is used up. |application|: the decision is
    // for the application's load.
    bool RefusesEmpty(const std::string& url, const std::string& top_url, bool application);
    // An address that gives a document without a load to refuse.
    static bool IsEmpty(const std::string& url);

private:
    bool enforced_ = false;
    // Each list is filled by one party alone (the application, the top
    // document, the frames of its origin, the user) and ends with the newest; what falls out of it is
    // only refused.
    std::deque<std::string> application_;
    std::deque<std::string> own_;
    std::deque<std::string> frames_;
    std::deque<std::pair<std::string, int64_t>> gestures_;
};

}  // namespace cefengine
