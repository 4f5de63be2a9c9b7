// The rules by which the mock push server answers the replacement request: an answer per target
// account and a default. Rules are plain values, checked once when loaded; any thread may read a
// rule set, the server swaps whole sets under its own lock.
#pragma once

#include <optional>
#include <string>

#include "zelkpush/base/value.h"

namespace zelk::mock {

// A rules value looks like
//   {"default": {"message": "success", "replace": false},
//    "targets": {"acct-B": {"message": "success", "replace": true, "replace_title": "Hi"}}}
// Both keys are optional. Each answer is any JSON value and is sent verbatim as the response body
// (an object in the usual case; other values let a back end test unexpected answers).
class MockAnswers {
 public:
  MockAnswers() = default;

  // Checks the shape; none and a one-line reason in *error when it is not a rules value.
  static std::optional<MockAnswers> fromValue(const Value& rules, std::string* error);
  // Reads and checks a JSON rules file.
  static std::optional<MockAnswers> fromFile(const std::string& path, std::string* error);

  // The answer for a target account: its own rule, else the default rule, else the built-in
  // "no replacement" answer.
  Value answerFor(const std::string& target) const;
  // Which rule answered: "target", "default" or "built-in".
  std::string ruleFor(const std::string& target) const;

  const Value& rules() const { return rules_; }

  // {"message": "success", "replace": false}: the server handled the request and keeps the push.
  static Value noReplacementAnswer();

 private:
  Value rules_ = Value::object();
};

}  // namespace zelk::mock
