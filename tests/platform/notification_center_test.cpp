// The on-disk notification centre: shared between instances, completions on its own thread,
// removal, delivery order, a damaged store; and the in-memory fake the other tests use.
#include "zelkpush/platform/linux/internal/linux_notification_center.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/failing_file_systems.h"
#include "tests/support/fake_notification_center.h"
#include "tests/support/read_counting_file_system.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/bounded_wait.h"
#include "zelkpush/platform/forwarding_file_system.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"

namespace zelk {
namespace {

// Exercises the notification centre that keeps its delivered list in delivered.json, and the
// in-memory fake. The fixture gives its centres one real file system, one directory and one
// counting clock, so several centres in a test act as separate instances on the same file. Most
// tests deliver small requests, read the list back and compare the identifiers in order, oldest
// first. Failures are staged by handing the centre a file system that refuses some operation, or
// by putting something in the way on disk first. Where the bytes of the file matter, they are
// compared with a fresh print of the whole list.
UNNotificationRequest requestWith(const std::string& identifier, const std::string& title = "t") {
  UNNotificationRequest request;
  request.identifier = identifier;
  request.content.title = title;
  request.content.userInfo = {{"rid64", identifier}};
  return request;
}

// Keeps the order and any repeats, so one comparison of the result checks which notifications are
// there, how many, and in what order.
std::vector<std::string> identifiersOf(const std::vector<UNNotification>& notifications) {
  std::vector<std::string> ids;
  for (const auto& n : notifications) ids.push_back(n.request.identifier);
  return ids;
}

class NotificationCenterTest : public testing::TempHomeTest {
 protected:
  // Each call gives a new instance over the same files and directory. The clock lambda captures
  // the fixture, so a centre must not outlive the test that made it.
  std::unique_ptr<LinuxNotificationCenter> makeCenter() {
    return std::make_unique<LinuxNotificationCenter>(files, directory,
                                                     [this] { return clock += 1; });
  }
  std::shared_ptr<LinuxFileSystem> files = std::make_shared<LinuxFileSystem>();
  // Built from homePath, which works here because the base class is constructed before the
  // members.
  std::string directory = homePath("Library/Notifications");
  // Atomic because centres on different threads advance it. Each call adds one and returns the
  // sum, 101 first and then 102, so no two stamps are equal and a later one is greater.
  std::atomic<double> clock{100};
};

TEST_F(NotificationCenterTest, EmptyUntilSomethingIsDelivered) {
  auto center = makeCenter();
  EXPECT_TRUE(center->deliveredNotifications().empty());
  // Removing from a centre that has stored nothing must be harmless, and the list must still read
  // as empty afterwards.
  center->removeDeliveredNotifications({"nothing"});
  EXPECT_TRUE(center->deliveredNotifications().empty());
}

TEST_F(NotificationCenterTest, TwoInstancesShareTheDeliveredList) {
  auto first = makeCenter();
  auto second = makeCenter();
  EXPECT_TRUE(first->addDeliveredNotification(requestWith("a", "first")));
  EXPECT_TRUE(second->addDeliveredNotification(requestWith("b")));
  EXPECT_TRUE(first->addDeliveredNotification(requestWith("c")));
  // The second instance delivered only b, yet sees all three in delivery order: the order is that
  // of the shared file, not of either instance.
  EXPECT_EQ(identifiersOf(second->deliveredNotifications()),
            (std::vector<std::string>{"a", "b", "c"}));
  const auto delivered = second->deliveredNotifications();
  EXPECT_EQ(delivered[0].request.content.title, "first");
  EXPECT_EQ(delivered[0].request.content.userInfo, Value({{"rid64", "a"}}));
  // Both centres draw on the fixture's one clock, so the stamp of a, delivered first, must be
  // below that of c.
  EXPECT_LT(delivered[0].date, delivered[2].date);

  // An identifier that is not in the list is passed over and does not stop the others from being
  // removed.
  second->removeDeliveredNotifications({"a", "c", "unknown"});
  EXPECT_EQ(identifiersOf(first->deliveredNotifications()), std::vector<std::string>{"b"});
  EXPECT_TRUE(files->fileExists(homePath("Library/Notifications/delivered.json")));
}

TEST_F(NotificationCenterTest, SameIdentifierReplacesAndBecomesNewest) {
  auto center = makeCenter();
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("a", "old")));
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("b")));
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("a", "new")));
  const auto delivered = center->deliveredNotifications();
  // The second delivery of a does not update its entry in place: the old entry goes and the new
  // one is put at the end, behind b.
  EXPECT_EQ(identifiersOf(delivered), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(delivered[1].request.content.title, "new");
}

