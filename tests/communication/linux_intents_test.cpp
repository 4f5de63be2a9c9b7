// LinuxIntents: donations recorded under the home, contents updated with the communication data
// and the avatar files, and the rejected update for an intent nobody could be shown as sender.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/communication/communication_fixture.h"

namespace zelk::test {
namespace {

using zelk::testing::TempHomeTest;

// A missing file gives an empty list, the same as an empty file. A line that is not JSON throws
// and so fails the test that reads it.
std::vector<Value> readJsonLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<Value> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Value::parse(line));
  return lines;
}

// Opened in binary mode so that the bytes can be compared exactly with the image that was donated.
Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return bytesFromString(buffer.str());
}

// Builds a sender whose main handle is the first of the handles and whose nickname and display
// name are the same text. An absent name and an empty one stay different inputs, and the rejection
// test needs both.
INPerson person(std::optional<std::string> name, std::vector<INPersonHandle> handles = {},
                INImagePtr image = nullptr, std::optional<std::string> contact = std::nullopt) {
  std::optional<INPersonHandle> first;
  // Copied out before the handles are moved into the person below.
  if (!handles.empty()) first = handles.front();
  NSPersonNameComponents components;
  components.setNickname(name);
  return INPerson(first, components, name, std::move(image), std::move(contact), std::nullopt,
                  std::move(handles), INPersonSuggestionType::None);
}

// Every intent gets the same text, conversation and service; only the sender, the group and the
// identifier vary between calls.
INSendMessageIntent intentFrom(std::optional<INPerson> sender,
                               std::optional<std::string> group = std::nullopt) {
  std::optional<INSpeakableString> groupName;
  if (group) groupName = INSpeakableString(*group);
  // Static, so identifiers keep counting across the tests of one process ("intent-1", "intent-2")
  // and no two intents made here share one.
  static int made = 0;
  return INSendMessageIntent(std::nullopt, INOutgoingMessageType::Text, "hi", groupName, "conv-1",
                             "zelkchat", std::move(sender), "intent-" + std::to_string(++made));
}

// Runs against the real service under a fresh home. intents() dereferences linuxIntents, which
// makeCommunicationGraph sets only for IntentService::kLinux.
class LinuxIntentsTest : public TempHomeTest {
 protected:
  void SetUp() override { graph_ = makeCommunicationGraph(home(), "15.0", IntentService::kLinux); }
  LinuxIntents& intents() { return *graph_.linuxIntents; }
  // The sender's avatar copy an update of empty content names (none without an update).
  std::optional<std::string> senderAvatar(const INSendMessageIntent& intent) {
    // This is a real update and not a mere lookup: it writes the avatar copy if it is missing and
    // renews one that exists. A failed update, an update without communication data and a sender
    // without an avatar all come back as nullopt.
    auto updated = intents().contentByUpdatingWithProvider({}, intent, nullptr);
    if (!updated || !updated->communication) return std::nullopt;
    return updated->communication->senderAvatarPath;
  }

  CommunicationGraph graph_;
};

// The extension follows from the leading bytes alone. A GIF needs the full "GIF87a" or "GIF89a",
// so "GIF88a" is not one, and the first four bytes of a PNG do not suffice. Whatever is not
// recognised, empty data included, gets "img".
TEST(ImageFileExtensionTest, RecognisesImageMagic) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {pngBytes(""), "png"},
      {Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "jpeg"},
      {bytesFromString("GIF89a..."), "gif"},
      {bytesFromString("GIF87a"), "gif"},
      {bytesFromString("GIF88a"), "img"},
      {Bytes{0x89, 'P', 'N', 'G'}, "img"},  // cut short
      {bytesFromString("<svg/>"), "img"},
      {Bytes{}, "img"},
  };
  for (const auto& [bytes, extension] : cases) {
    EXPECT_EQ(imageFileExtension(bytes), extension) << stringFromBytes(bytes);
  }
}

