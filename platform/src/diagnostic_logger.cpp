/*
 * Keeps named diagnostic channels in a process-wide registry that also holds mask rules from
 * QX_DIAG_LOG or set_channel_mask. A channel takes the mask of the last matching rule when it is
 * constructed, and each later rule is pushed at once to every live channel it matches. Writes go
 * to detail::write_record with the calling thread's nesting depth for that channel. That depth
 * lives in a thread-local table keyed by channel id and changes only through adjust_depth.
 */
#include "foundation/log/diagnostic_logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/text/number.h"
#include "log_internal.h"

namespace foundation {
namespace log {

namespace {

bool name_matches(const std::string& pattern, const std::string& name)
{
    // "*" matches every name, and a trailing "*" matches by prefix, so "net*" matches "net" and
    // "net.io"; any other pattern must equal the name.
    if (pattern == "*")
        return true;
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == name;
}

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// C notation: "0x" starts hexadecimal, a leading 0 octal, otherwise decimal.
bool parse_mask(const std::string& text, std::uint32_t& mask)
{
    std::string_view digits = text;
    int base = 10;
    // "0x1f" parses "1f" in base 16 and "017" parses "17" in base 8; a lone "0" stays decimal
    // because the octal case needs two characters.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    const auto value = foundation::text::parse_integer<std::uint32_t>(digits, base);
    if (!value)
        return false;
    mask = *value;
    return true;
}

// Channels by name and the mask rules for channels to come. Never destroyed:
// channels are namespace-scope objects of many libraries and may be destroyed
// at process exit in any order.
class registry {
public:
    static registry& instance()
    {
        static registry* r = new registry();
        return *r;
    }

    std::uint32_t add(diagnostic_logger* logger, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.emplace(name, logger);
        std::uint32_t mask = 0;
        // The last matching rule wins: with rules *=1 then net*=4, a channel named net.io starts
        // at mask 4.
        for (const auto& rule : rules_)
            if (name_matches(rule.name, name))
                mask = rule.mask;
        return mask;
    }

    void remove(diagnostic_logger* logger, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto range = channels_.equal_range(name);
        // Several channels may share a name, so only the entry holding this logger is erased.
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == logger) {
                channels_.erase(it);
                break;
            }
        }
    }

    void set(const std::string& pattern, std::uint32_t mask)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A rule hides every earlier rule that matches no name it does not match
        // itself; dropping those keeps the list short under repeated calls.
        std::vector<mask_rule> kept;
        kept.reserve(rules_.size() + 1);
        for (auto& rule : rules_) {
            // A new net* hides earlier rules net.io and net* but not n*; pattern.back() is reached
            // only for non-empty patterns, which set_channel_mask guarantees.
            const bool hidden =
                rule.name == pattern || pattern == "*" || (pattern.back() == '*' && name_matches(pattern, rule.name));
            if (!hidden)
                kept.push_back(std::move(rule));
        }
        kept.push_back({pattern, mask});
        rules_ = std::move(kept);
        // Live channels whose names match take the new mask now; the rule list serves channels
        // created later.
        for (auto& entry : channels_)
            if (name_matches(pattern, entry.first))
                entry.second->set_mask(mask);
    }

private:
    registry()
    {
        if (const char* rules = std::getenv("QX_DIAG_LOG")) {
            // Said once per process: the registry is made once.
            if (!parse_mask_rules(rules, rules_))
                std::fprintf(stderr, "QX_DIAG_LOG: entries that are not NAME=MASK were ignored in \"%s\"\n", rules);
        }
        // The sinks are set up here, so the first channel registered also installs them.
        detail::initialise_sinks();
    }

    std::mutex mutex_;
    std::unordered_multimap<std::string, diagnostic_logger*> channels_;
    std::vector<mask_rule> rules_;
};

// Only grows, so each channel in the process gets a distinct id.
std::atomic<std::uint64_t> g_next_logger_id{1};