TEST_F(NotificationCenterTest, CompletionRunsOnTheCentresThread) {
  auto center = makeCenter();
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("a")));
  Semaphore done;
  std::thread::id completionThread;
  std::vector<UNNotification> received;
  center->getDeliveredNotifications([&](std::vector<UNNotification> list) {
    completionThread = std::this_thread::get_id();
    received = std::move(list);
    // Signalled last, after both variables are set, so the test thread can read them without a
    // lock once its wait returns.
    done.signal();
  });
  // The limit is there so that a completion that never comes fails the test instead of hanging it.
  ASSERT_TRUE(done.wait(30));
  EXPECT_NE(completionThread, std::this_thread::get_id());
  EXPECT_EQ(identifiersOf(received), std::vector<std::string>{"a"});
}

// The completion is lent the centre's own list: a change it makes through the centre (as the
// de-duplication's removal does) must go to a copy, never to the list it is still reading.
TEST_F(NotificationCenterTest, AChangeMadeDuringACompletionLeavesItsListAsItWas) {
  auto center = makeCenter();
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("a")));
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("b")));
  Semaphore done;
  std::vector<std::string> before, after;
  // The list is taken by reference here. A by-value parameter would be a private copy and could
  // not show a change made to the centre's own list.
  center->getDeliveredNotifications([&](const std::vector<UNNotification>& list) {
    before = identifiersOf(list);
    // These calls come from inside a running completion, so the centre has to accept them there.
    // If they blocked, done would never be signalled and the wait below would run out.
    center->removeDeliveredNotifications({"a"});
    EXPECT_TRUE(center->addDeliveredNotification(requestWith("c")));
    // Reads the same reference a second time, now that the centre holds b and c. It must still
    // give a and b.
    after = identifiersOf(list);
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  EXPECT_EQ(before, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(after, before);
  EXPECT_EQ(identifiersOf(center->deliveredNotifications()), (std::vector<std::string>{"b", "c"}));
  // The next completion is lent the list as changed.
  center->getDeliveredNotifications([&](const std::vector<UNNotification>& list) {
    // Reusing after and done is sound because the first completion signalled as its last step and
    // touches neither again.
    after = identifiersOf(list);
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  EXPECT_EQ(after, (std::vector<std::string>{"b", "c"}));
}

TEST_F(NotificationCenterTest, DestructorRunsPendingCompletions) {
  // Declared outside the block because completions still queued at its end run during the centre's
  // destruction and count here.
  std::atomic<int> ran{0};
  {
    auto center = makeCenter();
    for (int i = 0; i < 5; ++i) center->getDeliveredNotifications([&](auto) { ++ran; });
  }
  // Checked without waiting: leaving the block must not return before all five completions have
  // run.
  EXPECT_EQ(ran, 5);
}

TEST_F(NotificationCenterTest, ConcurrentAddsFromTwoInstancesLoseNothing) {
  auto first = makeCenter();
  auto second = makeCenter();
  // The prefix keeps the identifiers of the two threads apart, a0 to a14 and b0 to b14. A shared
  // identifier would replace the earlier entry and lower the count.
  auto addMany = [](LinuxNotificationCenter& center, const std::string& prefix) {
    for (int i = 0; i < 15; ++i)
      EXPECT_TRUE(center.addDeliveredNotification(requestWith(prefix + std::to_string(i))));
  };
  // std::thread copies its arguments, so the centre, which is taken by reference and is not to be
  // copied, has to be wrapped in std::ref.
  std::thread a(addMany, std::ref(*first), "a");
  std::thread b(addMany, std::ref(*second), "b");
  a.join();
  b.join();
  // If both instances read the list and then wrote it back, the later write would drop the other's
  // entry and the total would fall below 30. Only the size is checked, since the order of the two
  // threads' entries varies from run to run.
  EXPECT_EQ(first->deliveredNotifications().size(), 30u);
}

TEST_F(NotificationCenterTest, DamagedStoreIsKeptAsideAndStartedAfresh) {
  EXPECT_TRUE(files->createDirectory(directory));
  ASSERT_TRUE(files->writeFileAtomically(directory + "/delivered.json", bytesFromString("{oops")));
  auto center = makeCenter();
  // Text that does not parse reads as an empty list, not as a failure the caller has to handle.
  EXPECT_TRUE(center->deliveredNotifications().empty());
  EXPECT_TRUE(center->addDeliveredNotification(requestWith("a")));
  EXPECT_EQ(identifiersOf(center->deliveredNotifications()), std::vector<std::string>{"a"});
  // The damaged bytes are found unchanged beside the new store, so starting afresh loses nothing
  // that was on disk.
  EXPECT_EQ(stringFromBytes(*files->readFile(directory + "/delivered.json.corrupt.1")), "{oops");
}

// A list that is there but cannot be read (no permission, an I/O error) is not a missing one: it
// is kept aside whole, never written over.
TEST_F(NotificationCenterTest, AListThatCannotBeReadIsKeptAsideNotWrittenOver) {
  // Refuses to read the list but forwards every other call, so the file can still be seen and
  // moved. That is what tells this case from a missing file.
  class UnreadableFiles : public ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    std::optional<Bytes> readFile(const std::string& path) const override {
      // Only the exact name is matched, so the copy kept aside, whose name ends in .corrupt.1, is
      // not affected.
      if (lastPathComponent(path) == "delivered.json") return std::nullopt;
      return ForwardingFileSystem::readFile(path);
    }
  };
  EXPECT_TRUE(files->createDirectory(directory));
  // A valid, empty store. Its text would parse, so it can only be kept aside because the read
  // failed, not because of what it holds.
  const std::string earlier = "{\n  \"notifications\": [],\n  \"version\": 1\n}\n";
  ASSERT_TRUE(files->writeFileAtomically(directory + "/delivered.json", bytesFromString(earlier)));
  LinuxNotificationCenter center(std::make_shared<UnreadableFiles>(files), directory,
                                 [] { return 1.0; });
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("a")));
  EXPECT_EQ(stringFromBytes(*files->readFile(directory + "/delivered.json.corrupt.1")), earlier);
}

using testing::FullDiskFileSystem;
using testing::NoMovesFileSystem;

// A delivery that cannot be kept says why, and the list on disk stays as it was.
TEST_F(NotificationCenterTest, AFailedDeliverySaysWhy) {
  const std::string store = directory + "/delivered.json";
  const std::string lock = directory + "/delivered.lock";
  // Each case prepares the disk with arrange, then delivers through a centre on its own files and
  // expects the exact error number and the whole reason.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::shared_ptr<FileSystem> files;
    int systemError;
    std::string reason;
    bool unreadableList = false;  // the list was "{oops" and must still be, not kept aside
  };
  const auto unreadableList = [&] {
    std::filesystem::create_directories(directory);
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before a centre looks at them.
    std::ofstream(store) << "{oops";
  };
  // Each case stops the delivery at another step: creating the folder, taking the lock, moving an
  // unreadable list aside, or writing the new one. The reason names that step, and the system
  // error is the one behind it.
  const Case cases[] = {
      {"a disk with no room left", [&] { std::filesystem::create_directories(directory); },
       std::make_shared<FullDiskFileSystem>(), ENOSPC,
       "cannot write the delivered list: cannot write the temporary file: No space left on "
       "device"},
      {"the lock's place taken by a folder",
       [&] { std::filesystem::create_directories(lock + "/in-the-way"); }, files, EISDIR,
       "cannot lock the delivered list: cannot open the lock file " + lock + ": Is a directory"},
      {"a file where the folder belongs",
       [&] {
         // Only the parent is made, so that the path of the notification folder itself can be
         // taken by a plain file.
         std::filesystem::create_directories(homePath("Library"));
         std::ofstream(directory) << "x";
       },
       files, ENOTDIR, "cannot create the folder: Not a directory"},
      {"an unreadable list that cannot be kept aside", unreadableList,
       std::make_shared<NoMovesFileSystem>(), EPERM,
       "cannot move the unreadable delivered list aside: refused by the test", true},
      // Kept aside, then the write fails: the list goes back, so readers still see it unreadable.
      {"an unreadable list on a disk with no room left", unreadableList,
       std::make_shared<FullDiskFileSystem>(), ENOSPC,
       "cannot write the delivered list: cannot write the temporary file: No space left on "
       "device",
       true},
  };
  for (const Case& c : cases) {
    // Clears what the last case left, such as a file where the next case needs a folder.
    std::filesystem::remove_all(homePath("Library"));
    c.arrange();
    // Counted after arrange, so that what the case itself put there is not taken for something the
    // failed delivery left behind.
    const auto before = files->enumerate(home(), false).size();
    LinuxNotificationCenter center(c.files, directory, [this] { return clock += 1; });
    const Status added = center.addDeliveredNotification(requestWith("a"));
    EXPECT_FALSE(added) << c.what;
    EXPECT_EQ(added.systemError(), c.systemError) << c.what;
    EXPECT_EQ(added.reason(), c.reason) << c.what;
    if (c.unreadableList) {
      // Read through the plain file system, not the failing one of the case, to see what is really
      // on disk.
      EXPECT_EQ(stringFromBytes(*files->readFile(store)), "{oops") << c.what;
      // In the full-disk case the list was moved aside and then moved back, so neither a missing
      // store nor a second copy may remain.
      EXPECT_FALSE(files->fileExists(store + ".corrupt.1")) << c.what;
    }
    // Nothing but the lock file is left behind.
    EXPECT_LE(files->enumerate(home(), false).size(), before + 1) << c.what;
  }
  // With the obstacles gone and a working file system, a delivery to the same place succeeds: none
  // of the failures above left anything that lasts.
  std::filesystem::remove_all(homePath("Library"));
  EXPECT_TRUE(makeCenter()->addDeliveredNotification(requestWith("a")));
}

