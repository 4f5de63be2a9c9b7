#include "zelkpush/base/property_list.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "zelkpush/base/encoding.h"

namespace zelk {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
constexpr double kPlistDateOffset = 978307200.0;
// Shared by both readers for malformed input, so the caller learns the kind of failure but not the
// position.
constexpr const char* kNotAPropertyList = "it is not a property list";

std::string tooDeepProblem(std::size_t maxDepth) {
  return "it nests deeper than " + std::to_string(maxDepth) + " levels";
}

Status unreadable(std::string problem) {
  return Status::failure(StatusCode::kUnreadable, std::move(problem));
}
// A status code of its own, so callers can tell a list that is merely too deep from one that is
// broken.
Status tooDeep(std::size_t maxDepth) {
  return Status::failure(StatusCode::kTooDeep, tooDeepProblem(maxDepth));
}

// ---------------------------------------------------------------------------------------------
// Texts. Values hold UTF-8; the binary form holds ASCII or UTF-16, XML holds UTF-8.

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point that is no surrogate and at most U+10FFFF; callers replace or refuse others
// before calling. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the UTF-8 sequence at `at`, which moves past it. A broken sequence (overlong,
// a surrogate, past U+10FFFF, cut short) is U+FFFD and one byte: the writers never write bytes
// that are no UTF-8.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  if (const std::optional<char32_t> cp = decodeUtf8(text, at)) return *cp;
  ++at;
  return kReplacement;
}

// ---------------------------------------------------------------------------------------------
// Dates: days since 1970 to and from the proleptic Gregorian calendar, for any year.

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end of its year.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years or 146097 days. The adjustment makes the division round down for negative
  // years, which keeps yearOfEra in 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Months are numbered 0 for March to 11 for February, and (153 * m + 2) / 5 gives the days
  // before month m: 0, 31, 61, 92 and so on.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
  // dayOfEra 135080, so 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDay {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of daysFromCivil, with the same March-based years. Day 0 gives era 4, year 369 of
// the era and day 306 of that year, which is month 10 counted from March: 1 January 1970.
CivilDay civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far before dividing by 365, so the last day of a leap year
  // does not spill into the next year.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
  // January and February were counted with the year before, so they get their calendar year back
  // here.
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// XML dates have four-digit years: 0001-01-01T00:00:00Z up to 9999-12-31T23:59:59Z.
constexpr double kFirstXmlDate = -62135596800.0;
// Exclusive, the first second of year 10000, so a fraction after 23:59:59 on the last day is still
// within range.
constexpr double kEndOfXmlDates = 253402300800.0;

// ---------------------------------------------------------------------------------------------
// Binary form: "bplist00", the objects, a table of their offsets and a 32-byte trailer (offset
// size, reference size, object count, top object, offset table's position).

constexpr std::uint64_t kTrailerSize = 32;
// The two version digits that follow are not compared on reading; BinaryWriter adds "00" after
// these six bytes.
constexpr std::string_view kBinaryMagic = "bplist";

// The verdicts of binaryShape, which readBinary turns into a status and a message.
enum class Shape { Fine, TooDeep, TooManyValues, Cycle, Malformed };

// A big-endian unsigned number of `size` bytes at `at`; none past the end.
std::optional<std::uint64_t> bigEndian(const Bytes& bytes, std::uint64_t at, std::uint64_t size) {
  // Comparing `size` with the bytes left, after `at` is known to be within the buffer, avoids a
  // sum that could wrap on a huge position taken from the file. Sizes above 8 would not fit the
  // result.
  if (size == 0 || size > 8 || at > bytes.size() || size > bytes.size() - at) return std::nullopt;
  std::uint64_t number = 0;
  for (std::uint64_t i = 0; i < size; ++i) number = (number << 8) | bytes[at + i];
  return number;
}

// What is needed to find an object by its index. It refers to the file's bytes without owning
// them, so they must outlive it.
struct BinaryLayout {
  const Bytes& bytes;
  std::uint64_t offsetSize;
  std::uint64_t refSize;
  std::uint64_t objectCount;
  std::uint64_t offsetTable;
};

// A binary property-list object as far as nesting goes: whether it is a container, and its
// references (the elements of an array or set, the keys and then the values of a dictionary).
// None when the object cannot be read.
struct BinaryObject {
  // Stays false, with no references, for leaves; their contents are checked later by BinaryReader.
  bool container = false;
  std::vector<std::uint64_t> references;
};

// Where an object starts; none past the end.
std::optional<std::uint64_t> objectOffset(const BinaryLayout& layout, std::uint64_t object) {
  // Expects an index below objectCount, for which binaryTrailer has checked that the table entry
  // lies before the trailer. The offset found there is tested too, so callers may read the marker
  // byte without another check.
  const auto offset =
      bigEndian(layout.bytes, layout.offsetTable + object * layout.offsetSize, layout.offsetSize);
  if (!offset || *offset >= layout.bytes.size()) return std::nullopt;
  return offset;
}

// The count of the object at `offset` (elements, or a text's characters): its marker's low four
// bits, or the integer object that follows when they are all set; and where its contents start.
struct Counted {
  std::uint64_t count;
  std::uint64_t start;
};

std::optional<Counted> countedObject(const Bytes& bytes, std::uint64_t offset) {
  // `offset` must be inside the buffer, as objectOffset ensures. The bytes 5F 10 14 mean a text of
  // 20 characters whose contents start at offset + 3: the marker's low bits are all set, and a
  // one-byte integer 20 follows.
  Counted counted{bytes[offset] & 0x0Fu, offset + 1};
  if (counted.count != 0x0F) return counted;
  if (counted.start >= bytes.size() || (bytes[counted.start] >> 4) != 0x1) return std::nullopt;
  // The exponent can be as high as 15, which gives 32768 bytes; bigEndian refuses sizes above 8.
  const std::uint64_t size = std::uint64_t{1} << (bytes[counted.start] & 0x0F);
  const auto number = bigEndian(bytes, counted.start + 1, size);
  if (!number) return std::nullopt;
  return Counted{*number, counted.start + 1 + size};
}

// The trailer's facts; none when the bytes are no binary property list this reader can follow.
struct BinaryTrailer {
  std::uint64_t offsetSize;
  std::uint64_t refSize;
  std::uint64_t objectCount;
  std::uint64_t topObject;
  std::uint64_t offsetTable;
};

std::optional<BinaryTrailer> binaryTrailer(const Bytes& bytes) {
  // The smallest length that holds the 8-byte header and the trailer, which also keeps the
  // subtraction below from wrapping.
  if (bytes.size() < 8 + kTrailerSize) return std::nullopt;
  const std::uint64_t trailer = bytes.size() - kTrailerSize;
  // The first six bytes of the trailer are not read.
  const std::uint64_t offsetSize = bytes[trailer + 6];
  const std::uint64_t refSize = bytes[trailer + 7];
  const auto objectCount = bigEndian(bytes, trailer + 8, 8);
  const auto topObject = bigEndian(bytes, trailer + 16, 8);
  const auto offsetTable = bigEndian(bytes, trailer + 24, 8);
  // The count is held to the file's size before it is multiplied, so the product cannot overflow
  // and later vectors sized by it stay in proportion to the file. A top object below the count
  // also rules out an empty object table.
  if (!objectCount || !topObject || !offsetTable || offsetSize == 0 || offsetSize > 8 ||
      refSize == 0 || refSize > 8 || *objectCount > bytes.size() || *topObject >= *objectCount ||
      *offsetTable > trailer || *objectCount * offsetSize > trailer - *offsetTable) {
    return std::nullopt;
  }
  return BinaryTrailer{offsetSize, refSize, *objectCount, *topObject, *offsetTable};
}

