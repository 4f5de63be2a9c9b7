// The URI reference parser: the parts it splits a text into, kept byte for byte (nothing
// lower-cased or decoded), and the texts it refuses: characters outside the grammar, broken "%"
// escapes, a second "#", bad schemes, ports and IP literals. Whether a part can be fetched is
// the transfer's question (transfer_test.cpp); what a push accepts, the payload model's.
#include "zelkpush/platform/internal/uri_reference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

using Part = std::optional<std::string>;
const Part kNone = std::nullopt;

struct PartsCase {
  std::string text;
  Part scheme;
  Part authority;
  std::string host;
  std::string path;
  Part query;
  Part fragment;
};

TEST(URIReferenceTest, SplitsIntoItsPartsAsWritten) {
  const std::vector<PartsCase> cases = {
      {"https://user:pw@cdn.example.com:8443/a/b?q=1&r=%20#top", "https",
       "user:pw@cdn.example.com:8443", "cdn.example.com", "/a/b", "q=1&r=%20", "top"},
      // Nothing is normalised: case and escapes stay as sent.
      {"HTTPS://CDN.Example.COM/A", "HTTPS", "CDN.Example.COM", "CDN.Example.COM", "/A", kNone,
       kNone},
      {"https://ex%41mple.com/%e9%C3%A9", "https", "ex%41mple.com", "ex%41mple.com", "/%e9%C3%A9",
       kNone, kNone},
      {"http://127.0.0.1:8080/x?y=1&z=%20#frag", "http", "127.0.0.1:8080", "127.0.0.1", "/x",
       "y=1&z=%20", "frag"},
      {"ftp://host/file", "ftp", "host", "host", "/file", kNone, kNone},
      // Empty parts are there, and told from absent ones.
      {"", kNone, kNone, "", "", kNone, kNone},
      {"?#", kNone, kNone, "", "", "", ""},
      {"//", kNone, "", "", "", kNone, kNone},
      {"https://", "https", "", "", "", kNone, kNone},
      {"file:///etc/hosts", "file", "", "", "/etc/hosts", kNone, kNone},
      {"https:///cdn.example.com/a.jpg", "https", "", "", "/cdn.example.com/a.jpg", kNone, kNone},
      {"http:/cdn.example.com/a.jpg", "http", kNone, "", "/cdn.example.com/a.jpg", kNone, kNone},
      {"https://cdn.example.com:/a", "https", "cdn.example.com:", "cdn.example.com", "/a", kNone,
       kNone},
      // The fragment starts at the first "#", the query at the first "?" before it.
      {"#a?b", kNone, kNone, "", "", kNone, "a?b"},
      {"a?b/c?d:@#e/f?", kNone, kNone, "", "a", "b/c?d:@", "e/f?"},
      {"//host?q", kNone, "host", "host", "", "q", kNone},
      {"//host#f", kNone, "host", "host", "", kNone, "f"},
      // Relative references.
      {"a.jpg?size=2#top", kNone, kNone, "", "a.jpg", "size=2", "top"},
      {"/media/a.jpg", kNone, kNone, "", "/media/a.jpg", kNone, kNone},
      {"cdn.example.com/a.jpg", kNone, kNone, "", "cdn.example.com/a.jpg", kNone, kNone},
      {"//cdn.example.com/a.jpg", kNone, "cdn.example.com", "cdn.example.com", "/a.jpg", kNone,
       kNone},
      {"a/b:c", kNone, kNone, "", "a/b:c", kNone, kNone},  // ":" after the first segment
      {"http://host//a", "http", "host", "host", "//a", kNone, kNone},
      // A scheme is whatever comes before the first ":" that precedes any "/".
      {"a.jpg:x/y", "a.jpg", kNone, "", "x/y", kNone, kNone},
      {"mailto:someone@example.com", "mailto", kNone, "", "someone@example.com", kNone, kNone},
      {"a:", "a", kNone, "", "", kNone, kNone},
      {"A+b-c.d:x", "A+b-c.d", kNone, "", "x", kNone, kNone},
      // Authorities: user information with its own ":", IP literals kept in brackets, ports of
      // any length (digits only; never read as a number).
      {"//@host", kNone, "@host", "host", "", kNone, kNone},
      {"//a:b:c@host", kNone, "a:b:c@host", "host", "", kNone, kNone},
      {"https://[::1]:443/p", "https", "[::1]:443", "[::1]", "/p", kNone, kNone},
      {"https://[v1.fe80]/a", "https", "[v1.fe80]", "[v1.fe80]", "/a", kNone, kNone},
      {"//h:99999999999999999999999999/", kNone, "h:99999999999999999999999999", "h", "/", kNone,
       kNone},
      {"//a!$&'()*+,;=b/", kNone, "a!$&'()*+,;=b", "a!$&'()*+,;=b", "/", kNone, kNone},
  };
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = parseURIReference(c.text);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->authority, c.authority);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
    EXPECT_EQ(parts->fragment, c.fragment);
  }
}