TEST_F(NotificationCenterTest, KeepsTheNewestUpToItsBound) {
  // The last argument is the bound. With 3, delivering a to e leaves c, d and e, the oldest having
  // been dropped first.
  LinuxNotificationCenter center(
      files, directory, [this] { return clock += 1; }, 3);
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    EXPECT_TRUE(center.addDeliveredNotification(requestWith(id)));
  }
  EXPECT_EQ(identifiersOf(center.deliveredNotifications()),
            (std::vector<std::string>{"c", "d", "e"}));
  // Delivering a kept identifier again moves it to the newest place and drops nothing else.
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("c")));
  // Three entries before and three after: the old c gives way to the new one, so the bound is not
  // exceeded and d and e stay.
  EXPECT_EQ(identifiersOf(center.deliveredNotifications()),
            (std::vector<std::string>{"d", "e", "c"}));
}

TEST_F(NotificationCenterTest, AnOversizedListFromEarlierIsCutToTheBoundOnTheNextDelivery) {
  // A list written with a larger bound (or before there was one).
  {
    // The bound of 1000 is far above the 20 deliveries that follow, so nothing is cut while this
    // centre writes.
    LinuxNotificationCenter unbounded(
        files, directory, [this] { return clock += 1; }, 1000);
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(unbounded.addDeliveredNotification(requestWith(std::to_string(i))));
    }
  }
  LinuxNotificationCenter center(
      files, directory, [this] { return clock += 1; }, 4);
  EXPECT_EQ(center.deliveredNotifications().size(), 20u);  // reading drops nothing
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("new")));
  // The delivery makes 21 entries, and all but the newest 4 go in one step: 17, 18, 19 and the new
  // one remain.
  EXPECT_EQ(identifiersOf(center.deliveredNotifications()),
            (std::vector<std::string>{"17", "18", "19", "new"}));
}