TEST_F(LinuxIntentsTest, UpdatedContentCarriesTheCommunicationData) {
  const Bytes avatar = pngBytes("ann");
  auto intent = intentFrom(person("Ann",
                                  {INPersonHandle("+1555", INPersonHandleType::PhoneNumber),
                                   INPersonHandle("a@x", INPersonHandleType::EmailAddress)},
                                  nullptr, "contact-1"));
  // The image is attached to the intent under a parameter name, and that name decides where it
  // ends up: "sender" fills the sender's avatar path, "speakableGroupName" the group's.
  intent.setImage(INImage::imageWithImageData(avatar), "sender");
  UNNotificationContent content;
  content.title = "New message";
  content.body = "hi";

  NSError error;
  auto updated = intents().contentByUpdatingWithProvider(content, intent, &error);
  ASSERT_TRUE(updated);
  // The update adds communication data to the content it was given and leaves the title as it was.
  EXPECT_EQ(updated->title, "New message");
  ASSERT_TRUE(updated->communication);
  const auto& data = *updated->communication;
  EXPECT_EQ(data.senderDisplayName, "Ann");
  // Handles keep the order in which the person lists them, with each type written as a word.
  EXPECT_EQ(data.senderHandles,
            (std::vector<UNCommunicationHandle>{{"phone", "+1555"}, {"email", "a@x"}}));
  EXPECT_EQ(data.senderContactIdentifier, "contact-1");
  EXPECT_EQ(data.conversationIdentifier, "conv-1");
  EXPECT_EQ(data.serviceName, "zelkchat");
  EXPECT_EQ(data.messageType, 1);
  EXPECT_FALSE(data.groupName);
  EXPECT_FALSE(data.groupAvatarPath);
  // The direction belongs to the interaction and not to the intent, so an intent that was not
  // donated has none.
  EXPECT_FALSE(data.direction) << "not donated";
  ASSERT_TRUE(data.senderAvatarPath);
  EXPECT_EQ(data.senderAvatarPath->rfind(home() + "/Library/Caches/", 0), 0u);
  // The ending comes from the PNG magic in the data, since no file name was given.
  EXPECT_EQ(data.senderAvatarPath->substr(data.senderAvatarPath->size() - 4), ".png");
  EXPECT_EQ(readBytes(*data.senderAvatarPath), avatar);

  // The same avatar again is the same file.
  auto again = intents().contentByUpdatingWithProvider(content, intent, nullptr);
  // Copies are shared between updates: equal image data leads to the same path and not to a second
  // file.
  EXPECT_EQ(again->communication->senderAvatarPath, data.senderAvatarPath);
}

// The person has no image of their own, so the sender's path must stay empty: the group picture is
// not used in its place.
TEST_F(LinuxIntentsTest, GroupAvatarIsWrittenForTheGroup) {
  auto intent = intentFrom(person("Ann"), "Climbers");
  intent.setImage(INImage::imageWithImageData(bytesFromString("GIF89a-group")),
                  "speakableGroupName");
  auto updated = intents().contentByUpdatingWithProvider({}, intent, nullptr);
  ASSERT_TRUE(updated && updated->communication);
  EXPECT_EQ(updated->communication->groupName, "Climbers");
  EXPECT_FALSE(updated->communication->senderAvatarPath);
  ASSERT_TRUE(updated->communication->groupAvatarPath);
  EXPECT_EQ(updated->communication->groupAvatarPath->substr(
                updated->communication->groupAvatarPath->size() - 4),
            ".gif");
}

