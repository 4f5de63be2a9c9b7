// Notification content: the JSON shape, and attachment validation by type and size.
#include "zelkpush/platform/notification_content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_home.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"

namespace zelk {
namespace {

// Checks how notification content is turned into JSON and back, and which files are accepted as
// attachments. The JSON tests look at single keys and then read the whole back for equality, so a
// field lost in either direction shows. Reading is expected to be lenient: a missing or wrongly
// typed key gives its default. The attachment tests put real files in a temporary home and pass
// their location, options and an error slot. They expect an attachment or an error code: 100 for
// the location, 101 for the type, 102 for the size.
UNNotificationContent fullContent() {
  UNNotificationContent content;
  content.title = "Title";
  content.subtitle = "Sub";
  content.body = "Body";
  content.badge = 3;
  content.sound = UNNotificationSound::soundNamed("ring.caf");
  content.userInfo = {{"rid64", "1"}, {"aps", {{"mutable-content", 1}}}};
  content.attachments.push_back({"identifier", "/tmp/a.jpeg", "public.jpeg", false});
  // The first attachment has both optional fields and this one has neither, so both forms go
  // through each conversion.
  content.attachments.push_back({"second", "/tmp/b.png", std::nullopt, std::nullopt});
  UNCommunicationData data;
  data.senderDisplayName = "Ann";
  data.senderHandles = {{"phone", "+100"}, {"email", "ann@example.com"}};
  data.senderContactIdentifier = "c1";
  data.senderAvatarPath = "/tmp/avatar.png";
  data.groupName = "Group";
  data.conversationIdentifier = "conv";
  data.serviceName = "svc";
  data.messageType = 2;
  data.direction = "incoming";
  content.communication = data;
  content.threadIdentifier = "thread";
  content.categoryIdentifier = "MESSAGE";
  content.interruptionLevel = UNNotificationInterruptionLevel::Critical;
  content.relevanceScore = 0.25;
  content.targetContentIdentifier = "target";
  return content;
}

TEST(NotificationContentJsonTest, ShapeMatchesTheToolOutput) {
  const Value json = contentToJson(fullContent());
  EXPECT_EQ(json["sound"], Value({{"kind", "named"}, {"name", "ring.caf"}}));
  EXPECT_EQ(json["attachments"][0], Value({{"identifier", "identifier"},
                                           {"path", "/tmp/a.jpeg"},
                                           {"type_hint", "public.jpeg"},
                                           {"thumbnail_hidden", false}}));
  // An optional without a value is written as null, not left out. The key has to exist, since
  // indexing a const Value does not add it.
  EXPECT_TRUE(json["attachments"][1]["type_hint"].is_null());
  // Each pair becomes an object with named fields, and the handles keep their order: email was
  // added second.
  EXPECT_EQ(json["communication"]["sender"]["handles"][1],
            Value({{"type", "email"}, {"value", "ann@example.com"}}));
  EXPECT_EQ(json["communication"]["message_type"], 2);
  EXPECT_EQ(json["user_info"]["rid64"], "1");
  EXPECT_EQ(json["badge"], 3);

  UNNotificationContent plain;
  plain.sound = UNNotificationSound::defaultSound();
  const Value plainJson = contentToJson(plain);
  // The whole object is compared, so a plain default sound must not carry a name, a critical flag
  // or a volume.
  EXPECT_EQ(plainJson["sound"], Value({{"kind", "default"}}));
  EXPECT_TRUE(plainJson["badge"].is_null());
  EXPECT_TRUE(plainJson["communication"].is_null());
  EXPECT_EQ(plainJson["attachments"], Value::array());
  // No sound and the default sound are different things: the first is null, the second an object
  // with a kind.
  plain.sound.reset();
  EXPECT_TRUE(contentToJson(plain)["sound"].is_null());
}

TEST(NotificationContentJsonTest, RoundTripKeepsEveryField) {
  const UNNotificationContent content = fullContent();
  EXPECT_EQ(contentFromJson(contentToJson(content)), content);
  // Empty content covers the other side: each null written for an unset field must read back as
  // unset.
  EXPECT_EQ(contentFromJson(contentToJson(UNNotificationContent{})), UNNotificationContent{});
}

TEST(NotificationContentJsonTest, PresentationKeysAndTheCriticalSound) {
  UNNotificationContent content = fullContent();
  content.sound = UNNotificationSound::criticalSoundNamed("alarm.caf", 0.5);
  const Value json = contentToJson(content);
  EXPECT_EQ(json["sound"],
            Value({{"kind", "named"}, {"name", "alarm.caf"}, {"critical", true}, {"volume", 0.5}}));
  EXPECT_EQ(json["thread_identifier"], "thread");
  EXPECT_EQ(json["category_identifier"], "MESSAGE");
  EXPECT_EQ(json["interruption_level"], "critical");
  EXPECT_EQ(json["relevance_score"], 0.25);
  EXPECT_EQ(json["target_content_identifier"], "target");
  EXPECT_EQ(contentFromJson(json), content);

  const Value plain = contentToJson(UNNotificationContent{});
  EXPECT_EQ(plain["interruption_level"], "active");
  // An unset thread is an empty string, while an unset target is null, following the two types: a
  // plain string and an optional.
  EXPECT_EQ(plain["thread_identifier"], "");
  EXPECT_TRUE(plain["target_content_identifier"].is_null());
}

TEST(NotificationContentJsonTest, StoredContentWithoutTheNewerKeysStillReads) {
  // The shape stored before the presentation keys existed.
  const Value old = {{"title", "T"},
                     {"subtitle", ""},
                     {"body", "B"},
                     {"badge", nullptr},
                     {"sound", {{"kind", "default"}}},
                     {"attachments", Value::array()},
                     {"user_info", {{"rid64", "1"}}},
                     {"communication", nullptr}};
  // Several keys are absent here, not null, so the reader has to check that a key exists before it
  // uses it.
  const UNNotificationContent content = contentFromJson(old);
  EXPECT_EQ(content.title, "T");
  EXPECT_EQ(content.sound, UNNotificationSound::defaultSound());
  EXPECT_EQ(content.interruptionLevel, UNNotificationInterruptionLevel::Active);
  EXPECT_EQ(content.relevanceScore, 0);
  EXPECT_FALSE(content.targetContentIdentifier);
  // Unknown or broken values of the newer keys read as their defaults.
  Value odd = old;
  // Three kinds of bad value: a name that is not known, a string in place of a number, and a
  // number out of range.
  odd["interruption_level"] = "loud";
  odd["relevance_score"] = "high";
  odd["sound"] = {{"kind", "default"}, {"critical", true}, {"volume", 4}};
  const UNNotificationContent fixed = contentFromJson(odd);
  EXPECT_EQ(fixed.interruptionLevel, UNNotificationInterruptionLevel::Active);
  EXPECT_EQ(fixed.relevanceScore, 0);
  // The volume of 4 is brought down to 1.0 and the sound stays critical: one bad value does not
  // discard the rest of the sound.
  EXPECT_EQ(fixed.sound, UNNotificationSound::defaultCriticalSound(1.0));
}

TEST(NotificationContentJsonTest, MalformedInputGivesDefaultsWithoutThrowing) {
  // The first three are no objects at all, the others hold wrong types inside. The message type of
  // 1e300 fits no integer, so converting it without a range check would be undefined behaviour.
  for (const Value& json :
       {Value(), Value("x"), Value::array(), Value({{"title", 5}, {"badge", "x"}}),
        Value({{"sound", {{"kind", "weird"}}}, {"attachments", "no"}, {"user_info", 1}}),
        Value({{"communication", {{"sender", 3}, {"message_type", 1e300}}}})}) {
    SCOPED_TRACE(json.dump());
    const auto content = contentFromJson(json);
    EXPECT_EQ(content.title, "");
    EXPECT_FALSE(content.sound);
    // Holds even where user_info is missing or is a number, so code that looks up keys in it needs
    // no check of its own.
    EXPECT_TRUE(content.userInfo.is_object());
  }
}

class AttachmentTest : public testing::TempHomeTest {
 protected:
  // Makes a file of exactly the given size, replacing one of the same name. For 1000 it seeks to
  // 999 and writes one byte; for 0 it only creates the file. The gap reads as zero bytes, which
  // point to no type, so the name and hint decide.
  std::string makeFile(const std::string& name, std::size_t size) {
    const std::string path = homePath(name);
    std::ofstream out(path, std::ios::binary);
    if (size > 0) {
      out.seekp(static_cast<std::streamoff>(size - 1));
      out.put('x');  // sparse: large files cost no disk
    }
    // The stream is closed as the method returns, so the caller sees the full size.
    return path;
  }
  LinuxFileSystem files_;
};

struct AttachmentCase {
  const char* name;
  std::size_t size;
  std::optional<std::string> hint;
  std::int64_t expectedCode;  // 0: accepted
};

TEST_F(AttachmentTest, ValidationByTypeAndSize) {
  constexpr std::size_t kMB = 1024 * 1024;
  // The size limits are inclusive: a picture of 10 MB, or 10485760 bytes, passes and one more byte
  // gives 102. Films go up to 50 MB, while sound is refused just above 5 MB. An empty file is
  // refused with the size code too.
  const std::vector<AttachmentCase> cases = {
      {"a.jpg", 1000, std::nullopt, 0},
      {"a.JPEG", 1000, std::nullopt, 0},
      {"noext", 1000, "public.jpeg", 0},
      {"noext", 1000, "public.png", 0},
      {"noext", 1000, "com.compuserve.gif", 0},
      {"noext", 1000, "public.gif", 0},
      {"noext", 1000, "public.mp3", 0},
      {"noext", 1000, "com.microsoft.waveform-audio", 0},
      {"noext", 1000, "public.aiff-audio", 0},
      {"noext", 1000, "public.mpeg-4", 0},
      {"noext", 1000, "public.mp4", 0},
      {"noext", 1000, "public.mpeg", 0},
      {"noext", 1000, "public.avi", 0},
      {"clip.avi", 1000, std::nullopt, 0},
      {"song.wav", 1000, std::nullopt, 0},
      {"x.png", 1000, "public.html", 0},  // unknown hint: the extension decides
      {"page.html", 1000, "public.html", 101},
      {"noext", 1000, std::nullopt, 101},
      {"doc.pdf", 1000, std::nullopt, 101},
      {"big.png", 10 * kMB, std::nullopt, 0},
      {"big.png", 10 * kMB + 1, std::nullopt, 102},
      {"big.mp3", 5 * kMB + 1, std::nullopt, 102},
      {"big.mp4", 50 * kMB, std::nullopt, 0},
      {"big.mp4", 50 * kMB + 1, std::nullopt, 102},
      {"empty.jpg", 0, std::nullopt, 102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size) + " " + c.hint.value_or("-"));
    // Names such as "noext" come up many times, so the file is made anew for each case and removed
    // at the end of the round.
    const std::string path = makeFile(c.name, c.size);
    Value options = Value::object();
    // Without a hint the options stay an empty object, which leaves the extension to decide.
    if (c.hint) options[UNNotificationAttachmentOptionsTypeHintKey] = *c.hint;
    NSError error;
    const auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
        files_, "identifier", "file://" + path, options, &error);
    if (c.expectedCode == 0) {
      ASSERT_TRUE(attachment) << error.description();
      EXPECT_EQ(attachment->path, path);
      // The hint is kept as it was passed, even where it was not known and the extension decided,
      // as for x.png.
      EXPECT_EQ(attachment->typeHint, c.hint);
    } else {
      EXPECT_FALSE(attachment);
      EXPECT_EQ(error.domain, "UNErrorDomain");
      EXPECT_EQ(error.code, c.expectedCode);
      EXPECT_FALSE(error.localizedDescription.empty());
    }
    ::unlink(path.c_str());
  }
}

