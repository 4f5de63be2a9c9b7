// ZELKPushCommunication: the version gate, the sender, the message intent, the group metadata,
// the donation, the content update, and the cache metrics it keeps for the show event. Avatars
// come from a loopback server through a cache graph of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/communication/communication_fixture.h"
#include "tests/support/http_test_server.h"

namespace zelk::test {
namespace {

using zelk::testing::TempHomeTest;

// Each test drives one graph, built on the test's home in SetUp, and then reads the outcome from
// three places: the updates and donations recorded by the fake intents, the builder's params, and
// the requests seen by the loopback server. Tests that need another system version, an empty
// recorder or the state after a restart make a further graph on the same home.
class PushCommunicationTest : public TempHomeTest {
 protected:
  void SetUp() override { graph_ = makeCommunicationGraph(home()); }

  ZELKPushCommunication& builder() { return *graph_.builder; }
  FakeIntents& intents() { return *graph_.fakeIntents; }
  // The intent of the only update so far.
  INSendMessageIntent onlyUpdateIntent() {
    // The count is only expected, since a fatal gtest assertion cannot stand in a function that
    // returns a value. With no update, at(0) throws and the test fails there instead of reading
    // past the end. Call this before a second push goes through the same graph, or the count no
    // longer holds.
    auto updates = intents().updates();
    EXPECT_EQ(updates.size(), 1u);
    return updates.at(0).intent;
  }
  // Puts an avatar into the memory level only, under its URL text.
  void cacheInMemory(const std::string& url, const Bytes& bytes) {
    // The cache gets the image and its bytes together. Because the entry is kept off the disk, a
    // push that finds it must report "memory" as its cache_location.
    graph_.cache->setObject(INImage::imageWithImageData(bytes), bytes, url,
                            ZELKExtensionCacheTypeMemory);
  }