TEST_F(NotificationCenterTest, TheListIsParsedAgainOnlyWhenTheFileChanged) {
  // Counts the reads made through it. Only the centre under test uses it, so work done through the
  // fixture's own file system is not counted.
  auto counting = std::make_shared<testing::AgeableFileSystem>();
  LinuxNotificationCenter center(counting, directory, [this] { return clock += 1; });
  const std::string store = directory + "/delivered.json";
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("a")));

  // A list written a while ago is read once, then trusted while its identity stays the same. (A
  // list just written is read again each time: a quick rewrite could keep its identity.)
  testing::ageFiles(store);
  // Drops the reads made by the delivery above, so that the count below covers only the three
  // calls that follow.
  counting->resetCounts();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(center.deliveredNotifications().size(), 1u);
  // Three calls and one read: the first call loads the list, and the other two are answered from
  // what it kept.
  EXPECT_EQ(counting->readsOf(store), 1);
  counting->resetCounts();
  // A delivery compares the file's bytes with what it knows (no stale list under a reused
  // inode), so it reads once.
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("b")));
  EXPECT_EQ(counting->readsOf(store), 1);
  counting->resetCounts();

  // Another instance (another process) writes: the next read sees it.
  EXPECT_TRUE(makeCenter()->addDeliveredNotification(requestWith("c")));
  EXPECT_EQ(identifiersOf(center.deliveredNotifications()),
            (std::vector<std::string>{"a", "b", "c"}));
  // The other instance works through the fixture's file system, so this one read is the centre's
  // own, made because the file had changed.
  EXPECT_EQ(counting->readsOf(store), 1);

  // The file removed from outside: nothing is delivered any more.
  ASSERT_TRUE(files->removeItem(store));
  // The centre still has the old list in memory, so this shows that a missing file outweighs what
  // was kept.
  EXPECT_TRUE(center.deliveredNotifications().empty());
}

