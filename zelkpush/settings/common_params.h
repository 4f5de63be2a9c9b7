// The common request parameters every push-server request carries, made from the shared settings
// and the device: as a query string appended to the URL and, for the show event, as body
// parameters. Values are read afresh on every call; either source may be absent. Any thread.
#pragma once

#include <string>

#include "zelkpush/base/value.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk {

class Device;

// "?language=...&region=...": "" until the settings name an app group.
std::string commonQueryString(const ZELKPushRetrieve* retrieve, const Device* device);
// The same facts as body parameters (ids as integers, settings in the kind they were stored);
// empty until the settings name an app group.
Value commonParams(const ZELKPushRetrieve* retrieve, const Device* device);
// The same from settings the caller read already, so its other reads see the same state.
Value commonParams(const ZELKPushRetrieve* retrieve, const ZELKPushRetrieve::Settings& settings,
                   const Device* device);

}  // namespace zelk
