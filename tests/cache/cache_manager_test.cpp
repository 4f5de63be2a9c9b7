/*
 * Runs the loader against a local HTTP server and a temporary home directory, following a load
 * from memory to disk to download. The tests check four results of a load together: the returned
 * object, the caller's error slot, the monitor's entries and what the cache holds afterwards.
 * Error slots are often filled with "untouched" beforehand, so that a write to them shows. Tests
 * that change the platform's timeouts, limits or transfer rebuild the loader before they load.
 */
#include "zelkpush/cache/cache_manager.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tests/cache/cache_test_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scripted_transfer.h"
#include "tests/support/temp_home.h"

namespace zelk {
namespace {

using cachetest::DecodedObject;
using cachetest::TestDelegate;
using cachetest::TestPlatform;
using cachetest::textOf;
using test::Answer;
using test::Fault;
using test::HttpTestServer;

// Cache and loader share one monitor, so a test reads the entries of both through param(). The
// temporary home keeps the disk cache apart from the user's files.
class CacheManagerTest : public testing::TempHomeTest {
 protected:
  CacheManagerTest()
      : test_(home()),
        monitor_(std::make_shared<ZELKExtensionCacheMonitor>()),
        cache_(std::make_shared<ZELKExtensionCache>(test_.platform, monitor_)),
        delegate_(std::make_shared<TestDelegate>()) {
    makeLoader();
  }

  void makeLoader() {
    // Called again by tests after they change test_.platform, so that the new loader is built from
    // the changed settings; cache, monitor and delegate stay the same.
    loader_ = std::make_shared<ZELKExtensionCacheManager>(test_.platform, cache_, monitor_);
    loader_->setDelegate(delegate_);
  }
  Value param() const { return monitor_->monitorParam(); }

