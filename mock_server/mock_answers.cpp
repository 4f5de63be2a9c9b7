/*
 * Decides what the mock server replies to a replacement request. Rules enter through fromFile,
 * which parses the text and passes the value to fromValue for a check of its outer shape. For a
 * request, ruleFor names the level that applies and answerFor fetches that level's answer.
 */
#include "mock_server/mock_answers.h"

#include <fstream>
#include <sstream>

#include "zelkpush/base/internal/json_text.h"
#include "zelkpush/base/limits.h"
#include "zelkpush/base/wire.h"

namespace zelk::mock {

std::optional<MockAnswers> MockAnswers::fromValue(const Value& rules, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<MockAnswers> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!rules.is_object()) return fail("the answers must be a JSON object");
  // Goes over the keys found rather than the keys expected, so a misspelt one is refused instead
  // of quietly leaving the built-in answer in force.
  for (const auto& [key, value] : rules.items()) {
    if (key != "default" && key != "targets") {
      return fail("unknown key \"" + key + "\" in the answers (expected \"default\", \"targets\")");
    }
    if (key == "targets" && !value.is_object()) {
      return fail("\"targets\" must map account ids to answers");
    }
  }
  MockAnswers answers;
  answers.rules_ = rules;
  return answers;
}

std::optional<MockAnswers> MockAnswers::fromFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the answers file " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  const Result<Value> parse = parseJsonText(text.str(), Limits{}.maxValueDepth);
  if (!parse) {
    if (error)
      *error = "the answers file " + path + " is not valid JSON: " + parse.status().reason();
    return std::nullopt;
  }
  const Value& rules = parse.value();
  // The reason goes to a local first, so the path can be put in front and a null error stays
  // allowed.
  std::string why;
  auto answers = fromValue(rules, &why);
  if (!answers && error) *error = path + ": " + why;
  return answers;
}

Value MockAnswers::answerFor(const std::string& target) const {
  auto rule = ruleFor(target);
  // operator[] on a const value needs the key to exist; ruleFor has just confirmed that it does.
  if (rule == "target") return rules_["targets"][target];
  if (rule == "default") return rules_["default"];
  return noReplacementAnswer();
}

std::string MockAnswers::ruleFor(const std::string& target) const {
  auto targets = rules_.find("targets");
  if (targets != rules_.end() && targets->contains(target)) return "target";
  if (rules_.contains("default")) return "default";
  return "built-in";
}

Value MockAnswers::noReplacementAnswer() {
  return {{wire::replacement::kMessage, wire::replacement::kSuccess},
          {wire::replacement::kReplace, false}};
}

}  // namespace zelk::mock
