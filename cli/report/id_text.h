// The 64-bit ids of a push (rid, rid64, group_id, ...) as decimal text, for the tool's JSON:
// jq 1.6 and JavaScript read numbers as doubles and round an id above 2^53, so every id a
// record holds as a number is also given as a string. Pure functions; any thread.
#pragma once

#include "zelkpush/base/value.h"

namespace zelk::cli {

// {"rid": "7301234567890123456", ...}: each id among the object's own members that is a whole
// number or a text of digits, under the same name; an empty object when there is none.
Value idTexts(const Value& object);

}  // namespace zelk::cli
