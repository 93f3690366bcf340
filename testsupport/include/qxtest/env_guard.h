#pragma once

// Environment variables set or cleared for one scope and restored after it.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

class EnvGuard {
public:
    EnvGuard() = default;
    // Sets `name` to `value` until the guard goes.
    EnvGuard(const std::string& name, const std::string& value) { set(name, value); }
    ~EnvGuard()
    {
        // Newest first, so that a name changed twice gets its first value.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qxtest
