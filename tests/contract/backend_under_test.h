// What every contract shares: its tests take a pointer to the backend under
// test, a record of the test program's whose `name` (letters and digits
// only) names the tests and stands for the backend in a failure's message.
#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace kapl::testing {

template <typename Backend>
concept NamedBackend = requires(const Backend& backend) {
    { backend.name } -> std::convertible_to<const char*>;
};

template <NamedBackend Backend>
void PrintTo(const Backend* backend, std::ostream* out) {
    *out << backend->name;
}

// The name of a contract's tests over a backend: Contract.Test/<name>.
inline constexpr auto BackendName = [](const auto& info) { return std::string(info.param->name); };

}  // namespace kapl::testing