// Reads structure alone: a leaf comes back as an empty BinaryObject without its contents being
// looked at. Used by both the shape scan and BinaryReader, so they agree on what a container
// refers to.
std::optional<BinaryObject> binaryObject(const BinaryLayout& layout, std::uint64_t object) {
  const auto offset = objectOffset(layout, object);
  if (!offset) return std::nullopt;
  const std::uint8_t kind = layout.bytes[*offset] >> 4;
  std::uint64_t perEntry = 0;
  if (kind == 0xA || kind == 0xC) perEntry = 1;  // array, set
  if (kind == 0xD) perEntry = 2;                 // dictionary: keys, then values
  if (perEntry == 0) return BinaryObject{};
  const auto counted = countedObject(layout.bytes, *offset);
  if (!counted) return std::nullopt;
  const auto [count, start] = *counted;
  // The count is bounded first so that the product cannot wrap, and the product is bounded before
  // the reserve below, so a tiny file cannot ask for a huge vector.
  if (count > layout.bytes.size() || perEntry * count * layout.refSize > layout.bytes.size()) {
    return std::nullopt;
  }
  BinaryObject result{true, {}};
  result.references.reserve(perEntry * count);
  for (std::uint64_t i = 0; i < perEntry * count; ++i) {
    const auto reference = bigEndian(layout.bytes, start + i * layout.refSize, layout.refSize);
    // References index the per-object vectors of binaryShape, so one at or past the object count
    // must stop here.
    if (!reference || *reference >= layout.objectCount) return std::nullopt;
    result.references.push_back(*reference);
  }
  return result;
}