// The whole store as one JSON document printed with two-space indents: the file's format.
std::string storePrintedWhole(const std::vector<UNNotification>& notifications) {
  // Serves as the reference for the store's bytes: it builds everything anew and reuses no text
  // from an earlier read or write.
  Value list = Value::array();
  for (const auto& n : notifications) {
    list.push_back({{"identifier", n.request.identifier},
                    {"date", n.date},
                    {"content", contentToJson(n.request.content)}});
  }
  // Value keeps object keys sorted, so the list is printed before the version although it is named
  // second here.
  const Value store = {{"version", 1}, {"notifications", std::move(list)}};
  // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw. The final
  // newline is part of the format.
  return store.dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
}

TEST_F(NotificationCenterTest, TheFileIsTheWholeListPrintedAtOnceWhateverWasKeptFromEarlierReads) {
  // The small bound makes entries fall off the front while others are added at the end, so text
  // kept from earlier has to be trimmed as well as extended.
  LinuxNotificationCenter center(
      files, directory, [this] { return clock += 1; }, 3);
  const std::string store = directory + "/delivered.json";
  // Texts that look like the lines between entries, a nested payload, invalid UTF-8.
  auto tricky = requestWith("tricky", "a\n    },\n    {\n  ],\n  \"version\": 1\n}\n");
  // Exactly the line that closes an entry in the printed file. Inside a string it must not be
  // taken for the end of one.
  tricky.content.body = "    },";
  tricky.content.userInfo = {{"aps", {{"alert", {{"title", "x"}, {"list", {1, {{"k", "v"}}}}}}}},
                             {"bad", std::string("\xff\xfe")}};
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("a")));
  // Deliveries alternate with those of fresh centres, so the text this centre kept is out of date
  // each time. The fresh ones use the default bound and may leave four entries; this centre then
  // cuts the list to three. After d the list is c, other-c, d, and other-d follows.
  for (const char* id : {"b", "c", "d"}) {
    EXPECT_TRUE(center.addDeliveredNotification(requestWith(id)));
    EXPECT_TRUE(makeCenter()->addDeliveredNotification(requestWith(std::string("other-") + id)));
  }
  EXPECT_TRUE(center.addDeliveredNotification(tricky));
  EXPECT_TRUE(makeCenter()->addDeliveredNotification(requestWith("last")));
  // Before this the list is d, other-d, tricky, last. Taking one from the middle tests that the
  // entries around it are still joined correctly.
  center.removeDeliveredNotifications({"other-d"});
  const auto delivered = *center.readStore();
  ASSERT_EQ(identifiersOf(delivered), (std::vector<std::string>{"d", "tricky", "last"}));
  EXPECT_EQ(delivered[1].request.content.title, tricky.content.title);
  EXPECT_EQ(delivered[1].request.content.body, "    },");
  // Compared byte for byte, so a misplaced comma or indent fails even where the JSON would still
  // parse to the same list.
  EXPECT_EQ(stringFromBytes(*files->readFile(store)), storePrintedWhole(delivered));

  center.removeDeliveredNotifications({"d", "tricky", "last"});
  // With every entry gone the store is not deleted: it is written as the same document around an
  // empty list.
  EXPECT_EQ(stringFromBytes(*files->readFile(store)), storePrintedWhole({}));
}