  // Members are destroyed in reverse order, so the graph goes first and the server outlives
  // whatever in the graph might still talk to it.
  HttpTestServer server_;
  CommunicationGraph graph_;
};

TEST_F(PushCommunicationTest, WithoutCompletionNothingHappens) {
  builder().setCommunicationParams(Value{{"cache_location", "disk"}});
  // The payload is a valid communication push, so only the null completion can stop it. The params
  // set above must survive, which shows that the builder returns before it empties them.
  builder().communicationNotificationContent(messageContent({{"is_communication", true}}),
                                             std::nullopt, nullptr);
  EXPECT_EQ(builder().communicationParams(), (Value{{"cache_location", "disk"}}));
  EXPECT_TRUE(intents().updates().empty());
  EXPECT_TRUE(graph_.monitor->monitorParam().empty());
}

TEST_F(PushCommunicationTest, BelowVersion15ContentAndParamsStayAsTheyWere) {
  for (const std::string version : {"14.0", "14.8", "11.0"}) {
    auto graph = makeCommunicationGraph(home(), version);
    // The seeded entry tells two kinds of early return apart. Below 15.0 it must still be there
    // afterwards, while a push that passes the gate but is no communication push loses it.
    graph.builder->setCommunicationParams(Value{{"cache_location", "disk"}});
    const auto content =
        messageContent({{"is_communication", true}, {"display_name", "Ann"}, {"phone", "1"}});
    // The placeholder is handed in as well, so equal content also shows that no avatar of any kind
    // was applied.
    EXPECT_EQ(build(*graph.builder, content, pngBytes("p")), content) << version;
    EXPECT_EQ(graph.builder->communicationParams(), (Value{{"cache_location", "disk"}}));
    EXPECT_TRUE(graph.fakeIntents->updates().empty());
    EXPECT_TRUE(graph.fakeIntents->donations().empty());
    EXPECT_TRUE(graph.monitor->monitorParam().empty()) << "no avatar load below 15.0";
  }
}

TEST_F(PushCommunicationTest, NotACommunicationPushIsDeliveredUnchangedWithEmptyParams) {
  // These are the shapes that must not count as a communication push: no arguments at all,
  // arguments that are text, null or an array instead of a dictionary, a flag that is false, and a
  // flag whose text reads as no. The first four also check that the builder copes with a wrong
  // type without throwing.
  std::vector<Value> payloads = {
      Value::object(),
      {{"apns_avatar_arg", "is_communication"}},
      {{"apns_avatar_arg", nullptr}},
      {{"apns_avatar_arg", Value::array({1})}},
      {{"apns_avatar_arg", {{"is_communication", false}, {"display_name", "Ann"}}}},
      {{"apns_avatar_arg", {{"is_communication", "no"}}}},
  };
  for (const auto& payload : payloads) {
    // A leftover entry is planted on every pass. Without it the check for empty params would also
    // pass if the builder had never touched them.
    builder().setCommunicationParams(Value{{"update_error", "earlier"}});
    UNNotificationContent content;
    content.title = "t";
    content.userInfo = payload;
    EXPECT_EQ(build(builder(), content), content) << payload.dump();
    EXPECT_EQ(builder().communicationParams(), Value::object()) << payload.dump();
  }
  EXPECT_TRUE(intents().updates().empty());
}

TEST_F(PushCommunicationTest, OneToOneWithHandlesAndMemoryCachedAvatar) {
  const std::string avatarUrl = server_.url("/avatar/ann.png");
  const Bytes avatar = pngBytes("ann");
  cacheInMemory(avatarUrl, avatar);

  // The flag is the number 1 here and a boolean elsewhere; both switch the feature on. The contact
  // identifier is present but empty, which must be treated like a missing one.
  const auto content = messageContent({{"is_communication", 1},
                                       {"display_name", "Ann"},
                                       {"phone", "+15550100"},
                                       {"email", "ann@example.com"},
                                       {"avatar_url", avatarUrl},
                                       {"conversation_identifier", "conv-1"},
                                       {"contact_identifier", ""},
                                       {"service_name", "zelkchat"},
                                       {"message_type", "audio"}});
  // The placeholder's bytes differ from the cached avatar's, so the image checks below show which
  // of the two was used.
  const auto delivered = build(builder(), content, pngBytes("placeholder"));

  const auto intent = onlyUpdateIntent();
  ASSERT_TRUE(intent.sender());
  const INPerson& sender = *intent.sender();
  ASSERT_TRUE(sender.personHandle());
  // With both a phone and an email given, the phone becomes the person's handle. The aliases then
  // list both, phone first, and the comparison depends on that order.
  EXPECT_EQ(*sender.personHandle(), INPersonHandle("+15550100", INPersonHandleType::PhoneNumber));
  EXPECT_EQ(sender.aliases(),
            (std::vector<INPersonHandle>{
                INPersonHandle("+15550100", INPersonHandleType::PhoneNumber),
                INPersonHandle("ann@example.com", INPersonHandleType::EmailAddress)}));
  EXPECT_EQ(sender.displayName(), "Ann");
  ASSERT_TRUE(sender.nameComponents());
  EXPECT_EQ(sender.nameComponents()->nickname(), "Ann");
  EXPECT_EQ(sender.contactIdentifier(), "+15550100") << "an empty identifier falls back";
  EXPECT_FALSE(sender.customIdentifier());
  EXPECT_EQ(sender.suggestionType(), INPersonSuggestionType::None);
  ASSERT_TRUE(sender.image());
  EXPECT_EQ(sender.image()->imageData(), avatar);

  // Without a conversation_type the push is one to one, so the avatar is set both on the person
  // and under the "sender" parameter, and the group's slot stays empty.
  ASSERT_TRUE(intent.imageForParameterNamed("sender"));
  EXPECT_EQ(intent.imageForParameterNamed("sender")->imageData(), avatar);
  EXPECT_FALSE(intent.imageForParameterNamed("speakableGroupName"));
  EXPECT_FALSE(intent.donationMetadata());
  EXPECT_FALSE(intent.speakableGroupName());
  EXPECT_FALSE(intent.recipients());
  EXPECT_EQ(intent.content(), "See you at eight");
  EXPECT_EQ(intent.conversationIdentifier(), "conv-1");
  EXPECT_EQ(intent.serviceName(), "zelkchat");
  EXPECT_EQ(intent.outgoingMessageType(), INOutgoingMessageType::Audio);
  EXPECT_TRUE(intents().donations().empty()) << "no direction, no donation";

  // The update's content is delivered; the builder asked on its own unchanged copy.
  EXPECT_EQ(intents().updates().at(0).content, content);
  // The content passed in equals the one recorded for the update, so this field can only come from
  // the update's result.
  ASSERT_TRUE(delivered.communication);
  EXPECT_EQ(delivered.communication->senderDisplayName, "Ann");

  const Value params = builder().communicationParams();
  EXPECT_EQ(params.value("cache_location", ""), "memory");
  // A metric belongs to a download. A hit in memory leaves the key out altogether instead of
  // storing a zero.
  EXPECT_FALSE(params.contains("metric"));
  EXPECT_TRUE(server_.requests().empty()) << "a cached avatar costs no network";
}

TEST_F(PushCommunicationTest, EmptyDisplayNameFallsBackToTheTitle) {
  auto content = messageContent({{"is_communication", true}, {"display_name", ""}});
  // The title is changed after the helper has made the content, so a match proves that the name is
  // read from the content at build time.
  content.title = "Title as the pipeline left it";
  build(builder(), content);
  const auto intent = onlyUpdateIntent();
  EXPECT_EQ(intent.sender()->displayName(), "Title as the pipeline left it");
  EXPECT_EQ(intent.sender()->nameComponents()->nickname(), "Title as the pipeline left it");
}

TEST_F(PushCommunicationTest, ContactIdentifierFallbacks) {
  struct Case {
    Value args;
    std::optional<std::string> expected;
  };
  // The order of choice is contact_identifier, then phone, then email, and an empty text is passed
  // over. For example, an email "e@x" with an empty contact_identifier gives "e@x". With none of
  // the three the identifier is absent, not an empty text.
  const std::vector<Case> cases = {
      {{{"phone", "1"}, {"email", "e@x"}, {"contact_identifier", "c"}}, "c"},
      {{{"phone", "1"}, {"email", "e@x"}}, "1"},
      {{{"email", "e@x"}}, "e@x"},
      {{{"email", "e@x"}, {"contact_identifier", ""}}, "e@x"},
      {Value::object(), std::nullopt},
      {{{"contact_identifier", "c"}}, "c"},
  };
  for (const auto& c : cases) {
    Value args = c.args;
    args["is_communication"] = true;
    // A new graph for each case keeps the recorder down to this case's single update, which the
    // size check below relies on.
    auto graph = makeCommunicationGraph(home());
    build(*graph.builder, messageContent(args));
    const auto updates = graph.fakeIntents->updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].intent.sender()->contactIdentifier(), c.expected) << args.dump();
  }
}

