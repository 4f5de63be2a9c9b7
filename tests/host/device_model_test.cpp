// The device's reading of a push: what it shows and whether it hands the push to the extension,
// from the content it builds out of the payload.
#include "zelkpush/host/device_model.h"

#include <gtest/gtest.h>

#include "zelkpush/host/service_host.h"

namespace zelk {
namespace {

// Runs a table of payloads through the two steps a received push takes: requestFromPayload builds
// the content, and readPush then judges the payload together with that content. Each row gives the
// expected presentation and whether the extension gets the push. In these rows the extension runs
// only when there is alert text to show and mutable-content is 1, as a number or as text; either
// condition alone is not enough.
TEST(DeviceModel, WhatEachShapeOfPushShowsAndWhetherTheExtensionRuns) {
  using P = PushPresentation;
  struct Case {
    const char* name;
    Value payload;
    PushPresentation presentation;
    bool runsExtension;
  };
  // The rows vary one condition at a time. A subtitle alone is enough for an alert, while a
  // numeric title leaves the content without text, so that push shows nothing despite
  // mutable-content 1. The last rows check that a missing or misshapen aps, or a payload that is a
  // list, is read as nothing to show.
  const Case cases[] = {
      {"alert text, mutable",
       {{"aps", {{"alert", "hi"}, {"mutable-content", 1}}}},
       P::kAlert,
       true},
      {"alert title only",
       {{"aps", {{"alert", {{"title", "T"}}}, {"mutable-content", 1}}}},
       P::kAlert,
       true},
      {"subtitle only", {{"aps", {{"alert", {{"subtitle", "S"}}}}}}, P::kAlert, false},
      {"mutable-content as text",
       {{"aps", {{"alert", "hi"}, {"mutable-content", "1"}}}},
       P::kAlert,
       true},
      {"mutable-content 0", {{"aps", {{"alert", "hi"}, {"mutable-content", 0}}}}, P::kAlert, false},
      {"mutable-content 2", {{"aps", {{"alert", "hi"}, {"mutable-content", 2}}}}, P::kAlert, false},
      {"a loc-key shows its key",
       {{"aps", {{"alert", {{"loc-key", "K"}}}, {"mutable-content", 1}}}},
       P::kAlert,
       true},
      // A title that is no text is ignored, as every text of the alert.
      {"title as a number",
       {{"aps", {{"alert", {{"title", 5}}}, {"mutable-content", 1}}}},
       P::kNothing,
       false},
      {"empty title and body",
       {{"aps", {{"alert", {{"title", ""}, {"body", ""}}}, {"mutable-content", 1}}}},
       P::kNothing,
       false},
      {"background", {{"aps", {{"content-available", 1}}}}, P::kBackground, false},
      {"background asking for modification",
       {{"aps", {{"content-available", 1}, {"mutable-content", 1}}}},
       P::kBackground,
       false},
      {"badge only", {{"aps", {{"badge", 3}, {"mutable-content", 1}}}}, P::kBadgeOnly, false},
      {"sound only",
       {{"aps", {{"sound", "default"}, {"mutable-content", 1}}}},
       P::kSoundOnly,
       false},
      {"empty aps", {{"aps", Value::object()}}, P::kNothing, false},
      {"no aps", {{"rid64", "1"}, {"new_alert", {{"title", "T"}}}}, P::kNothing, false},
      {"aps not a dictionary", {{"aps", "alert"}}, P::kNothing, false},
      {"payload not a dictionary", Value::array(), P::kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UNNotificationRequest request = ServiceHost::requestFromPayload(c.payload, "id");
    const DeviceReading reading = readPush(c.payload, request.content);
    // Comparing names makes a failure readable, and the std::string on one side makes it compare
    // characters rather than pointers.
    EXPECT_EQ(presentationName(reading.presentation),
              std::string(presentationName(c.presentation)));
    EXPECT_EQ(reading.runsExtension, c.runsExtension);
    // Works in both directions: an alert must have no reason text, and every other presentation
    // must have one, so a new kind without a reason fails here once it has a row.
    EXPECT_EQ(std::string(presentationReason(reading.presentation)).empty(),
              c.presentation == P::kAlert);
  }
}

}  // namespace
}  // namespace zelk