TEST_F(NotificationCenterTest, StoresOfAnotherLayoutAreReadAndWrittenBackInTheUsualOne) {
  struct Case {
    const char* name;
    std::string text;
    // What the first read should give, oldest first. The same list plus "new" is expected after
    // the delivery.
    std::vector<std::string> identifiers;
    bool readable;
    // Whether the next write prints every entry anew; entries read in the usual frame keep
    // their text as it was.
    bool reprinted;
  };
  // Valid but not as the store prints it: on one line, with the keys in another order, an integer
  // date and most content keys missing.
  const std::string entry = R"({"identifier": "x", "date": 5, "content": {"title": "T"}})";
  // The broken entry has no value after its key, which makes the whole document invalid, so the
  // sound entry beside it is not read either. The entry with only a date is valid JSON but has no
  // identifier, so it alone is dropped.
  const std::vector<Case> cases = {
      {"on one line", R"({"version":1,"notifications":[)" + entry + "]}", {"x"}, true, true},
      {"version first, other indents",
       "{\n \"version\": 1,\n \"notifications\": [\n  " + entry + "\n ]\n}\n",
       {"x"},
       true,
       true},
      {"usual frame, an entry on one line",
       "{\n  \"notifications\": [\n    " + entry + ",\n    {\"identifier\": \"y\"}\n  ],\n" +
           "  \"version\": 1\n}\n",
       {"x", "y"},
       true,
       true},
      {"usual frame, a non-notification dropped",
       "{\n  \"notifications\": [\n    {\n      \"date\": 1\n    },\n    " + entry + "\n  ],\n" +
           "  \"version\": 1\n}\n",
       {"x"},
       true,
       false},
      {"usual frame, a broken entry",
       "{\n  \"notifications\": [\n    {\n      \"identifier\": \n    },\n    " + entry +
           "\n  ],\n  \"version\": 1\n}\n",
       {},
       false,
       true},
  };
  const std::string store = directory + "/delivered.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Failure is ignored because on the first round there is nothing to remove. A copy left by an
    // earlier case would spoil the last check of the next one.
    files->removeItem(store).ignore();
    files->removeItem(store + ".corrupt.1").ignore();
    EXPECT_TRUE(files->createDirectory(directory));
    ASSERT_TRUE(files->writeFileAtomically(store, bytesFromString(c.text)));
    auto center = makeCenter();
    // readStore gives no value for an unreadable list, where deliveredNotifications would give an
    // empty one, so the two can be told apart here.
    const auto read = center->readStore();
    ASSERT_EQ(read.has_value(), c.readable);
    if (read) {
      EXPECT_EQ(identifiersOf(*read), c.identifiers);
    }
    EXPECT_TRUE(center->addDeliveredNotification(requestWith("new")));
    auto expected = c.identifiers;
    expected.push_back("new");
    const auto after = center->deliveredNotifications();
    EXPECT_EQ(identifiersOf(after), expected);
    const std::string written = stringFromBytes(*files->readFile(store));
    if (c.reprinted) {
      EXPECT_EQ(written, storePrintedWhole(after));
    } else {
      EXPECT_TRUE(Value::accept(written));
      // Read by a fresh centre, which has nothing in memory, so the result comes from the file
      // alone.
      EXPECT_EQ(identifiersOf(*makeCenter()->readStore()), expected);
    }
    // A list is set aside only if it could not be read. An odd layout or a dropped entry is no
    // reason for it.
    EXPECT_EQ(files->fileExists(store + ".corrupt.1"), !c.readable);
  }
}

