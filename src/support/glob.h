// Unix shell-style glob: "*" any run (including "/"), "?" one character,
// "[...]" classes with ranges, "[!...]" negation. Whole-text, case-sensitive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace morvane {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  // compiled form is the implementation's choice
};

}  // namespace morvane