// Walks the object graph from the top object once, without recursion: each object's nesting and
// the number of values it stands for are computed from its references. A container referred to
// more than once is read out in full each time, so a file that stands for more values than it has
// bytes is refused (200 bytes could stand for 2^40 values), and so is a cycle.
Shape binaryShape(const BinaryLayout& layout, std::uint64_t topObject, std::size_t maxNesting) {
  // A tree without shared containers fits this budget, because each object takes at least one
  // byte.
  const std::uint64_t valueBudget = layout.bytes.size();
  // Open means the object is on the current path, Done that its nesting and values entries are
  // final.
  enum class State : std::uint8_t { Unseen, Open, Done };
  std::vector<State> state(layout.objectCount, State::Unseen);
  std::vector<std::uint64_t> nesting(layout.objectCount, 0);
  std::vector<std::uint64_t> values(layout.objectCount, 0);
  // An object on the path and the position of its next unvisited reference.
  struct Frame {
    std::uint64_t object;
    BinaryObject content;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  // False has two meanings that callers tell apart by the path's length: an unreadable object
  // leaves the path as it was, while one past the limit has been pushed.
  auto open = [&](std::uint64_t object) {
    auto content = binaryObject(layout, object);
    if (!content) return false;
    state[object] = State::Open;
    path.push_back({object, std::move(*content)});
    return path.size() <= maxNesting;
  };
  // An object that cannot be read (an offset or a reference past the end) makes the whole file
  // malformed.
  if (!open(topObject)) return path.empty() ? Shape::Malformed : Shape::TooDeep;
  while (!path.empty()) {
    Frame& frame = path.back();
    const auto& references = frame.content.references;
    // The references have been visited, so the children's figures are final and the object's own
    // can be summed.
    if (frame.next == references.size()) {
      std::uint64_t deepest = 0;
      // Counts the object itself. If a list holds B twice and B holds one leaf twice, the leaf
      // stands for 1 value, B for 3 and the list for 7.
      std::uint64_t total = 1;
      for (std::uint64_t child : references) {
        deepest = std::max(deepest, nesting[child]);
        total += values[child];
        // Checked after each addition: both summands are within the budget, so the total cannot
        // wrap before it is refused.
        if (total > valueBudget) return Shape::TooManyValues;
      }
      // A leaf has nesting 0, an empty container 1.
      nesting[frame.object] = deepest + (frame.content.container ? 1 : 0);
      values[frame.object] = total;
      state[frame.object] = State::Done;
      path.pop_back();
      continue;
    }
    // `next` is advanced before open() runs, because open() may grow `path` and leave `frame` and
    // `references` dangling; neither is used after that call.
    const std::uint64_t child = references[frame.next++];
    // A child still on the path, the object itself included, closes a loop.
    if (state[child] == State::Open) return Shape::Cycle;
    if (state[child] == State::Done) {
      // Met before on a shorter path: its nesting counts from here too.
      if (path.size() + nesting[child] > maxNesting) return Shape::TooDeep;
    } else if (const std::size_t before = path.size(); !open(child)) {
      // An unchanged length means the child could not be read; otherwise it was pushed and went
      // past the limit.
      return path.size() == before ? Shape::Malformed : Shape::TooDeep;
    }
  }
  return Shape::Fine;
}

// Reads the objects of a binary list into values. The scan above has already refused cycles,
// files standing for more values than bytes and nesting far past the limit, so the recursion
// here is bounded; the exact depth is checked as containers open.
class BinaryReader {
 public:
  // Keeps references to the layout and its bytes, so both must outlive the reader.
  explicit BinaryReader(const BinaryLayout& layout) : layout_(layout), bytes_(layout.bytes) {}

  // `depthLeft` is the number of containers that may still open on this path; leaves ignore it. An
  // empty result means malformed input unless tooDeep() says otherwise.
  std::optional<Value> object(std::uint64_t index, std::size_t depthLeft) {
    const auto offset = objectOffset(layout_, index);
    if (!offset) return std::nullopt;
    const std::uint8_t marker = bytes_[*offset];
    const unsigned low = marker & 0x0Fu;
    // The marker's high four bits give the kind and the low four a size, a count or, for kind 0,
    // the value itself.
    switch (marker >> 4) {
      case 0x0:
        if (low == 0x8 || low == 0x9) return Value(low == 0x9);
        return std::nullopt;  // null and fill bytes are no values
      case 0x1:
        // The low bits are a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
        return low <= 4 ? integer(*offset + 1, std::uint64_t{1} << low) : std::nullopt;
      case 0x2:
        return real(*offset + 1, low);
      case 0x3: {
        if (low != 3) return std::nullopt;
        const auto bits = bigEndian(bytes_, *offset + 1, 8);
        if (!bits) return std::nullopt;
        // The file counts seconds from 2001 and values count from 1970, so a stored 0 becomes
        // 978307200.
        return dateValue(std::bit_cast<double>(*bits) + kPlistDateOffset);
      }
      case 0x8: {
        // A UID stores its length less one: marker 0x80 has one byte, 0x83 four. Lengths above 8
        // fail in bigEndian.
        const auto uid = bigEndian(bytes_, *offset + 1, low + 1);
        if (!uid) return std::nullopt;
        return uidValue(*uid);
      }
      case 0x4:
      case 0x5:
      case 0x6:
      case 0x7:
        return counted(marker >> 4, *offset);
      case 0xA:
      // A set is read as an array in its stored order, so writing the value again gives an array.
      case 0xC:
      case 0xD:
        return container(index, marker >> 4 == 0xD, depthLeft);
      default:
        return std::nullopt;
    }
  }

  // Meaningful after object() has returned nothing; it separates a depth refusal from damaged
  // input.
  bool tooDeep() const { return tooDeep_; }

 private:
  // 1, 2 and 4 bytes hold an unsigned number, 8 a signed one, and 16 a 128-bit signed one, which
  // writers use for unsigned numbers above the signed 64-bit range.
  std::optional<Value> integer(std::uint64_t at, std::uint64_t size) {
    if (size == 16) {
      const auto high = bigEndian(bytes_, at, 8);
      const auto low = bigEndian(bytes_, at + 8, 8);
      if (!high || !low) return std::nullopt;
      // The upper half is zero and the lower is above the signed range, so the number stays
      // unsigned: 2^63 is kept as 9223372036854775808.
      if (*high == 0 &&
          *low > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(*low);
      }
      const bool negative = (*low >> 63) != 0;
      // The upper half must repeat the sign of the lower one, all ones for a negative number and
      // all zeros otherwise; anything else needs more than 64 bits.
      if (*high != (negative ? ~std::uint64_t{0} : 0)) return std::nullopt;  // past 64 bits
      return Value(static_cast<std::int64_t>(*low));
    }
    const auto bits = bigEndian(bytes_, at, size);
    if (!bits) return std::nullopt;
    // Shorter forms were filled with zeros and stay non-negative, so four FF bytes give
    // 4294967295, while eight FF bytes give -1.
    return Value(static_cast<std::int64_t>(*bits));
  }

  std::optional<Value> real(std::uint64_t at, unsigned sizeLog) {
    if (sizeLog == 2) {
      const auto bits = bigEndian(bytes_, at, 4);
      if (!bits) return std::nullopt;
      // The four-byte form is widened, which keeps its value exactly.
      return Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits))));
    }
    if (sizeLog != 3) return std::nullopt;
    const auto bits = bigEndian(bytes_, at, 8);
    if (!bits) return std::nullopt;
    return Value(std::bit_cast<double>(*bits));
  }

  // Data, ASCII text (read as Latin-1, so no byte is lost), UTF-16 text, UTF-8 text.
  std::optional<Value> counted(unsigned kind, std::uint64_t offset) {
    const auto counted = countedObject(bytes_, offset);
    if (!counted) return std::nullopt;
    // The stored count is in 16-bit units for UTF-16, and in bytes for the other kinds.
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    // Bounding the count first keeps count * unit from overflowing, and bounding the start keeps
    // the subtraction from wrapping.
    if (counted->count > bytes_.size() || counted->start > bytes_.size() ||
        counted->count * unit > bytes_.size() - counted->start) {
      return std::nullopt;
    }
    const auto* begin = bytes_.data() + counted->start;
    const auto* end = begin + counted->count * unit;
    switch (kind) {
      case 0x4:
        return Value::binary(Bytes(begin, end));
      case 0x7:
        // The bytes are taken as they stand. If they are broken UTF-8, the writers put U+FFFD in
        // their place through nextCodePoint.
        return Value(std::string(begin, end));
      case 0x5: {
        std::string text;
        text.reserve(counted->count);
        // Each byte is its own code point, so E9 becomes the two bytes C3 A9 and the text may
        // outgrow the reserve.
        for (const auto* at = begin; at != end; ++at) appendUtf8(text, *at);
        return Value(std::move(text));
      }
      default:
        return Value(utf16Text(begin, end));
    }
  }

  // The range must have an even length, which counted() ensures by multiplying the count by 2.
  static std::string utf16Text(const std::uint8_t* begin, const std::uint8_t* end) {
    std::string text;
    text.reserve(static_cast<std::size_t>(end - begin));
    for (const auto* at = begin; at != end; at += 2) {
      char32_t unit = (char32_t{at[0]} << 8) | at[1];
      // The length test keeps a high surrogate at the very end from reading past the range.
      if (unit >= 0xD800 && unit <= 0xDBFF && end - at >= 4) {
        const char32_t next = (char32_t{at[2]} << 8) | at[3];
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. The second unit is
          // skipped here, and the loop's own step passes the first.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
          at += 2;
        }
      }
      // A surrogate without its partner is no character.
      appendUtf8(text, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    return text;
  }

  std::optional<Value> container(std::uint64_t index, bool dictionary, std::size_t depthLeft) {
    // Tested as a container opens, so with a limit of 1 an empty array inside an array is refused
    // while a number inside one is accepted.
    if (depthLeft == 0) {
      tooDeep_ = true;
      return std::nullopt;
    }
    auto content = binaryObject(layout_, index);
    if (!content) return std::nullopt;
    const auto& references = content->references;
    if (!dictionary) {
      Value array = Value::array();
      for (std::uint64_t reference : references) {
        auto item = object(reference, depthLeft - 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return array;
    }
    Value dict = Value::object();
    // The first half of the references are keys and the second half their values, so pair i is at
    // i and count + i.
    const std::size_t count = references.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
      // Keys are texts.
      const auto keyOffset = objectOffset(layout_, references[i]);
      // A missing offset becomes kind 0, which fails the same range test as a key that is not a
      // text.
      const unsigned keyKind = keyOffset ? bytes_[*keyOffset] >> 4 : 0;
      if (keyKind < 0x5 || keyKind > 0x7) return std::nullopt;
      auto key = counted(keyKind, *keyOffset);
      if (!key) return std::nullopt;
      auto item = object(references[count + i], depthLeft - 1);
      if (!item) return std::nullopt;
      // If a key comes twice, its later value replaces the earlier one.
      dict[key->get_ref<const std::string&>()] = std::move(*item);
    }
    return dict;
  }

  const BinaryLayout& layout_;
  const Bytes& bytes_;
  bool tooDeep_ = false;
};

// Each stage relies on the one before it: the trailer check bounds the table, the shape scan
// bounds the recursion, and the reader then settles the exact depth and the leaves' contents.
Result<Value> readBinary(const Bytes& bytes, std::size_t maxDepth) {
  const auto trailer = binaryTrailer(bytes);
  if (!trailer) return unreadable(kNotAPropertyList);
  const BinaryLayout layout{bytes, trailer->offsetSize, trailer->refSize, trailer->objectCount,
                            trailer->offsetTable};
  // With room for a leaf below the deepest container: the exact depth is checked on reading.
  switch (binaryShape(layout, trailer->topObject, maxDepth + 1)) {
    case Shape::Fine:
      break;
    case Shape::TooDeep:
      return tooDeep(maxDepth);
    case Shape::TooManyValues:
      return unreadable(
          "it refers to its containers so often that it stands for more values than it has "
          "bytes");
    case Shape::Cycle:
      return unreadable("it holds a container inside itself");
    case Shape::Malformed:
      return unreadable(kNotAPropertyList);
  }
  // Must come after the scan: without it a cycle would recurse until the depth limit, and shared
  // containers could be expanded an enormous number of times.
  BinaryReader reader(layout);
  auto value = reader.object(trailer->topObject, maxDepth);
  if (!value) return reader.tooDeep() ? tooDeep(maxDepth) : unreadable(kNotAPropertyList);
  return std::move(*value);
}

// Writes a value as a binary list: objects in the order they complete (a container after its
// contents), texts as ASCII when they are, else as UTF-16.
class BinaryWriter {
 public:
  // The width of references has to be known before the first container is written, so the objects
  // are counted in advance. The highest index is one below the count and always fits.
  explicit BinaryWriter(std::uint64_t objectCount) : refSize_(sizeFor(objectCount)) {
    out_.assign(kBinaryMagic.begin(), kBinaryMagic.end());
    out_.push_back('0');
    out_.push_back('0');
  }

  // The object's index; none when a value cannot be held (the problem says why).
  std::optional<std::uint64_t> write(const Value& value) {
    // Contents are written before their container, since a container stores the indexes of what it
    // holds. For [true, [1]] the boolean is object 0, the 1 is 1, the inner array 2 and the outer
    // array 3.
    switch (value.type()) {
      case Value::value_t::object:
        return dictionary(value);
      case Value::value_t::array: {
        std::vector<std::uint64_t> references;
        references.reserve(value.size());
        for (const auto& item : value) {
          const auto reference = write(item);
          if (!reference) return std::nullopt;
          references.push_back(*reference);
        }
        return containerObject(0xA, value.size(), references);
      }
      case Value::value_t::string:
        return text(value.get_ref<const std::string&>());
      case Value::value_t::boolean: {
        const std::uint64_t index = begin();
        out_.push_back(value.get<bool>() ? 0x09 : 0x08);
        return index;
      }
      case Value::value_t::number_integer:
        return signedInteger(value.get<std::int64_t>());
      case Value::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Within the signed range an unsigned number takes the same short forms as a signed one.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return signedInteger(static_cast<std::int64_t>(number));
        }
        const std::uint64_t index = begin();
        // The 16-byte form with a zero upper half. Written in 8 bytes, a number from 2^63 up would
        // be read back as negative.
        out_.push_back(0x14);
        appendNumber(0, 8);
        appendNumber(number, 8);
        return index;
      }
      case Value::value_t::number_float: {
        const std::uint64_t index = begin();
        out_.push_back(0x23);
        appendNumber(std::bit_cast<std::uint64_t>(value.get<double>()), 8);
        return index;
      }
      case Value::value_t::binary:
        return binary(value);
      default:
        // Left for the caller to fetch through problem(); the objects already written are then
        // abandoned with the writer.
        problem_ = "a property list cannot hold null";
        return std::nullopt;
    }
  }

  // Call once, after write() has succeeded: it moves the buffer out and leaves the writer spent.
  Bytes finishFile(std::uint64_t topObject) {
    const std::uint64_t tableOffset = out_.size();
    // Objects lie before the table, so a width that holds the table's own position holds their
    // offsets too.
    const std::uint64_t offsetSize = sizeFor(tableOffset);
    for (std::uint64_t offset : offsets_) appendNumber(offset, offsetSize);
    // Bytes 0 to 5 of the trailer; the two widths that follow land at 6 and 7, where binaryTrailer
    // reads them.
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(refSize_));
    appendNumber(offsets_.size(), 8);
    appendNumber(topObject, 8);
    appendNumber(tableOffset, 8);
    return std::move(out_);
  }

  const std::string& problem() const { return problem_; }

  // Objects a value is written as: itself, and a dictionary's keys.
  static std::uint64_t objectCount(const Value& value) {
    // Must count at least as many objects as write() creates, or the reference width could come
    // out too small. Equal keys are not shared, so {"a": [1, 2]} is 5: the dictionary, the key,
    // the array and two numbers. It recurses, so the depth must have been checked before.
    if (value.is_object()) {
      std::uint64_t count = 1;
      for (const auto& item : value) count += 1 + objectCount(item);
      return count;
    }
    if (value.is_array()) {
      std::uint64_t count = 1;
      for (const auto& item : value) count += objectCount(item);
      return count;
    }
    return 1;
  }

 private:
  static std::uint64_t sizeFor(std::uint64_t largest) {
    // The widths are powers of two because integer markers store the exponent. 255 takes one byte
    // and 256 takes two.
    if (largest <= 0xFF) return 1;
    if (largest <= 0xFFFF) return 2;
    if (largest <= 0xFFFFFFFFu) return 4;
    return 8;
  }

  // Records where the next byte goes, so call it right before the object's marker and after its
  // contents have been written; otherwise the table would point into another object.
  std::uint64_t begin() {
    offsets_.push_back(out_.size());
    return offsets_.size() - 1;
  }

  void appendNumber(std::uint64_t number, std::uint64_t size) {
    for (std::uint64_t i = size; i-- > 0;)
      out_.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
  }

  // A marker with its count: in the low four bits when it fits, else an integer object after it.
  void appendMarker(std::uint8_t kind, std::uint64_t count) {
    // A count of 15 cannot go in the low bits, because there it means that an integer follows. 14
    // is written inline, while 300 is F in the low bits and then 11 01 2C.
    if (count < 0x0F) {
      out_.push_back(static_cast<std::uint8_t>((kind << 4) | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>((kind << 4) | 0x0F));
    const std::uint64_t size = sizeFor(count);
    // The number of trailing zero bits turns widths 1, 2, 4 and 8 into the exponents 0 to 3.
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(size)));
    appendNumber(count, size);
  }

  std::uint64_t signedInteger(std::int64_t number) {
    const std::uint64_t index = begin();
    // Only a negative number needs the signed 8-byte form.
    const std::uint64_t size = number < 0 ? 8 : sizeFor(static_cast<std::uint64_t>(number));
    // 200 is written as 10 C8 and -1 as 13 followed by eight FF bytes.
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(size)));
    appendNumber(static_cast<std::uint64_t>(number), size);
    return index;
  }

  std::uint64_t text(const std::string& text) {
    // An empty text counts as ASCII and is written as a marker with count 0.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      const std::uint64_t index = begin();
      appendMarker(0x5, text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return index;
    }
    // The units are collected first because the marker in front of them needs their number, which
    // is neither the byte count nor the character count.
    std::vector<char16_t> units;
    units.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      const char32_t cp = nextCodePoint(text, at);
      if (cp >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: the upper ten bits 0x3D give D83D and the lower ten
        // 0x200 give DE00.
        units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        units.push_back(static_cast<char16_t>(cp));
      }
    }
    const std::uint64_t index = begin();
    appendMarker(0x6, units.size());
    for (char16_t unit : units) appendNumber(unit, 2);
    return index;
  }

  std::uint64_t binary(const Value& value) {
    const std::uint64_t index = begin();
    // Dates and UIDs are binary values too, so they are asked for first; as plain data they would
    // lose their kind in the file.
    if (const auto date = dateSeconds(value)) {
      out_.push_back(0x33);
      appendNumber(std::bit_cast<std::uint64_t>(*date - kPlistDateOffset), 8);
    } else if (const auto uid = uidNumber(value)) {
      const std::uint64_t size = sizeFor(*uid);
      // The low bits hold the width less one, so widths 1, 2, 4 and 8 give the markers 80, 81, 83
      // and 87.
      out_.push_back(static_cast<std::uint8_t>(0x80 | (size - 1)));
      appendNumber(*uid, size);
    } else {
      const auto& bytes = value.get_binary();
      appendMarker(0x4, bytes.size());
      out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    return index;
  }

  std::optional<std::uint64_t> dictionary(const Value& value) {
    // Sized in advance so that keys can fill the first half and values the second as the pairs are
    // visited together.
    std::vector<std::uint64_t> references(2 * value.size());
    std::size_t i = 0;
    for (const auto& [key, item] : value.items()) {
      references[i] = text(key);
      const auto reference = write(item);
      // A value that cannot be held, at any level, ends the whole write; problem() already holds
      // the reason.
      if (!reference) return std::nullopt;
      references[value.size() + i] = *reference;
      ++i;
    }
    return containerObject(0xD, value.size(), references);
  }

  // The contents must be written already, since begin() marks the container's own place and the
  // references are their finished indexes.
  std::uint64_t containerObject(std::uint8_t kind, std::uint64_t count,
                                const std::vector<std::uint64_t>& references) {
    const std::uint64_t index = begin();
    appendMarker(kind, count);
    for (std::uint64_t reference : references) appendNumber(reference, refSize_);
    return index;
  }

  Bytes out_;
  std::vector<std::uint64_t> offsets_;
  // Fixed at construction; the trailer states one width for the whole file.
  std::uint64_t refSize_;
  std::string problem_;
};

