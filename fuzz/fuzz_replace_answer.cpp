// Fuzz target: the push server's replacement answer (any bytes) through the answer handler of
// the push replacement step. The first byte picks the situation: a transport error or an answer,
// a default replace model or none, and whether the push asks for the filter. The delivered user
// info must stay a dictionary, be the push's own when nothing was replaced, and carry the
// replacement fields as texts and the marker when something was.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::fuzz {
namespace {

struct Graph {
  Graph() : fuzzPlatform(makeFuzzPlatform()) {
    fuzzPlatform.platform.timeouts.removeOldReplaceWait = 1;
    fuzzPlatform.platform.timeouts.replaceWait = 2;
    ExtensionGraph graph = makeExtensionGraph(fuzzPlatform.platform, CommunicationParts::kNone);
    retrieve = graph.retrieve;
    extension = graph.extension;
    extension->setHostURLString("http://127.0.0.1:9");
    extension->setAppGroupKey(kGroup);
  }
  FuzzPlatform fuzzPlatform;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushExtension> extension;
};

Graph& graph() {
  static Graph* const instance = new Graph();  // lives as long as the process
  return *instance;
}

bool isText(const Value& object, const char* key) {
  return object.contains(key) && object.at(key).is_string();
}

}  // namespace
}  // namespace zelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  using namespace zelk::fuzz;
  Graph& g = graph();
  InputReader reader(data, size);
  const std::uint8_t situation = reader.byte();
  const bool transportError = situation & 1;
  const bool withModel = situation & 2;
  const bool needFilter = !(situation & 4);
  const std::string body = reader.rest();

  ScriptedTransfer::Outcome outcome;
  if (transportError) {
    outcome.error = NSError{NSURLErrorDomain, url_error::kTimedOut, "timed out"};
  } else {
    outcome.data = bytesFromString(body);
    outcome.response = URLResponse{"http://127.0.0.1:9/", 200, "application/json", "x", {}};
  }
  g.fuzzPlatform.transfer->script(outcome);
  g.extension->setDefaultReplaceModel(
      withModel ? std::make_shared<ZELKPushReplaceModel>(
                      ZELKPushReplaceModel{"model title", std::nullopt, "", "app://open", "bell"})
                : nullptr);

  UNNotificationContent content;
  content.title = "Title";
  content.body = "Body";
  content.userInfo = {{"vopush_sec_target_uid", "someone-else"},
                      {"vopush_need_filter_uid", needFilter ? "1" : "0"},
                      {"rid64", "77"},
                      {"attachment", "https://example.invalid/own.png"},
                      {"apns_avatar_arg", {{"is_communication", 1}}}};

  const UNMutableNotificationContent result = g.extension->replacePushContentWithContent(content);
  const Value& info = result.userInfo;
  require(info.is_object(), "the delivered user info is no dictionary");
  require(result.title == "Title" && result.body == "Body", "the content's own texts changed");
  if (!g.extension->isReplaced()) {
    require(info == content.userInfo, "a push that was not replaced has a changed user info");
  } else {
    require(withModel || (!transportError && needFilter), "replaced without a reason");
    require(info.value("zelk_push_replaced_key", "") == "replaced",
            "a replaced push has no marker");
    require(info.contains("new_alert") && info.at("new_alert").is_object() &&
                isText(info.at("new_alert"), "title") && isText(info.at("new_alert"), "content"),
            "a replaced push has no new alert of two texts");
    require(isText(info, "attachment") && isText(info, "o_url"),
            "a replaced push lacks its attachment or open URL text");
    require(!info.contains("apns_avatar_arg"), "a replaced push keeps the sender's avatar");
  }
  return 0;
}