// Nesting depth per thread and channel, kept by the channel's id rather than
// its address so that a channel created where a destroyed one lived starts at 0.
struct depth_entry {
    std::uint64_t id;
    int depth;
};
thread_local std::vector<depth_entry> t_depths;

// Linear search over this thread's entries; with create false a missing entry gives null instead
// of adding one.
int* find_depth(std::uint64_t id, bool create)
{
    for (auto& e : t_depths)
        if (e.id == id)
            return &e.depth;
    if (!create)
        return nullptr;
    t_depths.push_back({id, 0});
    return &t_depths.back().depth;
}

}  // namespace

bool parse_mask_rules(const std::string& text, std::vector<mask_rule>& rules)
{
    bool well_formed = true;
    std::size_t pos = 0;
    // Using <= lets the text after the last separator be parsed; after it pos passes the end and
    // the loop stops.
    while (pos <= text.size()) {
        auto comma = text.find_first_of(",;", pos);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string entry = trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry.empty())
            continue;
        const auto eq = entry.find('=');
        std::uint32_t mask = 0;
        std::string name = eq == std::string::npos ? std::string() : trim(entry.substr(0, eq));
        // A malformed entry such as b=x in "a=1;;b=x" is skipped and marks the result false while
        // later entries still parse; the empty entry between ;; is skipped without that mark.
        if (eq == std::string::npos || name.empty() || !parse_mask(trim(entry.substr(eq + 1)), mask)) {
            well_formed = false;
            continue;
        }
        rules.push_back({std::move(name), mask});
    }
    return well_formed;
}

void set_channel_mask(const std::string& name, std::uint32_t mask)
{
    if (name.empty())
        return;
    registry::instance().set(name, mask);
}

void configure_from_environment()
{
    const char* text = std::getenv("QX_DIAG_LOG");
    if (!text)
        return;
    std::vector<mask_rule> rules;
    // Malformed entries are ignored here; each valid rule is applied as by set_channel_mask, which
    // also updates live channels.
    parse_mask_rules(text, rules);
    for (const auto& rule : rules)
        set_channel_mask(rule.name, rule.mask);
}

template <class CharT>
basic_diagnostic_logger<CharT>::basic_diagnostic_logger(const std::string& name)
    : impl_(new detail::logger_impl(name, g_next_logger_id.fetch_add(1)))
{
    // The initial mask comes from the rules present when the channel registers.
    mask_.store(registry::instance().add(this, name), std::memory_order_relaxed);
}

template <class CharT>
basic_diagnostic_logger<CharT>::~basic_diagnostic_logger()
{
    registry::instance().remove(this, impl_->name);
}

template <class CharT>
const std::string& basic_diagnostic_logger<CharT>::name() const
{
    return impl_->name;
}

template <class CharT>
void basic_diagnostic_logger<CharT>::write(std::uint32_t severity, const std::string& text)
{
    detail::write_record(*impl_, severity, depth(), text.data(), text.size(), nullptr, 0);
}

template <class CharT>
void basic_diagnostic_logger<CharT>::write(std::uint32_t severity, const char* text, std::size_t length,
                                           const char* suffix, std::size_t suffix_length)
{
    // A null text or suffix is written as empty whatever length is passed.
    detail::write_record(*impl_, severity, depth(), text, text ? length : 0, suffix, suffix ? suffix_length : 0);
}

template <class CharT>
int basic_diagnostic_logger<CharT>::depth() const
{
    const int* d = find_depth(impl_->id, false);
    // Threads that never adjusted this channel's depth read 0 without adding an entry.
    return d ? *d : 0;
}

// Creating this thread's entry on first use allocates and so may throw.
template <class CharT>
void basic_diagnostic_logger<CharT>::adjust_depth(int delta)
{
    *find_depth(impl_->id, true) += delta;
}

template class basic_diagnostic_logger<char>;

}  // namespace log
}  // namespace foundation