PropertyListWrite writeBinary(const Value& value) {
  BinaryWriter writer(BinaryWriter::objectCount(value));
  const auto top = writer.write(value);
  if (!top) return {std::nullopt, writer.problem()};
  return {writer.finishFile(*top), {}};
}

// ---------------------------------------------------------------------------------------------
// XML form.

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The first text alone is lowered, so `b` must be given in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// The sign and the 0x prefix are taken off by hand because from_chars accepts neither a plus sign
// nor a prefix: "-0x10" gives -16. A second sign is left in place and makes the unsigned parse
// fail.
std::optional<Value> integerFromText(std::string_view text) {
  text = trimmed(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The whole text must be used up, so "12a" is refused, as is a number past 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!negative) {
    // Numbers from 2^63 up stay unsigned; smaller ones become signed, the same split that
    // BinaryReader makes.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Value(magnitude);
    }
    return Value(static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > std::uint64_t{1} << 63) return std::nullopt;  // below the signed range
  // Unsigned negation wraps by definition, so a magnitude of 2^63 gives the smallest signed value
  // without overflowing.
  return Value(static_cast<std::int64_t>(0 - magnitude));
}

std::optional<Value> realFromText(std::string_view text) {
  text = trimmed(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  // The sign of a NaN is dropped; for infinity it is kept.
  if (equalsIgnoringCase(text, "nan")) return Value(std::numeric_limits<double>::quiet_NaN());
  if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
    return Value(sign * std::numeric_limits<double>::infinity());
  }
  // from_chars would accept another minus sign or its own spellings of infinity and NaN, so the
  // text has to start with a digit or a point.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    return std::nullopt;
  }
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Multiplying by the sign keeps a negative zero negative.
  return Value(sign * number);
}

