/*
 * Sets or unsets one environment variable on construction, then restores its earlier value, or its
 * absence, on destruction.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace zenfo::test {
namespace {

void Put(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before Put, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    Put(name_, value);
}

// A null value maps to nullopt, which unsets the variable.
ScopedEnv::ScopedEnv(const char* name, const char* value)
    : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}

ScopedEnv::~ScopedEnv() {
    Put(name_, old_);
}

}  // namespace zenfo::test