TEST_F(PushCommunicationTest, WithoutPhoneAndEmailTheSenderHasNoHandles) {
  build(builder(), messageContent({{"is_communication", true}, {"display_name", "Ann"}}));
  const auto sender = *onlyUpdateIntent().sender();
  // Missing contact details must give no handle at all, rather than a handle with an empty value.
  EXPECT_FALSE(sender.personHandle());
  EXPECT_TRUE(sender.aliases().empty());
  EXPECT_FALSE(sender.contactIdentifier());
}

TEST_F(PushCommunicationTest, GroupWithoutRecipientCountGetsOneAndTheAvatarOnTheGroup) {
  const std::string avatarUrl = server_.url("/avatar/group.png");
  cacheInMemory(avatarUrl, pngBytes("group"));
  // A conversation_type of 1 makes the push a group message. The recipient count is left out on
  // purpose, and the metadata must then report 1.
  build(builder(), messageContent({{"is_communication", true},
                                   {"conversation_type", 1},
                                   {"speakable_group_name", "Climbers"},
                                   {"display_name", "Ann"},
                                   {"avatar_url", avatarUrl}}));
  const auto intent = onlyUpdateIntent();
  ASSERT_TRUE(intent.donationMetadata());
  EXPECT_EQ(intent.donationMetadata()->recipientCount(), 1);
  EXPECT_TRUE(intent.donationMetadata()->notifyRecipientAnyway());
  EXPECT_FALSE(intent.donationMetadata()->replyToCurrentUser());
  EXPECT_FALSE(intent.donationMetadata()->mentionsCurrentUser());
  EXPECT_FALSE(intent.sender()->image()) << "the avatar belongs to the group";
  // For a group the image sits under "speakableGroupName", the reverse of the one-to-one case,
  // where "sender" holds it.
  ASSERT_TRUE(intent.imageForParameterNamed("speakableGroupName"));
  EXPECT_EQ(intent.imageForParameterNamed("speakableGroupName")->imageData(), pngBytes("group"));
  EXPECT_FALSE(intent.imageForParameterNamed("sender"));
  ASSERT_TRUE(intent.speakableGroupName());
  EXPECT_EQ(intent.speakableGroupName()->spokenPhrase(), "Climbers");
}