// "2024-01-01T00:00:00Z", with a fraction of a second when one is written.
std::optional<Value> dateFromText(std::string_view text) {
  text = trimmed(text);
  // Reads a field of fixed width, and gives none when the text ends too soon or a character is no
  // digit.
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<unsigned> {
    if (at + count > text.size()) return std::nullopt;
    unsigned number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return number;
  };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  // The length is tested before the separators are indexed, and it also makes text[19] below
  // exist.
  if (!year || !month || !day || !hour || !minute || !second || text.size() < 20 ||
      text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  double fraction = 0;
  std::size_t at = 19;
  if (text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at + 1) return std::nullopt;
    std::from_chars(text.data() + at, text.data() + end, fraction);  // ".5" reads as 0.5
    at = end;
  }
  // Exactly one character may remain, the Z; offsets such as "+01:00" are refused.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  // February gets 29 days here, and common years are sorted out after the conversion.
  static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Second 60 is let through for leap seconds: 23:59:60 becomes the same moment as 00:00:00 of the
  // next day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > kMonthDays[*month - 1] || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::int64_t days = daysFromCivil(*year, *month, *day);
  // 2023-02-29 converts to the day number of 1 March, whose month 3 differs from 2, so it is
  // refused.
  if (civilFromDays(days).month != *month) return std::nullopt;  // 29 February of a common year
  const double seconds =
      static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second) + fraction;
  return dateValue(seconds);
}