  // The order of these members matters: they are built in order of declaration, and cache_ needs
  // test_.platform and monitor_ to exist already.
  TestPlatform test_;
  std::shared_ptr<ZELKExtensionCacheMonitor> monitor_;
  std::shared_ptr<ZELKExtensionCache> cache_;
  // The cache refers to its delegate weakly, so the fixture has to own it for as long as objects
  // are to be decoded.
  std::shared_ptr<TestDelegate> delegate_;
  std::shared_ptr<ZELKExtensionCacheManager> loader_;
  HttpTestServer server_;
};

TEST_F(CacheManagerTest, MemoryHitNeedsNoDownload) {
  const std::string url = server_.url("/a.png");
  auto object = std::make_shared<DecodedObject>(bytesFromString("m"));
  cache_->setObject(object, bytesFromString("m"), url);
  // The exact comparison of the entries below fails if this metric or its error survives the load.
  monitor_->trackDownloadMetric(1, "stale", "stale");  // cleared by the load

  NSError error{"untouched", 42, ""};
  // The very object that was stored comes back, not a second one decoded from its bytes.
  EXPECT_EQ(loader_->loadCacheObjectWithURLString(url, &error), object);
  EXPECT_EQ(param(), (Value{{"cache_location", "memory"}}));
  EXPECT_EQ(error.domain, "untouched");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CacheManagerTest, DiskHitIsDecodedByTheLoadersDelegate) {
  const std::string url = server_.url("/a.png");
  // Written to disk alone, so the lookup in memory misses and the bytes have to be decoded.
  cache_->saveDataToDisk(bytesFromString("from disk"), url);
  EXPECT_EQ(textOf(loader_->loadCacheObjectWithURLString(url)), "from disk");
  EXPECT_EQ(param(), (Value{{"cache_location", "disk"}}));
  // The test gave its delegate to the loader and never to the cache, so the load is what passed it
  // on.
  EXPECT_EQ(cache_->delegate().lock(), delegate_);
  EXPECT_TRUE(server_.requests().empty());
}

// An absent URL is no key at all: it finds nothing, not even what is stored under the empty
// text, which is a key like any other.
TEST_F(CacheManagerTest, AnAbsentUrlIsNotTheEmptyKey) {
  cache_->saveDataToDisk(bytesFromString("under the empty key"), "");
  EXPECT_EQ(loader_->loadCacheObjectWithURLString(std::nullopt), nullptr);
  // The location reads "download" although nothing is fetched: it names the last stage the load
  // reached, not a request that was made.
  EXPECT_EQ(param(), (Value{{"cache_location", "download"}}));
  EXPECT_EQ(textOf(loader_->loadCacheObjectWithURLString("")), "under the empty key");
  EXPECT_EQ(param(), (Value{{"cache_location", "disk"}}));
  EXPECT_EQ(server_.acceptedConnections(), 0u);
}

TEST_F(CacheManagerTest, SuccessfulDownloadsAreDecodedStoredAndMeasured) {
  struct Case {
    int status;
    std::string body;
  };
  // A 304 carries no body on the wire; its empty body is taken like an empty 200 body.
  const Case cases[] = {{200, "png bytes"}, {304, ""}, {200, ""}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.status);
    // Each case has its own path; on a shared one the second case would be answered from memory by
    // the object of the first.
    const std::string path = "/avatar-" + std::to_string(i) + ".png";
    server_.route("GET", path, Answer{.status = c.status, .body = c.body});
    const std::string url = server_.url(path);

    NSError error{"untouched", 42, ""};
    ObjectPtr object = loader_->loadCacheObjectWithURLString(url, &error);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(textOf(object), c.body);
    // Success leaves the slot alone, so callers must judge by the returned object and not by the
    // error.
    EXPECT_EQ(error.domain, "untouched");
    Value metrics = param();
    EXPECT_EQ(metrics["cache_location"], "download");
    ASSERT_TRUE(metrics.contains("metric"));
    EXPECT_TRUE(metrics["metric"].is_number_float());
    EXPECT_FALSE(metrics.contains("err_code"));
    EXPECT_FALSE(metrics.contains("err_msg"));

    // Stored under the URL text: the next load is a memory hit with no request.
    const std::size_t requests = server_.requests().size();
    // Comparing the pointers shows that the downloaded object itself went into memory. This holds
    // for the empty bodies too, which have no bytes on disk.
    EXPECT_EQ(loader_->loadCacheObjectWithURLString(url), object);
    EXPECT_EQ(param(), (Value{{"cache_location", "memory"}}));
    EXPECT_EQ(server_.requests().size(), requests);
    // Bytes go to disk unless empty.
    EXPECT_EQ(cache_->dataDiskForKey(url),
              c.body.empty() ? std::nullopt : std::optional<Bytes>(bytesFromString(c.body)));
  }
}

TEST_F(CacheManagerTest, MetricIsTheDurationInMilliseconds) {
  // The clock moves 0.25 s while the server answers.
  server_.route("GET", "/slow.png", [&](const test::RecordedRequest&) {
    // The duration is taken from the platform's clock, so the result is exactly 0.25 × 1000 = 250,
    // however long the request really takes.
    test_.setNow(test_.now() + 0.25);
    return Answer{.body = "x"};
  });
  ASSERT_NE(loader_->loadCacheObjectWithURLString(server_.url("/slow.png")), nullptr);
  EXPECT_DOUBLE_EQ(param()["metric"].get<double>(), 250.0);
}

// The monitor entries and error each failure leaves; the result is always none.
TEST_F(CacheManagerTest, FailedDownloads) {
  // The request ends after half a second, and the margin leaves the transfer time to report its
  // own time-out before the loader stops waiting.
  test_.platform.timeouts.avatarRequest = 0.5;
  test_.platform.timeouts.avatarWaitMargin = 1;
  makeLoader();
  server_.route("GET", "/missing.png", Answer{.status = 404, .body = "not here"});
  server_.route("GET", "/error.png", Answer{.status = 500, .body = "oops"});
  server_.fault("GET", "/hang.png", Fault::kNeverAnswer);

  // A port nobody listens on: bind, read the port, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one; getsockname then reads it back.
  // Once the socket is closed, a connection to that port is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a";

  struct Case {
    std::string name;
    std::string url;
    std::int64_t code;
    std::string message;  // empty: the transfer's own description, whatever it is
  };
  // An answer with a failing status has no transfer error, so it is reported as code 0 with a
  // fixed message. The other two keep the code and the text of the transfer.
  const Case cases[] = {
      {"404", server_.url("/missing.png"), 0, "download cache data error"},
      {"500", server_.url("/error.png"), 0, "download cache data error"},
      {"refused", refused, url_error::kCannotConnectToHost, ""},
      {"time-out", server_.url("/hang.png"), url_error::kTimedOut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSError error;
    EXPECT_EQ(loader_->loadCacheObjectWithURLString(c.url, &error), nullptr);
    EXPECT_EQ(error.domain, NSURLErrorDomain);
    EXPECT_EQ(error.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(error.localizedDescription, c.message);
    }
    Value metrics = param();
    EXPECT_EQ(metrics["cache_location"], "download");
    EXPECT_TRUE(metrics.contains("metric"));
    EXPECT_EQ(metrics["err_code"], std::to_string(c.code));
    // Compared with the error slot rather than the table, which also covers the cases whose
    // message is left open.
    EXPECT_EQ(metrics["err_msg"], error.localizedDescription);
    EXPECT_EQ(cache_->containsCacheForKey(c.url), 0u);
  }
}

// An avatar past the limit fails like a transfer error: nothing returned or cached, and the
// monitor reports the size error.
TEST_F(CacheManagerTest, AnAvatarPastTheSizeLimitIsAFailedDownload) {
  // At the real limit, announced: refused before the first byte (the body would take an hour).
  server_.route("GET", "/announced.png",
                Answer{.contentType = "image/png",
                       .dripInterval = std::chrono::hours(1),
                       .generatedBodySize = Limits{}.maxAvatarBytes + 1});
  // 5,000 equal letters shrink far below 4,096 bytes when compressed, so a check of the bytes on
  // the wire alone would let them through.
  server_.route("GET", "/packed.png",
                Answer{.body = std::string(5000, 'p'), .contentType = "text/plain"});
  // Exactly as long as the lowered limit: the limit itself is still allowed, and only a longer
  // body fails.
  server_.route("GET", "/fits.png",
                Answer{.body = std::string(4096, 'f'), .contentType = "text/plain"});
  // The order counts: the announced body is tried at the default limit, and the lowering in the
  // second round stays in force for the load after the loop.
  for (const char* path : {"/announced.png", "/packed.png"}) {
    SCOPED_TRACE(path);
    if (std::string(path) == "/packed.png") {
      test_.platform.limits.maxAvatarBytes = 4096;  // lowered: only the decoded bytes pass it
      makeLoader();
    }
    const std::string url = server_.url(path);
    NSError error;
    EXPECT_EQ(loader_->loadCacheObjectWithURLString(url, &error), nullptr);
    EXPECT_EQ(error.domain, NSURLErrorDomain);
    EXPECT_EQ(error.code, url_error::kDataLengthExceedsMaximum);
    EXPECT_EQ(param()["err_code"], std::to_string(url_error::kDataLengthExceedsMaximum));
    EXPECT_EQ(cache_->containsCacheForKey(url), 0u);
  }
  EXPECT_EQ(textOf(loader_->loadCacheObjectWithURLString(server_.url("/fits.png"))),
            std::string(4096, 'f'));
}

TEST_F(CacheManagerTest, UndecodableBytesAreStillStoredOnDisk) {
  server_.route("GET", "/bad.png", Answer{.body = "bad"});
  const std::string url = server_.url("/bad.png");
  EXPECT_EQ(loader_->loadCacheObjectWithURLString(url), nullptr);
  // Equality with the disk value means on disk and not in memory. The bytes are saved even though
  // no object came of them.
  EXPECT_EQ(cache_->containsCacheForKey(url), ZELKExtensionCacheTypeDisk);
}

TEST_F(CacheManagerTest, WithoutADelegateTheBytesAreDropped) {
  server_.route("GET", "/a.png", Answer{.body = "x"});
  const std::string url = server_.url("/a.png");
  // The request is still made without a delegate, but its bytes are not saved, unlike those the
  // delegate fails to decode.
  loader_->setDelegate({});
  EXPECT_EQ(loader_->loadCacheObjectWithURLString(url), nullptr);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(cache_->containsCacheForKey(url), 0u);
  EXPECT_EQ(param()["cache_location"], "download");
}

TEST_F(CacheManagerTest, TextThatIsNoFetchableURLMakesNoRequest) {
  // Texts with no scheme, with a scheme other than HTTP, and with a single slash and therefore no
  // host.
  for (const std::string text : {"not a url", "ftp://127.0.0.1/a.png", "file:///etc/hosts",
                                 "http:/127.0.0.1/a.png", "127.0.0.1/a.png"}) {
    SCOPED_TRACE(text);
    NSError error{"untouched", 1, ""};
    EXPECT_EQ(loader_->loadCacheObjectWithURLString(text, &error), nullptr);
    // The comparison is exact: with no transfer there is neither a duration nor an error entry.
    EXPECT_EQ(param(), (Value{{"cache_location", "download"}}));
    EXPECT_EQ(error.domain, "untouched");
  }
  EXPECT_EQ(server_.acceptedConnections(), 0u);
}

TEST_F(CacheManagerTest, SwitchedOffMonitorStaysEmpty) {
  server_.route("GET", "/a.png", Answer{.status = 404});
  // Written while the monitor is still on. The load clears it even after the switch-off, and the
  // failed download then adds nothing.
  monitor_->trackHitCacheLocation("memory");
  monitor_->setEnableMonitor(false);
  EXPECT_EQ(loader_->loadCacheObjectWithURLString(server_.url("/a.png")), nullptr);
  EXPECT_EQ(param(), Value::object());
}

TEST_F(CacheManagerTest, DownloaderAnswersNoneAtOnceForAnAbsentURL) {
  NSError error{"untouched", 1, ""};
  EXPECT_EQ(ZELKExtensionCacheDownload::downloadDataWithURL(test_.platform, std::nullopt, 9, &error,
                                                            monitor_),
            std::nullopt);
  EXPECT_EQ(error.domain, "untouched");
  // Called directly, the downloader leaves the location out of the monitor; that entry comes from
  // the loader.
  EXPECT_EQ(param(), Value::object());
  server_.route("GET", "/a", Answer{.body = "bytes"});
  // Both the error slot and the monitor may be left out, and the bytes still arrive.
  EXPECT_EQ(ZELKExtensionCacheDownload::downloadDataWithURL(test_.platform, server_.url("/a"), 9,
                                                            nullptr),
            bytesFromString("bytes"));
}

// After the loader gave up, the completion changes nothing: not the caller's error slot, not the
// monitor (which by then describes another load), not the cache.
TEST_F(CacheManagerTest, LateCompletionChangesNothing) {
  // Holds on to the completion until the test calls it, long after the wait.
  auto transfer =
      std::make_shared<testing::ScriptedTransfer>(nullptr, testing::ScriptedDelivery::kHeld);
  test_.platform.transfer = transfer;
  test_.platform.timeouts.avatarRequest = 0.05;
  test_.platform.timeouts.avatarWaitMargin = 0.05;
  makeLoader();
  const std::string url = "http://127.0.0.1:1/late.png";

  // Kept on the heap so that the test can free it before the completion runs; a late write through
  // the old pointer would then touch freed memory.
  auto error = std::make_unique<NSError>(NSError{"untouched", 1, ""});
  EXPECT_EQ(loader_->loadCacheObjectWithURLString(url, error.get()), nullptr);
  // Giving up the wait returns nothing and writes no error, unlike a time-out reported by the
  // transfer itself.
  EXPECT_EQ(error->domain, "untouched");
  ASSERT_EQ(transfer->calls().size(), 1u);
  EXPECT_EQ(transfer->calls()[0].timeoutInterval, 0.05);
  // The loader cancels the task when it gives up, but the completion can still arrive, as the rest
  // of the test makes it do.
  EXPECT_TRUE(transfer->task(0)->cancelled.load());
  error.reset();  // the caller's slot is gone

  monitor_->clearMonitor();
  monitor_->trackHitCacheLocation("next load");
  // The completion arrives on another thread, racing with a reader of the monitor.
  std::thread late([&, held = transfer->heldData(0)] {
    URLResponse response;
    response.url = url;
    response.statusCode = 200;
    // A success that would store an object and a metric, followed by a cancellation that would
    // write error entries; neither may have an effect.
    held(bytesFromString("late"), response, std::nullopt);
    held(std::nullopt, std::nullopt, NSError{NSURLErrorDomain, -999, "cancelled"});
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(param(), (Value{{"cache_location", "next load"}}));
  late.join();
  // The loop above may end before the other thread has run, so the check after the join is the one
  // that is sure to see both calls done.
  EXPECT_EQ(param(), (Value{{"cache_location", "next load"}}));
  EXPECT_EQ(cache_->containsCacheForKey(url), 0u);
}

TEST_F(CacheManagerTest, SharedSingletonsAreMadeOnceOnTheDefaultPlatform) {
  // Must come before the first use of the shared objects, which are built on the default platform.
  configureDefaultPlatform(makePlatform());
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes to its own element and needs no lock.
  std::vector<ZELKExtensionCacheManager*> managers(4);
  std::vector<ZELKExtensionCache*> caches(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      managers[i] = ZELKExtensionCacheManager::sharedManager().get();
      caches[i] = ZELKExtensionCache::sharedCache().get();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(managers[i], managers[0]);
    EXPECT_EQ(caches[i], caches[0]);
  }
  auto shared = ZELKExtensionCache::sharedCache();
  EXPECT_EQ(shared->name(), "com.zelk.extension.diskcache");
  // The cache's name is the folder under the caches directory, and the file cache has a folder of
  // its own inside it.
  EXPECT_EQ(shared->diskCache()->path(),
            defaultPlatform().device->cachesDirectory() +
                "/com.zelk.extension.diskcache/com.zelk.extension.file.cache");
}

}  // namespace
}  // namespace zelk