TEST_F(PushCommunicationTest, GroupMetadataCarriesReplyMentionAndCount) {
  // Here the conversation type is the text "1", which must work like the number 1. Reply and
  // mention get opposite values, so a mix-up of the two flags would show.
  build(builder(), messageContent({{"is_communication", true},
                                   {"conversation_type", "1"},
                                   {"recipient_count", 5},
                                   {"is_reply", true},
                                   {"is_mentions", false}}));
  const auto metadata = onlyUpdateIntent().donationMetadata();
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->replyToCurrentUser());
  EXPECT_FALSE(metadata->mentionsCurrentUser());
  EXPECT_TRUE(metadata->notifyRecipientAnyway());
  EXPECT_EQ(metadata->recipientCount(), 5);
}

TEST_F(PushCommunicationTest, DonationFollowsTheDirection) {
  struct Case {
    std::optional<std::string> direction;
    std::optional<INInteractionDirection> donated;
  };
  // A missing direction means no donation. Once the key is present, only the exact text "outgoing"
  // gives an outgoing donation; everything else is incoming, including the empty text and
  // "Outgoing", because the comparison is case sensitive.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"outgoing", INInteractionDirection::Outgoing},
      {"incoming", INInteractionDirection::Incoming},
      {"", INInteractionDirection::Incoming},
      {"Outgoing", INInteractionDirection::Incoming},
  };
  for (const auto& c : cases) {
    auto graph = makeCommunicationGraph(home());
    Value args = {{"is_communication", true}, {"display_name", "Ann"}};
    // For the first case the key is left out, not set to null, so the test covers a push that says
    // nothing about direction.
    if (c.direction) args["direction"] = *c.direction;
    build(*graph.builder, messageContent(args));
    const auto donations = graph.fakeIntents->donations();
    if (!c.donated) {
      EXPECT_TRUE(donations.empty());
      continue;
    }
    ASSERT_EQ(donations.size(), 1u) << *c.direction;
    EXPECT_EQ(donations[0].direction, *c.donated) << *c.direction;
    // The donated intent is the one the content is updated with.
    EXPECT_EQ(donations[0].intent.identifier(),
              graph.fakeIntents->updates().at(0).intent.identifier());
  }
}

TEST_F(PushCommunicationTest, MissingAvatarFallsBackToThePlaceholder) {
  // The error answer has a body, so the test also shows that the bytes of a failed response are
  // not taken for an avatar.
  server_.route("GET", "/avatar/gone.png", Answer{.status = 404, .body = "missing"});
  const std::string avatarUrl = server_.url("/avatar/gone.png");
  build(builder(),
        messageContent(
            {{"is_communication", true}, {"display_name", "Ann"}, {"avatar_url", avatarUrl}}),
        pngBytes("placeholder"));
  const auto intent = onlyUpdateIntent();
  ASSERT_TRUE(intent.sender()->image());
  EXPECT_EQ(intent.sender()->image()->imageData(), pngBytes("placeholder"));
  EXPECT_EQ(intent.imageForParameterNamed("sender")->imageData(), pngBytes("placeholder"));
  const Value params = builder().communicationParams();
  EXPECT_EQ(params.value("err_code", ""), "0");
  EXPECT_EQ(params.value("err_msg", ""), "download cache data error");
  EXPECT_EQ(params.value("cache_location", ""), "download");
  // The metric is recorded for a failed download too, so its presence says that a fetch was tried,
  // not that it succeeded. The missing update_error shows that a lost avatar does not make the
  // content update fail.
  EXPECT_TRUE(params.contains("metric"));
  EXPECT_FALSE(params.contains("update_error"));
}

TEST_F(PushCommunicationTest, MissingAvatarWithoutPlaceholderLeavesNoImage) {
  server_.route("GET", "/avatar/gone.png", Answer{.status = 404});
  // An absent placeholder and one with no bytes must behave alike: no image on the sender and none
  // on the intent.
  for (const std::optional<Bytes>& placeholder : {std::optional<Bytes>{}, std::optional(Bytes{})}) {
    auto graph = makeCommunicationGraph(home());
    build(*graph.builder,
          messageContent({{"is_communication", true},
                          {"display_name", "Ann"},
                          {"avatar_url", server_.url("/avatar/gone.png")}}),
          placeholder);
    const auto intent = graph.fakeIntents->updates().at(0).intent;
    EXPECT_FALSE(intent.sender()->image());
    EXPECT_FALSE(intent.imageForParameterNamed("sender"));
    EXPECT_EQ(graph.builder->communicationParams().value("err_code", ""), "0");
  }
}