// A page served under a picture's or a film's name is refused whatever its name and hint say;
// real media, and bytes that merely say nothing, are judged by name as before.
TEST_F(AttachmentTest, AMarkupOrJsonPageIsNoMediaWhateverItsName) {
  // The refused bytes start with a tag, with a doctype after white space, and with a JSON object,
  // so leading blanks and letter case must not hide a page.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> hint;
    std::int64_t expectedCode;
  } cases[] = {
      {"y.jpg", "<html>Not Found</html>", std::nullopt, 101},
      {"noext", "\n  <!doctype html>", "public.jpeg", 101},
      {"clip.mp4", "{\"error\": \"gone\"}", std::nullopt, 101},
      {"y.jpg", "\xFF\xD8\xFF\xE0 JFIF", std::nullopt, 0},
      {"y.jpg", "\x89PNG\r\n\x1a\n", std::nullopt, 0},  // a PNG named .jpg still shows
      {"song.wav", "xxxxxxxx", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The inner parentheses make the first addition one with a std::string. Without them two
    // character pointers would be added, which does not compile.
    SCOPED_TRACE(c.name + (" " + c.bytes));
    const std::string path = homePath(c.name);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is examined.
    std::ofstream(path, std::ios::binary) << c.bytes;
    Value options = Value::object();
    if (c.hint) options[UNNotificationAttachmentOptionsTypeHintKey] = *c.hint;
    NSError error;
    const auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
        files_, "identifier", "file://" + path, options, &error);
    EXPECT_EQ(attachment.has_value(), c.expectedCode == 0) << error.description();
    if (c.expectedCode != 0) {
      EXPECT_EQ(error.code, c.expectedCode);
      // Code 101 also stands for an unknown type, so the message is checked for the word that
      // points to the contents.
      EXPECT_NE(error.localizedDescription.find("text"), std::string::npos)
          << error.localizedDescription;
    }
    ::unlink(path.c_str());
  }
}

