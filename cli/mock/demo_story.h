// The pushes of `zelkpush demo`, in story order: each with what it shows and what to expect.
// Built from the mock server's URLs; pure values, one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/value.h"

namespace zelk::cli {

// The accounts and ids the demo's host application writes into the app group.
struct DemoAccounts {
  std::string signedIn = "acct-ann";
  std::string other = "acct-ben";
  std::string deviceID = "7300012345";
  std::string appID = "1128";
  std::string deviceToken = "5f3c9a1e0b7d4e26a8c1f0e9d2b3a4c5";
};

struct DemoPush {
  std::string name;         // short name, e.g. "plain"
  std::string heading;      // what the push shows
  std::string explanation;  // one or two sentences
  std::string expect;       // what the user should see happen
  Value payload;
  std::optional<double> timeBudget;  // a shorter time budget for this push only
};

struct DemoURLs {
  std::string picture;  // the image attachment
  std::string sound;    // the custom sound
  std::string avatar;   // the sender's avatar
  std::string stalled;  // a URL whose server never answers
};

std::vector<DemoPush> demoStory(const DemoURLs& urls, const DemoAccounts& accounts, double now,
                                double stallBudget);

// The replacement rules the demo's mock server answers with.
Value demoAnswers(const DemoAccounts& accounts);

}  // namespace zelk::cli
