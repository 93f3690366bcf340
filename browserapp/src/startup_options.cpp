/*
 * Parses the start-up switch values. Every number passes through parseDecimal, which applies the
 * caller's range after parsing. Each parser returns nothing on failure and writes an error text
 * when given somewhere to put it. defaultStartUrl reads its value from the environment.
 */
#include "startup_options.h"

#include <sys/types.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/text/number.h"

namespace browserapp {
namespace {

constexpr const char kFallbackUrl[] = "about:blank";

// error may be null; startPipeLink passes nullptr when it re-reads a value that was already
// checked.
void setError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

// Optional sign, then decimal digits only, within [lo, hi].
bool parseDecimal(const std::string& token, long long lo, long long hi, long long* value)
{
    // The range is checked after parsing, so "+5" within 0 to 10 is accepted as 5.
    const auto result = foundation::text::parse_integer_allowing_plus<long long>(token);
    if (!result || *result < lo || *result > hi)
        return false;
    *value = *result;
    return true;
}

}  // namespace

std::string defaultStartUrl()
{
    const char* url = std::getenv("VESKARWINDOW_DEFAULT_URL");
    // A variable that is set but empty gives an empty URL, not the fallback.
    return url != nullptr ? std::string(url) : std::string(kFallbackUrl);
}

std::optional<WindowRect> parsePosition(const std::string& text, std::string* error)
{
    std::vector<std::string> tokens;
    std::string current;
    // Separator runs yield no empty tokens: "10,,20" and "10, 20" both give x=10, y=20, width 0,
    // height 0.
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        tokens.push_back(current);
    if (tokens.size() > 4) {
        setError(error, "invalid --position value \"" + text + "\": at most four numbers (x, y, width, height)");
        return std::nullopt;
    }
    // Positions past the last token stay 0; an empty text gives the rect 0, 0, 0, 0.
    int values[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        long long v = 0;
        if (!parseDecimal(tokens[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &v)) {
            setError(error, "invalid --position value \"" + text + "\": \"" + tokens[i] + "\" is not a 32-bit integer");
            return std::nullopt;
        }
        values[i] = static_cast<int>(v);
    }
    return WindowRect{values[0], values[1], values[2], values[3]};
}

std::optional<bool> parseVisible(const std::string& text, std::string* error)
{
    long long v = -1;
    // A leading '-' is rejected before parsing, so "-0" does not count as hidden; the range 0 to 1
    // rejects "2".
    if (!text.empty() && text[0] != '-' && parseDecimal(text, 0, 1, &v))
        return v == 1;
    setError(error, "invalid --visible value \"" + text + "\": use 1 (shown) or 0 (hidden)");
    return std::nullopt;
}

std::optional<std::int64_t> parseProcessId(const std::string& text, std::string* error)
{
    // 0 means that no host is watched.
    long long v = 0;
    // The range runs from 0 to pid_t's maximum, so "-1" fails and "0" gives 0.
    if (parseDecimal(text, 0, std::numeric_limits<pid_t>::max(), &v)) {
        return static_cast<std::int64_t>(v);
    }
    setError(error, "invalid --processid value \"" + text + "\": a process id (0 for none) is required");
    return std::nullopt;
}

}  // namespace browserapp