TEST_F(PushCommunicationTest, NoAvatarUrlAsksTheCacheAndDownloadsNothing) {
  build(builder(), messageContent({{"is_communication", true}, {"display_name", "Ann"}}),
        pngBytes("placeholder"));
  const Value params = builder().communicationParams();
  EXPECT_EQ(params.value("cache_location", ""), "download");
  // The cache_location is "download" even though there was no URL to fetch. To tell whether a
  // fetch took place, look for the metric, not at the location.
  EXPECT_FALSE(params.contains("metric"));
  EXPECT_EQ(onlyUpdateIntent().sender()->image()->imageData(), pngBytes("placeholder"));
}

TEST_F(PushCommunicationTest, DownloadedAvatarIsCachedForTheNextPushAndOnDisk) {
  server_.route("GET", "/avatar/ann.png",
                Answer{.body = stringFromBytes(pngBytes("ann")), .contentType = "image/png"});
  const auto content = messageContent({{"is_communication", true},
                                       {"display_name", "Ann"},
                                       {"avatar_url", server_.url("/avatar/ann.png")}});
  // The same push is built three times and must find its avatar in a different place each time: by
  // download, then in memory, then on disk. The server sees one request in all.
  build(builder(), content);
  Value params = builder().communicationParams();
  EXPECT_EQ(params.value("cache_location", ""), "download");
  ASSERT_TRUE(params.contains("metric"));
  EXPECT_TRUE(params["metric"].is_number());
  EXPECT_FALSE(params.contains("err_code"));
  // This has to be read before the second build, because the helper expects exactly one recorded
  // update.
  EXPECT_EQ(onlyUpdateIntent().sender()->image()->imageData(), pngBytes("ann"));

  build(builder(), content);
  params = builder().communicationParams();
  EXPECT_EQ(params.value("cache_location", ""), "memory");
  EXPECT_FALSE(params.contains("metric")) << "emptied at the start of every push";
  EXPECT_EQ(server_.requests("/avatar/ann.png").size(), 1u);

  // A fresh process on the same home finds the avatar on disk and decodes it through the builder.
  auto next = makeCommunicationGraph(home());
  // The new graph starts with an empty memory level, so the avatar can only come from the file
  // that the first push left in the shared home.
  build(*next.builder, content);
  EXPECT_EQ(next.builder->communicationParams().value("cache_location", ""), "disk");
  EXPECT_EQ(next.fakeIntents->updates().at(0).intent.sender()->image()->imageData(),
            pngBytes("ann"));
  EXPECT_EQ(server_.requests("/avatar/ann.png").size(), 1u);
}

TEST_F(PushCommunicationTest, RejectedUpdateKeepsTheBuildersCopyAndRecordsTheError) {
  const NSError rejection{"UNErrorDomain", 1, "The message intent has no sender"};
  // The fake keeps rejecting updates until it is given an empty optional, as happens before the
  // second push below.
  intents().failUpdatesWith(rejection);
  // The avatar fails as well, so the params have to hold the monitor's entries and the update
  // error side by side.
  server_.route("GET", "/avatar/gone.png", Answer{.status = 404});
  const auto content = messageContent({{"is_communication", true},
                                       {"display_name", "Ann"},
                                       {"avatar_url", server_.url("/avatar/gone.png")}});
  EXPECT_EQ(build(builder(), content), content);
  const Value params = builder().communicationParams();
  EXPECT_EQ(params.value("update_error", ""), rejection.description());
  EXPECT_EQ(params.value("err_code", ""), "0") << "monitor entries are still copied";

  // The next push starts afresh.
  intents().failUpdatesWith(std::nullopt);
  build(builder(), content);
  EXPECT_FALSE(builder().communicationParams().contains("update_error"));
}