TEST(FakeNotificationCenterTest, DelayedCompletionArrivesAfterTheWaitGaveUp) {
  testing::FakeNotificationCenter center;
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("a")));
  center.setMode(testing::FakeNotificationCenter::Mode::Delayed, 0.2);
  // Shared with the completion, which runs after the wait has given up and so needs the object to
  // be kept alive.
  auto wait = std::make_shared<BoundedWait>();
  bool applied = false;
  center.getDeliveredNotifications(
      [wait, &applied](std::vector<UNNotification>) { wait->complete([&] { applied = true; }); });
  // The wait of 0.01 ends well before the delay of 0.2, so it reports that nothing came in time.
  EXPECT_FALSE(wait->waitAndClose(0.01));
  // Lets the late completion finish before the test returns. It holds a reference to a local
  // variable and must not run after that.
  center.drain();
  EXPECT_EQ(center.completionsRun(), 1);
  // The completion did run, but what it handed to the closed wait was not carried out, so a late
  // answer cannot change a result already given up on.
  EXPECT_FALSE(applied);
}

TEST(FakeNotificationCenterTest, NeverModeDropsTheCompletion) {
  testing::FakeNotificationCenter center;
  center.setMode(testing::FakeNotificationCenter::Mode::Never);
  center.getDeliveredNotifications([](auto) { FAIL() << "must not run"; });
  center.drain();
  // The request is counted although its completion is dropped, so a test can tell "asked and never
  // answered" from "never asked".
  EXPECT_EQ(center.getCalls(), 1);
  EXPECT_EQ(center.completionsRun(), 0);
  // The mode governs the completions only: adding, removing and reading the list directly go on
  // working.
  EXPECT_TRUE(center.addDeliveredNotification(requestWith("x")));
  center.removeDeliveredNotifications({"x"});
  EXPECT_TRUE(center.deliveredNotifications().empty());
  // One inner list for each removal call, so this checks the number of calls as well as the
  // identifiers passed.
  EXPECT_EQ(center.removalCalls(), (std::vector<std::vector<std::string>>{{"x"}}));
}

}  // namespace
}  // namespace zelk