// A sender can be shown if it has a name, a handle or a contact identifier; any one of them is
// enough. An empty name counts as no name, so person("") fails in the same way as a missing
// sender.
TEST_F(LinuxIntentsTest, UpdateFailsWithoutASenderToShow) {
  struct Case {
    std::optional<INPerson> sender;
    bool fails;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {person(""), true},
      {person(std::nullopt), true},
      {person("", {INPersonHandle("+1", INPersonHandleType::PhoneNumber)}), false},
      {person("", {}, nullptr, "contact"), false},
      {person("Ann"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    NSError error;
    auto updated = intents().contentByUpdatingWithProvider({}, intentFrom(cases[i].sender), &error);
    // The index is printed because a failing case has no other label.
    EXPECT_EQ(!updated, cases[i].fails) << "case " << i;
    // The error is read only for failing cases, where it must carry a domain, a code and a text.
    if (cases[i].fails) {
      EXPECT_EQ(error.domain, UNErrorDomain);
      EXPECT_EQ(error.code, kUNErrorCodeIntentWithoutSender);
      EXPECT_FALSE(error.localizedDescription.empty());
    }
  }
}

// Donates one outgoing and one incoming intent, checks the two lines on record, then checks that
// later updates of the same intents carry the recorded direction.
TEST_F(LinuxIntentsTest, DonationsAreRecordedAndGiveTheDirection) {
  auto outgoing = intentFrom(person("Ann", {INPersonHandle("+1", INPersonHandleType::PhoneNumber)},
                                    INImage::imageWithImageData(Bytes{0xFF, 0xD8, 0xFF, 1})));
  INInteraction first(outgoing);
  first.setDirection(INInteractionDirection::Outgoing);
  // The outer optional tells whether the completion ran, the inner one whether it got an error.
  // Assigning an empty error still fills the outer one, so success reads as set outside and empty
  // inside.
  std::optional<std::optional<NSError>> outcome;
  first.donateInteraction(intents(), [&](std::optional<NSError> e) { outcome = e; });
  // Checked right after the call with no waiting, so the completion has to run before
  // donateInteraction returns.
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);

  auto group = intentFrom(person("Bo"), "Climbers");
  INSendMessageIntentDonationMetadata metadata;
  metadata.setRecipientCount(3);
  metadata.setNotifyRecipientAnyway(true);
  group.setDonationMetadata(metadata);
  INInteraction second(group);
  second.setDirection(INInteractionDirection::Incoming);
  // Donating without a completion is recorded just the same.
  second.donateInteraction(intents());

  const auto lines = readJsonLines(home() + "/Library/Intents/donations.jsonl");
  // Asserted, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["direction"], "outgoing");
  EXPECT_EQ(lines[0]["intent"]["identifier"], outgoing.identifier());
  EXPECT_EQ(lines[0]["intent"]["sender"]["display_name"], "Ann");
  // The record names handle types with the same words as the delivered content.
  EXPECT_EQ(lines[0]["intent"]["sender"]["handles"][0]["type"], "phone");
  EXPECT_EQ(lines[0]["intent"]["content"], "hi");
  const std::string avatarPath = lines[0]["intent"]["sender"]["avatar_path"];
  // The donation stores its own reference to an avatar copy; the bytes FF D8 FF make it a ".jpeg",
  // five characters with the dot.
  EXPECT_EQ(avatarPath.substr(avatarPath.size() - 5), ".jpeg");
  // Metadata that was not set is written as null, so the key is there in both records.
  EXPECT_TRUE(lines[0]["intent"]["donation_metadata"].is_null());
  EXPECT_EQ(lines[1]["direction"], "incoming");
  EXPECT_EQ(lines[1]["intent"]["group_name"], "Climbers");
  EXPECT_EQ(lines[1]["intent"]["donation_metadata"]["recipient_count"], 3);
  EXPECT_EQ(lines[1]["intent"]["donation_metadata"]["notify_recipient_anyway"], true);

  // Both intents use the conversation "conv-1" but get different directions, so the direction
  // cannot be looked up by conversation alone.
  EXPECT_EQ(
      intents().contentByUpdatingWithProvider({}, outgoing, nullptr)->communication->direction,
      "outgoing");
  EXPECT_EQ(intents().contentByUpdatingWithProvider({}, group, nullptr)->communication->direction,
            "incoming");
}

// The record is written under its lock; where it cannot be taken (a folder stands where the lock
// file goes) the donation says why and writes nothing, not even the avatar copies it would name.
TEST_F(LinuxIntentsTest, ADonationWhoseRecordCannotBeLockedWritesNothing) {
  // A folder at the lock's path makes opening it as a file fail. The entry inside keeps the folder
  // from being removed by a plain remove.
  std::filesystem::create_directories(intents().donationsPath() + ".lock/in-the-way");
  INInteraction interaction(
      intentFrom(person("Ann", {}, INImage::imageWithImageData(Bytes{0xFF, 0xD8, 0xFF, 1}))));
  std::optional<std::optional<NSError>> outcome;
  interaction.donateInteraction(intents(), [&](std::optional<NSError> e) { outcome = e; });
  // Both levels are needed: the completion ran, and it was handed an error.
  ASSERT_TRUE(outcome && *outcome);
  // The text names the record, the lock file and the system's reason, so the user can find what
  // stands in the way.
  EXPECT_EQ((*outcome)->localizedDescription,
            "could not record the donation in " + intents().donationsPath() +
                ": cannot open the lock file " + intents().donationsPath() +
                ".lock: Is a directory");
  EXPECT_FALSE(std::filesystem::exists(intents().donationsPath()));
  EXPECT_FALSE(std::filesystem::exists(intents().avatarsDirectory()));  // no avatar copy either
}

// Sets a file's modification time to the given second.
void setModificationTime(const std::string& path, double seconds) {
  // utimensat takes the access time first and the modification time second. Both are set to the
  // same whole second; a fraction is dropped by the cast.
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // An ASSERT in a helper leaves only the helper: the test is marked failed, but the caller goes
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  // A missing folder counts as empty, where directory_iterator would throw.
  if (!std::filesystem::is_directory(directory)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to allow comparison with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The avatar copies and the donations record are bounded: what is older than the age limit goes,
// and above the size limit the oldest go until at most half of it is left.
TEST_F(LinuxIntentsTest, TrimBoundsAvatarCopiesAndDonationsByAgeAndSize) {
  const double now = 1'800'000'000;
  // The clock is fixed so that an age can be exactly the limit; with a moving clock the boundary
  // case could not be tested.
  graph_.platform.device->setClock([now] { return now; });
  const std::string avatars = intents().avatarsDirectory();
  // create_directories returns true only if it made something, so this also shows that the folder
  // was not there before.
  ASSERT_TRUE(std::filesystem::create_directories(avatars));
  // One copy is exactly 1000 seconds old, which is the age limit used below. The other three
  // differ by a second each, which settles the order in which they go.
  const std::vector<std::pair<std::string, double>> copies = {
      {"expired.png", now - 1000}, {"a.png", now - 3}, {"b.png", now - 2}, {"c.png", now - 1}};
  for (const auto& [name, time] : copies) {
    std::ofstream(avatars + "/" + name, std::ios::binary) << std::string(3000, 'x');
    // Set after the stream has closed, since writing would put the real time back on the file.
    setModificationTime(avatars + "/" + name, time);
  }
  // The size limit below is built from the space a file takes on disk and not from its 3000 bytes.
  // That space depends on the file system's block size, so it is measured: with 4096-byte blocks
  // it would be 4096.
  const std::uint64_t onDisk =
      graph_.platform.files->attributes(avatars + "/a.png").value().allocatedSize;

  // Padding makes each record longer than 3000 bytes, so three of them can exceed a limit measured
  // in file blocks.
  const std::string pad(3000, 'p');
  std::filesystem::create_directories(
      std::filesystem::path(intents().donationsPath()).parent_path());
  // Record 0 sits exactly on the age limit. The line that is not JSON stands between records 1 and
  // 2 to show how the trim treats a line without a readable time.
  std::ofstream(intents().donationsPath())
      << Value{{"time", now - 1000}, {"n", 0}}.dump() << "\n"
      << Value{{"time", now - 10}, {"n", 1}, {"pad", pad}}.dump() << "\n"
      << "not a record\n"
      << Value{{"time", now - 5}, {"n", 2}, {"pad", pad}}.dump() << "\n"
      << Value{{"time", now - 1}, {"n", 3}, {"pad", pad}}.dump() << "\n";
  // Lists what is left of the record: the number of each JSON object, or the raw line where
  // parsing without exceptions gives no object.
  auto numbers = [&] {
    std::vector<std::string> kept;
    std::ifstream in(intents().donationsPath());
    for (std::string line; std::getline(in, line);) {
      const Value record = Value::parse(line, nullptr, false);
      kept.push_back(record.is_object() ? record["n"].dump() : line);
    }
    return kept;
  };

  // Age only (no size limit): exactly the age limit old counts as expired.
  intents().trimStoredRecords(1000, 0);
  EXPECT_EQ(namesIn(avatars), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(numbers(), (std::vector<std::string>{"1", "not a record", "2", "3"}));

  // Above the size limit the oldest go until half of it is left.
  intents().trimStoredRecords(1000, 2 * onDisk);
  EXPECT_EQ(namesIn(avatars), std::vector<std::string>{"c.png"});
  // The record is over the limit only where blocks are small: with 4096 the limit 8192 is below
  // the 9000 bytes of padding, but with 16384 it would be 32768 and nothing would need to go.
  if (2 * onDisk < 3 * pad.size()) {
    // Half of the limit is onDisk. At 4096 one padded record fits and two do not, so only the
    // newest stays, and the unreadable line goes along with the older ones.
    EXPECT_LE(std::filesystem::file_size(intents().donationsPath()), onDisk);
    EXPECT_EQ(numbers(), std::vector<std::string>{"3"});
  }
}

// A copy that a delivered notification names is that notification's picture: the trim keeps it
// however old it is, and trims nothing while the delivered list cannot be read.
TEST_F(LinuxIntentsTest, TrimKeepsTheCopiesDeliveredNotificationsShow) {
  // Uses a full platform on its own device home, because the trim has to ask the notification
  // centre which copies are shown, and makeCommunicationGraph sets none.
  Platform platform = makeLinuxPlatform(LinuxPlatformOptions{homePath("device"), {}, {}, {}});
  // The platform holds the service by its interface; the cast gives null for any other
  // implementation, hence the assertion.
  auto linux = std::dynamic_pointer_cast<LinuxIntents>(platform.intents);
  ASSERT_TRUE(linux);
  const std::string avatars = linux->avatarsDirectory();
  ASSERT_TRUE(std::filesystem::create_directories(avatars));
  // One copy will be named as a sender's avatar, one as a group's, and one by nothing, so both
  // references are tested against a copy that may go.
  for (const char* name : {"shown.png", "group.png", "unused.png"}) {
    std::ofstream(avatars + "/" + name) << "png";
    setModificationTime(avatars + "/" + name, 1000);  // far older than the age limit
  }
  UNNotificationContent content;
  content.communication = UNCommunicationData{};
  content.communication->senderAvatarPath = avatars + "/shown.png";
  content.communication->groupAvatarPath = avatars + "/group.png";
  // The notification has to be on the delivered list before the trim runs, since that list is what
  // protects the two copies.
  ASSERT_TRUE(platform.notificationCenter->addDeliveredNotification({"message", content}));

  // Seven days and no size limit: all three files are past that age, so only the delivered list
  // can explain why two of them stay.
  linux->trimStoredRecords(7 * 24 * 3600, 0);
  EXPECT_EQ(namesIn(avatars), (std::vector<std::string>{"group.png", "shown.png"}));

  // Which copies are shown cannot be told: none goes.
  std::ofstream(homePath("device/Library/Notifications/delivered.json")) << "not a list";
  // The first trim removed this file, so it is put back with the same old time. That it now stays
  // is due only to the unreadable list.
  std::ofstream(avatars + "/unused.png") << "png";
  setModificationTime(avatars + "/unused.png", 1000);
  linux->trimStoredRecords(7 * 24 * 3600, 0);
  EXPECT_EQ(namesIn(avatars), (std::vector<std::string>{"group.png", "shown.png", "unused.png"}));
}

// An avatar copy a push uses again is renewed, so the trim takes the copies unused for longest.
TEST_F(LinuxIntentsTest, ReusingAnAvatarCopyRenewsIt) {
  auto intent = intentFrom(person("Ann", {}, INImage::imageWithImageData(pngBytes("ann"))));
  const auto copy = senderAvatar(intent);
  ASSERT_TRUE(copy);
  // Moves the copy far into the past, so that a renewal cannot be mistaken for the time at which
  // it was first written.
  setModificationTime(*copy, 1000);
  EXPECT_EQ(senderAvatar(intent), copy);
  // Any time after 2001 is above 1e9 seconds, which is far from the 1000 set before. A missing
  // time reads as 0 and fails.
  EXPECT_GT(graph_.platform.files->attributes(*copy).value().modificationTime.value_or(0), 1e9);
}

// Without the copies' lock a copy already there is still shown (reading needs no lock), but not
// renewed; a missing one is not written.
TEST_F(LinuxIntentsTest, WithoutTheCopiesLockAnExistingAvatarIsStillShown) {
  auto intent = intentFrom(person("Ann", {}, INImage::imageWithImageData(pngBytes("ann"))));
  // Made while the lock still works, because the later steps need a copy that is already there.
  const auto copy = senderAvatar(intent);
  ASSERT_TRUE(copy);
  setModificationTime(*copy, 1000);
  const std::string lock = intents().avatarsDirectory() + ".lock";
  // Whatever the first update left at this path has to go first: create_directories fails where a
  // regular file stands in the path.
  std::filesystem::remove(lock);
  std::filesystem::create_directories(lock + "/in-the-way");

  EXPECT_EQ(senderAvatar(intent), copy);
  // The time set above is unchanged, so the update used the copy without touching it.
  EXPECT_EQ(graph_.platform.files->attributes(*copy).value().modificationTime.value_or(0), 1000);
  // Different image data needs a new file, and that takes the lock, so no path comes back for it.
  EXPECT_EQ(senderAvatar(intentFrom(person("Bo", {}, INImage::imageWithImageData(pngBytes("bo"))))),
            std::nullopt);
}

// The disk cache's clean-up trims the intent service's records too, by its own limits.
TEST_F(LinuxIntentsTest, TheDiskCacheCleanUpTrimsTheRecords) {
  // The device clock is moved by hand, so seven days pass between the two steps without waiting.
  const double now = 1'800'000'000;
  graph_.platform.device->setClock([now] { return now; });
  auto intent = intentFrom(person("Ann", {}, INImage::imageWithImageData(pngBytes("ann"))));
  intents().donate(INInteraction(intent));
  auto updated = intents().contentByUpdatingWithProvider(UNNotificationContent{}, intent, nullptr);
  ASSERT_TRUE(updated && updated->communication && updated->communication->senderAvatarPath);
  const std::string copy = *updated->communication->senderAvatarPath;
  // The file system stamps a new file with the real time, so the copy is set to the test's clock
  // to give it an age of exactly the limit later.
  setModificationTime(copy, now);
  // Shows that there is a record to remove; without this the empty list at the end would prove
  // nothing.
  ASSERT_EQ(readJsonLines(intents().donationsPath()).size(), 1u);

  // One age limit (seven days) later both are expired.
  graph_.platform.device->setClock([now] { return now + 604'800; });
  // The call goes to the cache and not to the intent service, so this tests that the object graph
  // connects the two. At 604800 seconds, 7 * 24 * 3600, both entries are exactly at the limit,
  // which counts as expired.
  graph_.cache->trimDiskCache();
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(readJsonLines(intents().donationsPath()).empty());
}

// Takes a message through the whole path: the builder reads the parameters, finds the avatar in
// the cache, donates the intent and updates the content with the real service.
TEST_F(LinuxIntentsTest, BuilderOnLinuxIntentsDeliversSenderAndAvatarFile) {
  const std::string url = "http://127.0.0.1:9/never-asked.png";
  // The avatar is put in the memory cache under its URL before the build, so it is found there and
  // no server is needed.
  graph_.cache->setObject(INImage::imageWithImageData(pngBytes("ann")), pngBytes("ann"), url,
                          ZELKExtensionCacheTypeMemory);
  auto content = messageContent({{"is_communication", true},
                                 {"display_name", "Ann"},
                                 {"email", "ann@example.com"},
                                 {"avatar_url", url},
                                 {"direction", "outgoing"},
                                 {"conversation_identifier", "conv-9"}});
  auto delivered = build(*graph_.builder, content);
  ASSERT_TRUE(delivered.communication);
  EXPECT_EQ(delivered.communication->senderDisplayName, "Ann");
  // The payload has neither a contact identifier nor a phone number, so the email address is used.
  EXPECT_EQ(delivered.communication->senderContactIdentifier, "ann@example.com");
  EXPECT_EQ(delivered.communication->conversationIdentifier, "conv-9");
  // An update gets its direction only from an earlier donation, so this also shows that the
  // builder donates before it updates.
  EXPECT_EQ(delivered.communication->direction, "outgoing");
  ASSERT_TRUE(delivered.communication->senderAvatarPath);
  EXPECT_EQ(readBytes(*delivered.communication->senderAvatarPath), pngBytes("ann"));
  // One build makes one donation, even though the intent is used for the update as well.
  EXPECT_EQ(readJsonLines(intents().donationsPath()).size(), 1u);
  EXPECT_FALSE(graph_.builder->communicationParams().contains("update_error"));
}

// Uses the service's own refusal, not a fake's, to check that the builder falls back to the
// content it was given and keeps the error for the event.
TEST_F(LinuxIntentsTest, BuilderSeesTheRealRejectionOfAnAnonymousSender) {
  auto content = messageContent({{"is_communication", true}, {"display_name", ""}});
  // messageContent sets a title, and the builder would take it as the name in place of the empty
  // one. With both empty there is nobody to show.
  content.title = "";
  EXPECT_EQ(build(*graph_.builder, content), content);
  // The error is handed over as text, so the test looks for the domain's name in it.
  const std::string updateError = graph_.builder->communicationParams().value("update_error", "");
  EXPECT_NE(updateError.find("UNErrorDomain"), std::string::npos) << updateError;
}

}  // namespace
}  // namespace zelk::test

namespace zelk::test {
namespace {

// Fixes the JSON shape that both the tool's output and the notification store rely on: sender
// fields are nested, group and conversation fields sit beside them.
TEST(CommunicationJsonTest, ToolShapeOfTheCommunicationData) {
  UNNotificationContent content;
  // Content without communication data still has the key, with null as its value.
  EXPECT_TRUE(contentToJson(content)["communication"].is_null());

  UNCommunicationData data;
  data.senderDisplayName = "Ann";
  data.senderHandles = {{"phone", "+1"}, {"email", "a@x"}};
  data.senderAvatarPath = "/h/Library/Caches/CommunicationAvatars/x.png";
  data.groupName = "Climbers";
  data.groupAvatarPath = "/h/Library/Caches/CommunicationAvatars/y.gif";
  data.conversationIdentifier = "conv-1";
  data.messageType = 2;
  data.direction = "incoming";
  content.communication = data;
  const Value json = contentToJson(content)["communication"];
  // The contact identifier and the service name are left unset on purpose: they must appear as
  // null and not be left out.
  EXPECT_EQ(
      json,
      (Value{{"sender",
              {{"display_name", "Ann"},
               {"handles",
                {{{"type", "phone"}, {"value", "+1"}}, {{"type", "email"}, {"value", "a@x"}}}},
               {"contact_identifier", nullptr},
               {"avatar_path", "/h/Library/Caches/CommunicationAvatars/x.png"}}},
             {"group_name", "Climbers"},
             {"group_avatar_path", "/h/Library/Caches/CommunicationAvatars/y.gif"},
             {"conversation_identifier", "conv-1"},
             {"service_name", nullptr},
             {"message_type", 2},
             {"direction", "incoming"}}));
  // The notification centre stores this shape: it reads back whole.
  EXPECT_EQ(contentFromJson(contentToJson(content)), content);
}

}  // namespace
}  // namespace zelk::test