// Gathers six bits per character and gives off a byte whenever eight are held. For "TQ==" the bits
// are 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter M. Four bits remain and are dropped.
std::optional<Bytes> base64Decode(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  bool padded = false;
  for (char c : text) {
    if (isXmlSpace(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    int sextet = -1;
    if (c >= 'A' && c <= 'Z') sextet = c - 'A';
    if (c >= 'a' && c <= 'z') sextet = c - 'a' + 26;
    if (c >= '0' && c <= '9') sextet = c - '0' + 52;
    if (c == '+') sextet = 62;
    if (c == '/') sextet = 63;
    // Once a padding sign has been seen, further data is refused; white space and more padding are
    // passed over.
    if (sextet < 0 || padded) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // The cast keeps the low eight bits, so bytes given off earlier may stay higher up in `bits`
      // until they shift out.
      bytes.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  // Five characters make 30 bits, three bytes with six left over, so they are refused. Missing
  // padding is accepted: "TQ" reads like "TQ==".
  if (held >= 6) return std::nullopt;  // one character alone cannot end a group
  return bytes;
}

// A dictionary the XML form writes for a UID (as keyed archives have it): {"CF$UID": number}.
constexpr std::string_view kUidKey = "CF$UID";

// Gives none unless the key stands alone with a non-negative integer, in which case the dictionary
// stays a dictionary. A plain dictionary of exactly that form becomes a UID.
std::optional<Value> uidFromDictionary(const Value& dict) {
  if (dict.size() != 1) return std::nullopt;
  const auto found = dict.find(kUidKey);
  if (found == dict.end() || !found->is_number_integer()) return std::nullopt;
  // integerFromText gives an unsigned value from 2^63 up and a signed one below, so both are
  // handled.
  if (found->is_number_unsigned()) return uidValue(found->get<std::uint64_t>());
  const auto number = found->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return uidValue(static_cast<std::uint64_t>(number));
}

// Reads the XML form without recursion: one frame per open element. What a property list's XML
// holds is parsed as XML 1.0 does (comments, processing instructions, CDATA sections, the five
// named entities and character references, line ends read as "\n"); a document type declaration
// is skipped. Control characters XML forbids are read as they are, so a store another program
// wrote raw stays readable (this project never writes them).
class XmlReader {
 public:
  // Keeps a view of the text, which must outlive the reader.
  XmlReader(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  // Runs once per reader. After the prolog and the root's start tag, the loop closes a frame or
  // reads one element per round until no frame is open. A root without a surrounding <plist> is
  // accepted too.
  Result<Value> read() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    if (!skipProlog()) return fail();
    if (!element()) return fail();
    while (!frames_.empty()) {
      if (!skipMarkup()) return fail();
      // The text ended while an element was still open.
      if (at_ >= text_.size()) return fail();
      if (text_.compare(at_, 2, "</") == 0) {
        if (!closeFrame()) return fail();
      } else if (!element()) {
        return fail();
      }
    }
    // Anything other than spaces, comments and processing instructions after the root makes the
    // list unreadable.
    if (!skipMarkup() || at_ != text_.size() || !result_) return fail();
    return std::move(*result_);
  }

 private:
  enum class Kind { Plist, Array, Dict };
  // An element whose end tag has not been met, with the value gathered so far. In a dictionary,
  // `key` holds a key that waits for its value.
  struct Frame {
    Kind kind;
    Value value;
    std::optional<std::string> key;
    bool full = false;  // a <plist> holding its value
  };

  // The one place where failure becomes a status; the parsing methods return false or none and set
  // tooDeep_ when depth is the cause.
  Status fail() const { return tooDeep_ ? tooDeep(maxDepth_) : unreadable(kNotAPropertyList); }

  bool skipPast(std::string_view end) {
    // `at_` never goes past the end of the text, which find accepts and which keeps the compare
    // calls in this class from throwing.
    const auto found = text_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // Spaces, comments and processing instructions; false on one left unfinished.
  bool skipMarkup() {
    while (true) {
      while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
      if (text_.compare(at_, 4, "<!--") == 0) {
        if (!skipPast("-->")) return false;
      } else if (text_.compare(at_, 2, "<?") == 0) {
        if (!skipPast("?>")) return false;
      } else {
        return true;
      }
    }
  }

  bool skipProlog() {
    if (!skipMarkup()) return false;
    if (text_.compare(at_, 9, "<!DOCTYPE") != 0) return true;
    // Up to its end, passing over quoted texts and an internal subset in brackets.
    at_ += 9;
    int brackets = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      // A quoted text may contain ">" or brackets, so it is passed over whole up to the same kind
      // of quote.
      if (c == '"' || c == '\'') {
        const auto close = text_.find(c, at_);
        if (close == std::string_view::npos) return false;
        at_ = close + 1;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // Inside the brackets a ">" ends an inner declaration and not the document type, hence the
        // count.
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        return skipMarkup();
      }
    }
    return false;
  }

  static bool isNameChar(char c) {
    // Bytes from 0x80 up count as name characters, so names in UTF-8 stay whole without being
    // decoded.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
  }

  // May be empty and leaves `at_` where it was in that case; startTag relies on this to refuse a
  // tag or attribute without a name.
  std::string_view name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  // A start tag at `at_`: its name, and whether it closes itself. Attributes are passed over.
  struct Tag {
    std::string_view name;
    bool empty = false;
  };
  std::optional<Tag> startTag() {
    if (at_ >= text_.size() || text_[at_] != '<') return std::nullopt;
    ++at_;
    Tag tag{name()};
    if (tag.name.empty()) return std::nullopt;
    while (true) {
      const std::size_t before = at_;
      while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
      if (text_.compare(at_, 2, "/>") == 0) {
        at_ += 2;
        tag.empty = true;
        return tag;
      }
      if (text_.compare(at_, 1, ">") == 0) {
        ++at_;
        return tag;
      }
      // An attribute needs white space before it, so a="1"b="2" written without a gap is refused.
      if (at_ == before || name().empty()) return std::nullopt;
      while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
      if (text_.compare(at_, 1, "=") != 0) return std::nullopt;
      ++at_;
      while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return std::nullopt;
      // The value ends at the same kind of quote that opened it, so the other kind may appear
      // inside.
      const auto close = text_.find(text_[at_], at_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      at_ = close + 1;
    }
  }

  // "</name>" at `at_`.
  bool endTag(std::string_view expected) {
    if (text_.compare(at_, 2, "</") != 0) return false;
    at_ += 2;
    // The name is read in full before comparing, so "</dicts>" does not close a "dict".
    if (name() != expected) return false;
    while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
    if (text_.compare(at_, 1, ">") != 0) return false;
    ++at_;
    return true;
  }

  // An entity or character reference at `at_`, appended to `out`.
  bool reference(std::string& out) {
    const auto end = text_.find(';', at_);
    // References are short: the longest plain ones, such as "&#1114111;", have their semicolon 9
    // characters after the ampersand. The bound rejects a stray "&" whose next semicolon is far
    // away.
    if (end == std::string_view::npos || end - at_ > 12) return false;
    const std::string_view body = text_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [named, character] : kNamed) {
      if (body == named) {
        out += character;
        return true;
      }
    }
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t cp = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    // The digits must be used up and name a code point that appendUtf8 can encode: "&#xE9;" gives
    // U+00E9, while "&#xD800;" is refused as a surrogate.
    if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    appendUtf8(out, cp);
    return true;
  }

  // The character data of a leaf element up to its end tag.
  std::optional<std::string> leafText(std::string_view element) {
    // Gathers the text piece by piece, so a<![CDATA[<]]>b gives "a<b". A child element ends up at
    // endTag and fails there, because leaves hold no elements.
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '<') {
        if (text_.compare(at_, 9, "<![CDATA[") == 0) {
          const auto end = text_.find("]]>", at_ + 9);
          if (end == std::string_view::npos) return std::nullopt;
          // Taken without looking for references, so "&amp;" inside the section stays five
          // characters.
          appendText(out, text_.substr(at_ + 9, end - at_ - 9));
          at_ = end + 3;
        } else if (text_.compare(at_, 4, "<!--") == 0 || text_.compare(at_, 2, "<?") == 0) {
          // Both openings start with "<", so the second character decides which ending to look
          // for.
          if (!skipPast(text_[at_ + 1] == '!' ? "-->" : "?>")) return std::nullopt;
        } else {
          if (!endTag(element)) return std::nullopt;
          return out;
        }
      } else if (c == '&') {
        if (!reference(out)) return std::nullopt;
      } else {
        const auto next = text_.find_first_of("<&", at_);
        const std::size_t end = next == std::string_view::npos ? text_.size() : next;
        appendText(out, text_.substr(at_, end - at_));
        at_ = end;
      }
    }
    return std::nullopt;
  }

  // Line ends read as "\n", as XML has it.
  static void appendText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        out += text[i];
      } else {
        out += '\n';
        // "\r\n" is one line end, so its second half is skipped. A carriage return written as a
        // reference goes through reference() and is kept.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      }
    }
  }

  // An element at `at_`: a leaf is read whole, a container opens a frame.
  bool element() {
    const auto tag = startTag();
    if (!tag) return false;
    const std::string_view name = tag->name;
    if (name == "plist") {
      // A <plist> is accepted as the outermost element alone.
      if (!frames_.empty() || result_) return false;
      if (tag->empty) return false;
      frames_.push_back({Kind::Plist, Value(), std::nullopt});
      return true;
    }
    if (name == "dict" || name == "array") {
      // Counts dictionaries and arrays but not <plist>, and is tested for empty ones too.
      if (openContainers_ + 1 > maxDepth_) {
        tooDeep_ = true;
        return false;
      }
      const Kind kind = name == "dict" ? Kind::Dict : Kind::Array;
      Value empty = kind == Kind::Dict ? Value::object() : Value::array();
      // A self-closing container has no end tag to wait for, so it is delivered without a frame.
      if (tag->empty) return deliver(std::move(empty), false);
      frames_.push_back({kind, std::move(empty), std::nullopt});
      ++openContainers_;
      return true;
    }
    if (name == "true" || name == "false") {
      // <true></true> is read like <true/>, with nothing but spaces allowed between the tags.
      if (!tag->empty) {
        while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
        if (!endTag(name)) return false;
      }
      return deliver(Value(name == "true"), false);
    }
    std::string content;
    if (!tag->empty) {
      auto text = leafText(name);
      if (!text) return false;
      content = std::move(*text);
    }
    // Stays empty for an unknown element name or unreadable content. A self-closing leaf has empty
    // content, which suits a string or data but no number or date.
    std::optional<Value> leaf;
    if (name == "string" || name == "key") leaf = Value(std::move(content));
    if (name == "integer") leaf = integerFromText(content);
    if (name == "real") leaf = realFromText(content);
    if (name == "date") leaf = dateFromText(content);
    if (name == "data") {
      if (auto bytes = base64Decode(content)) leaf = Value::binary(std::move(*bytes));
    }
    if (!leaf) return false;
    return deliver(std::move(*leaf), name == "key");
  }

  bool closeFrame() {
    Frame& frame = frames_.back();
    const char* expected = frame.kind == Kind::Plist  ? "plist"
                           : frame.kind == Kind::Dict ? "dict"
                                                      : "array";
    if (!endTag(expected)) return false;
    // A <plist> without a value is refused.
    if (frame.kind == Kind::Plist && !frame.full) return false;
    if (frame.kind == Kind::Dict && frame.key) return false;  // a key without its value
    // Moved out, along with the kind, before pop_back destroys the frame that `frame` refers to.
    // The pop has to come before deliver(), which hands the value to the frame then on top.
    Value value = std::move(frame.value);
    const Kind kind = frame.kind;
    frames_.pop_back();
    if (kind == Kind::Dict) {
      // Done once the dictionary is complete, since its size decides whether it stands for a UID.
      if (auto uid = uidFromDictionary(value)) value = std::move(*uid);
    }
    if (kind != Kind::Plist) --openContainers_;
    return deliver(std::move(value), false);
  }

  // Hands a finished value to the element around it.
  bool deliver(Value value, bool isKey) {
    // With no frame open the value is the root; a second root or a bare key is refused.
    if (frames_.empty()) {
      if (result_ || isKey) return false;
      result_ = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case Kind::Plist:
        // One value per <plist>.
        if (frame.full || isKey) return false;
        frame.value = std::move(value);
        frame.full = true;
        return true;
      case Kind::Array:
        if (isKey) return false;
        frame.value.push_back(std::move(value));
        return true;
      case Kind::Dict:
        // Without a waiting key the next element must be a <key>; with one it must be a value.
        // This keeps the pairs in step.
        if (!frame.key) {
          if (!isKey) return false;
          frame.key = value.get<std::string>();
          return true;
        }
        if (isKey) return false;
        // A repeated key keeps its last value, as in the binary form.
        frame.value[*frame.key] = std::move(value);
        frame.key.reset();
        return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t at_ = 0;
  std::vector<Frame> frames_;
  // Equals the number of dictionary and array frames in frames_.
  std::size_t openContainers_ = 0;
  std::optional<Value> result_;
  bool tooDeep_ = false;
};

// The XML characters 1.0 cannot hold, even as references.
bool isUnholdableInXml(char32_t cp) {
  // Tab, line feed and carriage return are the control characters below 0x20 that may be written.
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

// A byte that stands for itself in XML character data: printable ASCII other than markup.
bool isPlainXmlByte(char c) {
  return c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&';
}

// Gives four digits up to U+FFFF and six above: a vertical tab is "U+000B".
std::string codePointName(char32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "U+";
  for (int shift = cp > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) name += kHex[(cp >> shift) & 0xF];
  return name;
}

class XmlWriter {
 public:
  // The opening lines end with the <plist> tag, which finish() closes.
  explicit XmlWriter(XmlUnholdable unholdable) : unholdable_(unholdable) {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  }

  bool write(const Value& value, std::size_t indent) {
    switch (value.type()) {
      case Value::value_t::object: {
        if (value.empty()) {
          line(indent, "<dict/>");
          return true;
        }
        line(indent, "<dict>");
        for (const auto& [key, item] : value.items()) {
          if (!leaf(indent + 1, "key", key)) return false;
          if (!write(item, indent + 1)) return false;
        }
        line(indent, "</dict>");
        return true;
      }
      case Value::value_t::array: {
        if (value.empty()) {
          line(indent, "<array/>");
          return true;
        }
        line(indent, "<array>");
        for (const auto& item : value) {
          if (!write(item, indent + 1)) return false;
        }
        line(indent, "</array>");
        return true;
      }
      case Value::value_t::string:
        return leaf(indent, "string", value.get_ref<const std::string&>());
      case Value::value_t::boolean:
        line(indent, value.get<bool>() ? "<true/>" : "<false/>");
        return true;
      case Value::value_t::number_integer:
        return integer(indent, value.get<std::int64_t>());
      case Value::value_t::number_unsigned:
        return integer(indent, value.get<std::uint64_t>());
      case Value::value_t::number_float:
        return plain(indent, "real", realText(value.get<double>()));
      case Value::value_t::binary:
        return binary(value, indent);
      default:
        problem_ = "a property list cannot hold null";
        return false;
    }
  }

  // A dictionary written entry by entry (writeXmlDictionary): its lines, the text written from a
  // point on, text printed before, and whether what was written since the last call was altered.
  void openDictionary() { line(0, "<dict>"); }
  void closeDictionary() { line(0, "</dict>"); }
  bool entry(const std::string& key, const Value& item) {
    return leaf(1, "key", key) && write(item, 1);
  }
  std::size_t size() const { return out_.size(); }
  std::string_view textFrom(std::size_t at) const { return std::string_view(out_).substr(at); }
  void append(std::string_view text) { out_ += text; }
  void reserve(std::size_t size) { out_.reserve(size); }
  bool takeAltered() { return std::exchange(altered_, false); }

  Bytes finish() {
    out_ += "</plist>\n";
    // From a byte pointer, so the copy is one memmove rather than a char-by-char conversion.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out_.data());
    return Bytes(bytes, bytes + out_.size());
  }
  const std::string& problem() const { return problem_; }
  bool altered() const { return altered_; }

 private:
  void line(std::size_t indent, std::string_view text) {
    out_.append(indent, '\t');
    out_ += text;
    out_ += '\n';
  }

  // The output grows once per element and the parts are copied in (a log flush writes
  // thousands of elements, and each append of a part would check and grow the text again).
  bool plain(std::size_t indent, std::string_view element, std::string_view text) {
    const std::size_t at = out_.size();
    out_.resize(at + indent + 2 * element.size() + text.size() +
                std::string_view("<></>\n").size());
    char* to = std::fill_n(out_.data() + at, indent, '\t');
    *to++ = '<';
    to = std::copy(element.begin(), element.end(), to);
    *to++ = '>';
    to = std::copy(text.begin(), text.end(), to);
    *to++ = '<';
    *to++ = '/';
    to = std::copy(element.begin(), element.end(), to);
    *to++ = '>';
    *to = '\n';
    return true;
  }

  // Printed in place: a log flush writes thousands, and std::to_string allocates for each.
  template <class Integer>
  bool integer(std::size_t indent, Integer number) {
    char digits[24];
    const auto printed = std::to_chars(digits, digits + sizeof digits, number);
    return plain(indent, "integer", std::string_view(digits, printed.ptr));
  }

  // A text escaped for XML: "\r" as a reference (a reader turns a raw one into "\n"), broken UTF-8
  // as U+FFFD, and a character XML cannot hold refused or replaced.
  bool leaf(std::size_t indent, std::string_view element, const std::string& text) {
    // Keys and most values are printable ASCII without markup: written as they are, without
    // decoding each character into a copy (a log flush writes thousands of them).
    if (std::all_of(text.begin(), text.end(), [](char c) { return isPlainXmlByte(c); })) {
      return plain(indent, element, text);
    }
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      const char32_t cp = nextCodePoint(text, at);
      if (isUnholdableInXml(cp)) {
        if (unholdable_ == XmlUnholdable::Refuse) {
          problem_ = "XML cannot hold the character " + codePointName(cp);
          return false;
        }
        appendUtf8(escaped, kReplacement);
        altered_ = true;
        continue;
      }
      switch (cp) {
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '&':
          escaped += "&amp;";
          break;
        case '\r':
          escaped += "&#13;";
          break;
        default:
          appendUtf8(escaped, cp);
      }
    }
    return plain(indent, element, escaped);
  }

  static std::string realText(double real) {
    if (std::isnan(real)) return "nan";
    // realFromText reads these spellings back, after taking off the sign.
    if (std::isinf(real)) return real > 0 ? "+infinity" : "-infinity";
    char buffer[64];
    // Gives the shortest text that reads back as the same double, well within the 64 characters,
    // so the error code is not looked at.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
    return std::string(buffer, result.ptr);
  }

  bool binary(const Value& value, std::size_t indent) {
    if (const auto date = dateSeconds(value)) {
      // Whole seconds, as the XML form has them.
      if (!std::isfinite(*date) || *date < kFirstXmlDate || *date >= kEndOfXmlDates) {
        problem_ = "XML cannot hold a date outside the years 1 to 9999";
        return false;
      }
      // Rounds down, also before 1970: -0.5 becomes -1, written as 1969-12-31T23:59:59Z.
      const auto seconds = static_cast<std::int64_t>(std::floor(*date));
      if (static_cast<double>(seconds) != *date) altered_ = true;
      // Rounds the day down for negative seconds, which keeps inDay in 0 to 86399: for -1 the day
      // is -1 and inDay is 86399.
      const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
      const std::int64_t inDay = seconds - days * 86400;
      const CivilDay civil = civilFromDays(days);
      char text[64];
      // The range test above keeps the year within four digits, and smaller years are padded with
      // zeros, because dateFromText reads fixed columns.
      std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                    static_cast<long long>(civil.year), civil.month, civil.day,
                    static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                    static_cast<long long>(inDay % 60));
      return plain(indent, "date", text);
    }
    if (const auto uid = uidNumber(value)) {
      // The form that uidFromDictionary recognises, so a UID survives being written and read.
      line(indent, "<dict>");
      plain(indent + 1, "key", std::string(kUidKey));
      plain(indent + 1, "integer", std::to_string(*uid));
      line(indent, "</dict>");
      return true;
    }
    return plain(indent, "data", base64Encode(value.get_binary()));
  }

  XmlUnholdable unholdable_;
  std::string out_;
  std::string problem_;
  bool altered_ = false;
};

