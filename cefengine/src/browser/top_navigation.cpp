#include "src/browser/top_navigation.h"

#include <glib.h>

#include <algorithm>
#include <initializer_list>

namespace cefengine {
namespace {

// Enough for the navigations in flight at once; a page cannot grow them.
const size_t kKept = 32;

bool HasScheme(const std::string& url, std::initializer_list<const char*> schemes)
{
    // Lower case, or null when |url| has no valid scheme.
    const char* scheme = g_uri_peek_scheme(url.c_str());
    return scheme && std::any_of(schemes.begin(), schemes.end(), [&](const char* s) { return g_str_equal(s, scheme); });
}

template <typename T>
void Keep(std::deque<T>& queue, T item)
{
    queue.push_back(std::move(item));
    if (queue.size() > kKept)
        queue.pop_front();
}

}  // namespace

void TopNavigationGuard::OwnNavigation(const std::string& url)
{
    Keep(own_, url);
}

void TopNavigationGuard::Decided(const std::string& url, bool trusted)
{
    bool allowed = trusted;
    auto own = std::find(own_.begin(), own_.end(), url);
    if (own != own_.end()) {
        own_.erase(own);
        allowed = true;
    }
    Keep(decided_, std::make_pair(url, allowed));
}

bool TopNavigationGuard::Refuses(const std::string& url, const std::string& top_url) const
{
    if (!enforced_ || url == top_url || !HasScheme(top_url, {"http", "https", "file"}) ||
        !HasScheme(url, {"http", "https", "file", "blob"}))
        return false;
    // The top's own decision is the newest for its address: the load starts
    // as soon as it is taken.
    auto it = std::find_if(decided_.rbegin(), decided_.rend(), [&](const auto& d) { return d.first == url; });
    return it != decided_.rend() && !it->second;
}

}  // namespace cefengine