TEST(URIReferenceTest, IPLiterals) {
  struct Case {
    std::string literal;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"[::1]", true},
      {"[2001:DB8::1]", true},
      {"[::ffff:192.0.2.1]", true},
      {"[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255]", true},  // the longest IPv6 text
      {"[1:2:3:4:5:6:7:8]", true},
      {"[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2555]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[::1::2]", false},
      {"[:::]", false},
      {"[]", false},
      {"[1.2.3.4]", false},  // IPv4 goes without brackets
      {"[not-ipv6]", false},
      {"[fe80::1%25eth0]", false},  // zone identifiers are not in the grammar
      // Future forms: "v", a hex version, ".", then something.
      {"[v1.a]", true},
      {"[V1F.a:b!]", true},
      {"[v.a]", false},
      {"[v1.]", false},
      {"[v1]", false},
      {"[vG.a]", false},
      {"[x1.a]", false},
      {"[v1.a b]", false},
      // The brackets themselves.
      {"[::1", false},
      {"[::1]]", false},
      {"[::1]x", false},
      {"[::1]:x", false},
      {"[::1]:", true},
      {"::1]", false},
      {"[[::1]]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const auto parts = parseURIReference("https://" + c.literal + "/a");
    ASSERT_EQ(parts.has_value(), c.accepted);
    if (parts) {
      EXPECT_EQ(parts->host, c.literal.substr(0, c.literal.find(']') + 1));
    }
  }
}

TEST(URIReferenceTest, RefusesWhatBreaksTheGrammar) {
  const std::vector<std::string> cases = {
      // Characters outside the grammar, in each part.
      " https://cdn.example.com/a.jpg",
      "https://cdn.example.com/a.jpg ",
      "https://cdn.example.com/a b.jpg",
      "https://cdn.example.com/<a>",
      "https://cdn.example.com/a\"b",
      "https://cdn.example.com/a\\b",
      "https://cdn.example.com/{x}",
      "https://cdn.example.com/a|b",
      "https://cdn.example.com/a`b",
      "/a[1]",
      "//a]b/",
      "https://cdn.exa^mple.com/",
      "?a b",
      "#a b",
      "a\tb",
      "a\nb",
      "a\x7f",
      std::string("a\0b", 3),
      // Text that is not ASCII must come escaped.
      "https://cdn.example.com/caf\xc3\xa9",
      "https://caf\xc3\xa9.example/",
      "#caf\xc3\xa9",
      "\xef\xbb\xbfhttps://a/",  // a byte order mark in front
      // "%" escapes: two hex digits, wherever they stand, the end of the text included.
      "%",
      "a%",
      "https://cdn.example.com/%2",
      "https://cdn.example.com/%zz",
      "https://cdn.example.com/%2G",
      "?%4",
      "#%",
      "//user%@host",
      "//host%2/",
      // A second "#".
      "https://cdn.example.com/a#b#c",
      "##",
      // Schemes, and a ":" in the first segment of a relative path.
      ":cdn/a.jpg",
      ":",
      "1http://cdn.example.com/",
      "ht_tp://cdn.example.com/",
      "h%41ttp://cdn.example.com/",
      "-a:b",
      "+a:b",
      "\xc3\xa9:b",
      // Ports and user information.
      "https://cdn.example.com:80a/a.jpg",
      "https://cdn.example.com:80:81/a.jpg",
      "https://cdn.example.com:-1/",
      "https://cdn.example.com: 80/",
      "https://a@b@cdn.example.com/",
      "//[a@host/",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(parseURIReference(text));
    EXPECT_FALSE(isURIReference(text));
  }
}

TEST(URIReferenceTest, LongTextsAreReadWhole) {
  const std::string path = "/" + std::string(200000, 'a');
  const auto parts = parseURIReference("https://h" + path + "?" + std::string(100000, 'q'));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->path, path);
  EXPECT_EQ(parts->query->size(), 100000u);
  EXPECT_FALSE(parseURIReference("https://h" + path + "%"));
}

}  // namespace
}  // namespace zelk