// The third member of the result tells the caller whether the text stands for exactly the value
// given.
PropertyListWrite writeXml(const Value& value, XmlUnholdable unholdable) {
  XmlWriter writer(unholdable);
  if (!writer.write(value, 0)) return {std::nullopt, writer.problem()};
  return {writer.finish(), {}, writer.altered()};
}

// Whether two values are written as the same text: the same kinds all the way down (1 and 1.0
// are equal values but different elements) and reals with the same bits (0.0 and -0.0).
bool printsTheSame(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::object: {
      // Through the maps themselves: nlohmann's iterators cost more than the comparison.
      const auto& x = a.get_ref<const Value::object_t&>();
      const auto& y = b.get_ref<const Value::object_t&>();
      return x.size() == y.size() &&
             std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
               return p.first == q.first && printsTheSame(p.second, q.second);
             });
    }
    case Value::value_t::array: {
      const auto& x = a.get_ref<const Value::array_t&>();
      const auto& y = b.get_ref<const Value::array_t&>();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), printsTheSame);
    }
    case Value::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

// A dictionary of at least one entry, printed as writeXml prints it, each entry copied from
// `texts` when it prints the same as the one kept there. The kept values are within the depth
// limit, so the comparison's recursion is bounded; a new entry is measured before it is printed.
PropertyListWrite writeXmlDictionary(const Value& dict, std::size_t maxDepth,
                                     XmlUnholdable unholdable, XmlEntryTexts& texts) {
  if (texts.maxDepth != maxDepth || texts.unholdable != unholdable) {
    texts.entries.clear();
    texts.maxDepth = maxDepth;
    texts.unholdable = unholdable;
  }
  std::size_t keptSize = 0;
  for (const auto& [key, printed] : texts.entries) keptSize += printed.text.size();
  XmlWriter writer(unholdable);
  writer.reserve(keptSize + keptSize / 8 + 256);
  writer.openDictionary();
  decltype(texts.entries) written;
  bool altered = false;
  for (const auto& [key, item] : dict.items()) {
    if (auto old = texts.entries.find(key);
        old != texts.entries.end() && printsTheSame(old->second.value, item)) {
      writer.append(old->second.text);
      altered = altered || old->second.altered;
      written.insert(texts.entries.extract(old));
      continue;
    }
    if (!isWithinDepth(item, maxDepth - 1)) return {std::nullopt, tooDeepProblem(maxDepth)};
    const std::size_t at = writer.size();
    if (!writer.entry(key, item)) return {std::nullopt, writer.problem()};
    XmlEntryTexts::Printed printed{item, std::string(writer.textFrom(at)), writer.takeAltered()};
    altered = altered || printed.altered;
    written.emplace(key, std::move(printed));
  }
  writer.closeDictionary();
  texts.entries = std::move(written);
  return {writer.finish(), {}, altered};
}

}  // namespace

