#include "src/browser/top_navigation.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace cefengine {
namespace {

// Enough for the navigations in flight at once; a page cannot grow them.
const size_t kKept = 32;

bool HasScheme(const std::string& url, std::initializer_list<const char*> schemes)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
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
