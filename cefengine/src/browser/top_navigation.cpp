/*
 * Decides whether a browser's top document may start a load. It keeps four short bounded lists of
 * permissions: the application's loads, the top document's own navigate events, navigate events of
 * frames of its origin, and recent user-gesture decisions. The engine's callbacks feed these
 * lists. Refuses and RefusesEmpty then use up one matching permission per navigation. They refuse
 * the load only when enforced, when the top is on http, https or file, and, for Refuses, when the
 * target is also a fetched scheme. TopCommitted clears the lists that belong to the old document.
 */
#include "src/browser/top_navigation.h"

#include <glib.h>

#include <algorithm>
#include <initializer_list>

namespace cefengine {
namespace {

// Enough for the navigations in flight at once; none of the lists can be
// filled by a frame of another origin.
const size_t kKept = 32;
// As long as a user gesture lets a page open a window or navigate: the
// engine's transient activation.
const int64_t kGestureLifetime = 5 * G_USEC_PER_SEC;

// Compares the scheme exactly against each listed name. A url with no valid scheme never matches.
bool HasScheme(const std::string& url, std::initializer_list<const char*> schemes)
{
    // Lower case, or null when |url| has no valid scheme.
    const char* scheme = g_uri_peek_scheme(url.c_str());
    return scheme && std::any_of(schemes.begin(), schemes.end(), [&](const char* s) { return g_str_equal(s, scheme); });
}

// A bounded FIFO: once a 33rd item is pushed, the oldest is dropped, so a permission that falls
// out is simply lost.
template <typename T>
void Keep(std::deque<T>& queue, T item)
{
    queue.push_back(std::move(item));
    if (queue.size() > kKept)
        queue.pop_front();
}

}  // namespace

void TopNavigationGuard::ApplicationLoad(const std::string& url)
{
    if (!url.empty())
        Keep(application_, url);
}

void TopNavigationGuard::OwnNavigation(const std::string& url)
{
    Keep(own_, url);
}

void TopNavigationGuard::OwnNavigationCancelled(const std::string& url)
{
    // Removes only the oldest matching entry; duplicates of the same address stay.
    auto own = std::find(own_.begin(), own_.end(), url);
    if (own != own_.end())
        own_.erase(own);
}

void TopNavigationGuard::GestureNavigation(const std::string& url, int64_t now)
{
    Keep(gestures_, std::make_pair(url, now));
}

void TopNavigationGuard::NavigationWithoutGesture(const std::string& url)
{
    // Removes every gesture entry for |url|, not just one.
    gestures_.erase(std::remove_if(gestures_.begin(), gestures_.end(), [&](const auto& g) { return g.first == url; }),
                    gestures_.end());
}

void TopNavigationGuard::FrameNavigation(const std::string& url, bool started)
{
    if (started) {
        Keep(frames_, url);
        return;
    }
    // A cancelled frame navigation removes the oldest matching entry only.
    auto frame = std::find(frames_.begin(), frames_.end(), url);
    if (frame != frames_.end())
        frames_.erase(frame);
}

// Application loads and gestures survive a commit; only the old document's navigate events are
// void.
void TopNavigationGuard::TopCommitted()
{
    own_.clear();
    frames_.clear();
}

void TopNavigationGuard::TopShows(const std::string& url)
{
    own_.erase(std::remove(own_.begin(), own_.end(), url), own_.end());
}

bool TopNavigationGuard::IsEmpty(const std::string& url)
{
    static const char kBlank[] = "about:blank";
    const size_t n = sizeof(kBlank) - 1;
    // Case-insensitive prefix test. "ABOUT:BLANK#x" and "about:blank?a" are empty; "about:blankx"
    // is not.
    return g_ascii_strncasecmp(url.c_str(), kBlank, n) == 0 && (url.size() == n || url[n] == '#' || url[n] == '?');
}

bool TopNavigationGuard::RefusesEmpty(const std::string& url, const std::string& top_url, bool application)
{
    // The application's load replaces the ones it asked for before.
    auto app = std::find(application_.begin(), application_.end(), url);
    const bool asked = app != application_.end();
    // Erases the match together with every older application load. With [a, b, c] and url b, the
    // list becomes [c].
    if (asked)
        application_.erase(application_.begin(), app + 1);
    if (application || asked)
        return false;
    // The top's own events are checked before frames', and the first match found is used up.
    for (std::deque<std::string>* list : {&own_, &frames_}) {
        auto it = std::find(list->begin(), list->end(), url);
        if (it != list->end()) {
            list->erase(it);
            return false;
        }
    }
    // A top on data: or an application scheme is never refused here.
    return enforced_ && HasScheme(top_url, {"http", "https", "file"});
}

bool TopNavigationGuard::Refuses(const std::string& url, const std::string& top_url, int64_t now)
{
    bool allowed = false;
    // The application's load replaces the ones it asked for before.
    auto app = std::find(application_.begin(), application_.end(), url);
    if (app != application_.end()) {
        application_.erase(application_.begin(), app + 1);
        allowed = true;
    }
    auto own = std::find(own_.begin(), own_.end(), url);
    // Each later permission is used up only if nothing before it allowed the load, so a single
    // navigation spends at most one of own_ and gestures_.
    if (!allowed && own != own_.end()) {
        own_.erase(own);
        allowed = true;
    }
    // Entries are appended in time order, so the expired ones sit at the front. At now = 7 s, an
    // entry from 1 s is 6 s old, exceeds 5 s, and is dropped.
    while (!gestures_.empty() && now - gestures_.front().second > kGestureLifetime)
        gestures_.pop_front();
    auto gesture = std::find_if(gestures_.begin(), gestures_.end(), [&](const auto& g) { return g.first == url; });
    if (!allowed && gesture != gestures_.end()) {
        gestures_.erase(gesture);
        allowed = true;
    }
    // A target outside http, https, file and blob (mailto:, for example) is never refused.
    return !allowed && enforced_ && HasScheme(top_url, {"http", "https", "file"}) &&
           HasScheme(url, {"http", "https", "file", "blob"});
}

}  // namespace cefengine
