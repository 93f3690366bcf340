#pragma once

#include <deque>
#include <string>
#include <utility>

namespace cefengine {

// Who may navigate a browser's top document: anyone on a user gesture, the
// application, and otherwise only the top document itself or a frame of its
// origin. The engine's navigation decisions do not say which frame started
// a navigation; the page's own navigate events do: the engine fires them in
// the top document only for navigations that a document of its origin
// started. It fires none in a document without an origin of its own (a
// data: URL) and none for addresses it does not fetch (mailto:, the
// application's schemes): those navigations are let through. UI thread.
class TopNavigationGuard {
public:
    // Without the page's navigate events (or without script) nothing is
    // refused.
    void SetEnforced(bool enforced) { enforced_ = enforced; }
    bool enforced() const { return enforced_; }

    // The top document's navigate event for |url|.
    void OwnNavigation(const std::string& url);
    // The engine decides on a navigation (of any frame) to |url|; |trusted|
    // when a user gesture, the application, history or a reload started it.
    // Not for redirects: a load is judged by the address it started from.
    void Decided(const std::string& url, bool trusted);
    // The top document, now at |top_url|, starts loading its next page from
    // |url|: true when nothing that may navigate the top asked for it. The
    // engine shows an address the application loads as the top's at once, so
    // a load of |top_url| itself is never refused.
    bool Refuses(const std::string& url, const std::string& top_url) const;

private:
    bool enforced_ = false;
    // Recent navigate events of the top document, oldest first.
    std::deque<std::string> own_;
    // Recent decisions, oldest first: the URL and whether it may become the
    // top document's page.
    std::deque<std::pair<std::string, bool>> decided_;
};

}  // namespace cefengine
