// An environment variable set (or unset) for a scope and put back as it was.
#pragma once

#include <optional>
#include <string>

namespace zenfo::test {

class ScopedEnv {
  public:
    // Sets name to value, or unsets it when value is nullopt.
    ScopedEnv(const char* name, std::optional<std::string> value);
    // Sets name to value, or unsets it when value is nullptr.
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace zenfo::test