TEST_F(PushCommunicationTest, WithoutAnIntentServiceTheUpdateFails) {
  auto graph = makeCommunicationGraph(home());
  // The service is removed before a second builder is made from this platform. That builder shares
  // the graph's loader, monitor and cache, so the intents are the only difference.
  graph.platform.intents = nullptr;
  auto builder = std::make_shared<ZELKPushCommunication>(graph.platform, graph.loader,
                                                         graph.monitor, graph.cache);
  // The direction asks for a donation too, so both the donation and the update have to cope with
  // the missing service.
  const auto content = messageContent({{"is_communication", true}, {"direction", "outgoing"}});
  EXPECT_EQ(build(*builder, content), content);
  EXPECT_TRUE(builder->communicationParams().contains("update_error"));
}

TEST_F(PushCommunicationTest, MonitorSwitchOffLeavesOnlyTheUpdateOutcome) {
  builder().setEnableMonitor(false);
  EXPECT_FALSE(graph_.monitor->enableMonitor());
  build(builder(), messageContent({{"is_communication", true}, {"display_name", "Ann"}}));
  // With the monitor off, even cache_location is missing. The update succeeded, so there is no
  // update_error either and the params end up empty.
  EXPECT_EQ(builder().communicationParams(), Value::object());
  builder().setEnableMonitor(true);
  EXPECT_TRUE(graph_.monitor->enableMonitor());
}

TEST_F(PushCommunicationTest, CacheDelegateMakesImagesFromBytes) {
  // The cache hands raw bytes to its delegate to get an object back, as for the disk hit in the
  // test above. The result has a general type, hence the cast before the image can be checked.
  auto object = builder().zelk_cacheObjectFromData(pngBytes("x"));
  auto image = std::dynamic_pointer_cast<const INImage>(object);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->imageData(), pngBytes("x"));
  EXPECT_FALSE(image->byteLength()) << "an image is no byte buffer: a put-back costs nothing";
  // Empty bytes give a null object, not an image without data.
  EXPECT_FALSE(builder().zelk_cacheObjectFromData(Bytes{}));
}

TEST_F(PushCommunicationTest, TrimDiskCacheRunsTheDiskCleanUp) {
  graph_.cache->saveDataToDisk(pngBytes("a"), "http://127.0.0.1/a.png");
  const std::string old = "http://127.0.0.1/old.png";
  graph_.cache->saveDataToDisk(pngBytes("b"), old);
  EXPECT_EQ(graph_.cache->totalDiskCount(), 2u);
  // Eight days old: past the default age limit of seven days.
  const auto eightDaysAgo = static_cast<time_t>(graph_.platform.device->now()) - 8 * 86400;
  // The first entry is the access time and the second the modification time. Both are set back, so
  // the file counts as old by either one: 8 * 86400 = 691200 seconds against a limit of 7 * 86400
  // = 604800.
  const timespec times[2] = {{eightDaysAgo, 0}, {eightDaysAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, graph_.cache->cachePathForKey(old)->c_str(), times, 0), 0);

  builder().trimDiskCache();
  EXPECT_EQ(graph_.cache->totalDiskCount(), 1u);  // the young entry stays
  // The lookup returns a path only while the entry exists, as its use above shows, so an empty
  // result means that the old file is gone.
  EXPECT_FALSE(graph_.cache->cachePathForKey(old));
}

// An absent avatar URL finds nothing in the cache, not even an entry under the empty text.
TEST_F(PushCommunicationTest, AnAbsentAvatarUrlReadsNoCacheEntry) {
  graph_.cache->saveDataToDisk(pngBytes("empty key"), "");
  build(builder(), messageContent({{"is_communication", true}, {"display_name", "Ann"}}),
        pngBytes("ph"));
  // A location of "disk" here would mean that the missing URL had been turned into an empty key
  // and had matched the entry saved above.
  EXPECT_EQ(builder().communicationParams()["cache_location"], "download");
  const auto sender = onlyUpdateIntent().sender();
  ASSERT_TRUE(sender && sender->image());
  EXPECT_EQ(sender->image()->imageData(), pngBytes("ph"));
}

TEST_F(PushCommunicationTest, ParamsWriterTakesOnlyDictionaries) {
  builder().setCommunicationParams(Value{{"a", 1}});
  EXPECT_EQ(builder().communicationParams(), (Value{{"a", 1}}));
  // A value that is not a dictionary is not simply ignored: it replaces the earlier params with an
  // empty dictionary, so the entry "a" is gone afterwards.
  builder().setCommunicationParams(Value::array());
  EXPECT_EQ(builder().communicationParams(), Value::object());
}

}  // namespace
}  // namespace zelk::test