TEST_F(AttachmentTest, LocationsThatAreNoRegularFile) {
  const std::string good = makeFile("ok.png", 10);
  // Named like a picture, so its name would pass and only its being no regular file can refuse it.
  const std::string fifo = homePath("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // looked at, never opened: nothing blocks
  // In turn: a missing file, a folder, a pipe, a web address, an empty string and inline data. All
  // give the same code, whatever the name or the scheme suggests.
  for (const std::string& url :
       {std::string("file://") + homePath("missing.png"), "file://" + home(), "file://" + fifo,
        std::string("https://example.com/a.png"), std::string(""),
        std::string("data:image/png;base64,AAAA")}) {
    SCOPED_TRACE(url);
    NSError error;
    EXPECT_FALSE(UNNotificationAttachment::attachmentWithIdentifier(files_, "i", url, {}, &error));
    EXPECT_EQ(error.code, 100);
  }
  // A plain path works as well as a file URL; options are optional; no error slot is fine.
  EXPECT_TRUE(
      UNNotificationAttachment::attachmentWithIdentifier(files_, "i", good, Value(), nullptr));
  // The failing path with no error slot: the refusal must be returned without writing through the
  // null pointer.
  EXPECT_FALSE(
      UNNotificationAttachment::attachmentWithIdentifier(files_, "i", "nope.png", {}, nullptr));
}

TEST_F(AttachmentTest, PercentEscapesAndOptions) {
  const std::string path = makeFile("with space.gif", 10);
  Value options = {{UNNotificationAttachmentOptionsThumbnailHiddenKey, true}};
  // The file on disk has a real space while the URL has %20, so it is found only if the escape is
  // decoded.
  const auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
      files_, "identifier", "file://" + homePath("with%20space.gif"), options, nullptr);
  ASSERT_TRUE(attachment);
  // The attachment holds the decoded file path, not the URL it was given.
  EXPECT_EQ(attachment->path, path);
  // Compared as an optional, so an unset flag would fail here just as false would.
  EXPECT_EQ(attachment->thumbnailHidden, true);
  EXPECT_EQ(attachment->identifier, "identifier");
}

}  // namespace
}  // namespace zelk
