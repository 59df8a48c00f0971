// Errors are values: every fallible operation returns Result<T>, holding either
// the value or an Error that describes what went wrong in one message.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace morvane {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("why");` from any function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace morvane