// The format is decided by the first bytes alone, so anything without the binary magic is tried as
// XML and fails there if it is something else.
Result<Value> readPropertyList(const Bytes& bytes, std::size_t maxDepth) {
  if (bytes.empty()) return unreadable("it is empty");
  if (propertyListFormatOf(bytes) == PropertyListFormat::Binary) return readBinary(bytes, maxDepth);
  // A view of the same bytes without a copy; the reader is done with it before this function
  // returns.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return XmlReader(text, maxDepth).read();
}

// Drops the reason for a failure; readPropertyList keeps it.
std::optional<Value> propertyListFromBytes(const Bytes& bytes, std::size_t maxDepth) {
  return readPropertyList(bytes, maxDepth).optional();
}

PropertyListFormat propertyListFormatOf(const Bytes& bytes) {
  // The length is compared first, so memcmp does not read past a short buffer. Empty input is
  // reported as XML.
  const bool binary = bytes.size() >= kBinaryMagic.size() &&
                      std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0;
  return binary ? PropertyListFormat::Binary : PropertyListFormat::Xml;
}

PropertyListWrite propertyListBytes(const Value& value, PropertyListFormat format,
                                    std::size_t maxDepth, XmlUnholdable unholdable) {
  // Measured first without recursion, so a value of any depth is refused safely.
  if (!isWithinDepth(value, maxDepth)) return {std::nullopt, tooDeepProblem(maxDepth)};
  // The choice between refusing and replacing characters matters to XML alone; the binary form can
  // hold control characters.
  return format == PropertyListFormat::Binary ? writeBinary(value) : writeXml(value, unholdable);
}

PropertyListWrite propertyListBytes(const Value& value, PropertyListFormat format,
                                    std::size_t maxDepth, XmlUnholdable unholdable,
                                    XmlEntryTexts& texts) {
  if (format != PropertyListFormat::Xml || !value.is_object() || value.empty() || maxDepth == 0) {
    texts.entries.clear();
    return propertyListBytes(value, format, maxDepth, unholdable);
  }
  return writeXmlDictionary(value, maxDepth, unholdable, texts);
}

// Gives up the reason for a failure as well as the note that something was altered; callers who
// need either use propertyListBytes.
std::optional<Bytes> xmlPropertyListFromValue(const Value& value, std::size_t maxDepth) {
  return propertyListBytes(value, PropertyListFormat::Xml, maxDepth).bytes;
}

bool isWritablePropertyListDate(double secondsSince1970) {
  // A NaN fails both comparisons and infinities fail one, so none of them is writable.
  return secondsSince1970 >= kFirstXmlDate && secondsSince1970 < kEndOfXmlDates;
}

// Adds one demand to readPropertyList: the root must be a dictionary. Read failures pass through
// with their own status, so a store that is too deep can still be told from a broken one.
Result<Value> propertyListStoreFromBytes(const Bytes& bytes, std::size_t maxDepth) {
  Result<Value> read = readPropertyList(bytes, maxDepth);
  if (read && !read->is_object()) {
    const char* kind = read->is_array() ? "an array" : "a single value";
    return unreadable(std::string("its root is ") + kind + ", not a dictionary");
  }
  return read;
}

}  // namespace zelk
