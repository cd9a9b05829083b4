#pragma once
// Test helper: sets locale variables for one scope (unset first, so the
// process's own LANG and LC_* never leak into a case) and restores them.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace localetest {

class EnvironmentScope {
public:
    /// Pairs of variable and value; every other locale variable is unset.
    explicit EnvironmentScope(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const char* name : { "LANGUAGE", "LC_ALL", "LC_COLLATE", "LC_MESSAGES", "LC_NUMERIC", "LANG" }) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name, value, 1);
    }
    ~EnvironmentScope()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace localetest
