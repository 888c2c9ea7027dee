// keysToArray, valuesToArray, containsValue and keysWithValue: the array
// layout, walk order, release through a reused variable, and value equality.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fasthash/fast_hash_table.h"
#include "general_test_support.h"
#include "tests/support/address_space.h"

namespace linemint {
namespace {

using test::Arg;
using test::contents;

// Adds nothing of its own: every test here runs with the setup and teardown of
// test::FastTableTest.
class ArraysTest : public test::FastTableTest {};

using Content = std::optional<std::string>;

// Reads element i of a key or value array as text: numbers in decimal, texts
// and buffers by their bytes, nullopt for a null element.
Content elementAsContent(const OwnedArray& a, uint32_t i) {
  // Picks the reader by the array's element kind: 10 reads a text, 11 a buffer and 4 a 64-bit
  // integer, while every other kind, kind 3 included, falls through to int32At.
  switch (a.elementKind()) {
    case 10: return contents(a.textAt(i));
    case 11: return contents(a.bufferAt(i));
    case 4: return std::to_string(a.int64At(i));
    default: return std::to_string(a.int32At(i));
  }
}

// The keys the cursor delivers, as Content, in walk order.
std::vector<Content> walkKeys(FastHashTable& t) {
  // Returns an empty vector when the first nextKey call already gives something other than 1.
  std::vector<Content> keys;
  // The cursor is reset first, so the walk does not depend on where an earlier walk on the same
  // table stopped.
  t.resetCursor();
  switch (t.getKeyKind()) {
    case 10:
      // Each loop reuses one holder variable, and it ends on the first nextKey result other than
      // 1.
      for (OwnedText k; t.nextKey(&k) == 1;) keys.push_back(contents(k.get()));
      break;
    case 11:
      for (OwnedByteBuffer k; t.nextKey(&k) == 1;) keys.push_back(contents(k.get()));
      break;
    case 4:
      for (int64_t k = 0; t.nextKey(&k) == 1;) keys.push_back(std::to_string(k));
      break;
    default:
      for (int32_t k = 0; t.nextKey(&k) == 1;) keys.push_back(std::to_string(k));
      break;
  }
  return keys;
}

// Lists the elements in index order, from 0 to size() - 1, so two arrays compare equal only if
// their lengths match and every position matches.
std::vector<Content> arrayContents(const OwnedArray& a) {
  std::vector<Content> out;
  for (uint32_t i = 0; i < a.size(); ++i) out.push_back(elementAsContent(a, i));
  return out;
}

// Gives one distinct text per i; for example, keyText(12) is "k12".
std::string keyText(int i) { return std::string("k").append(std::to_string(i)); }

// Arg::key is given both a number and a text, so one loop fills a table of any key kind. i * 7 -
// 40 runs -40, -33, -26, ..., -5, 2, 9, so numeric keys cross zero and never repeat. An answer of
// 1 means a new key; re-inserting an existing key answers 2, as the walk-order test below shows.
void fill(FastHashTable& t, int n, int32_t valueOf(int)) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(t.insert(Arg::key(t.getKeyKind(), i * 7 - 40, keyText(i)).ref(), Arg::of<int32_t>(valueOf(i)).ref()), 1);
  }
}

TEST_F(ArraysTest, KeyArraysFollowTheWalkForEveryKeyKind) {
  // These four kinds reach each of the four branches in walkKeys and elementAsContent.
  for (const int32_t keyKind : {3, 4, 10, 11}) {
    SCOPED_TRACE(keyKind);
    FastHashTable t;
    ASSERT_EQ(t.create(keyKind, ValueKind::kInt32), 1);
    fill(t, 30, [](int i) { return i; });
    OwnedArray keys;
    ASSERT_EQ(t.keysToArray(&keys), 30);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys.get()->one, 1u);
    EXPECT_EQ(keys.get()->count, 30u);
    EXPECT_EQ(keys.elementKind(), keyKind);
    // The array must match the cursor's walk order, not just hold the same set of keys.
    EXPECT_EQ(arrayContents(keys), walkKeys(t));
  }
}

TEST_F(ArraysTest, ArraysOfAnEmptyDestroyedOrNeverCreatedTable) {
  // Runs both conversions through the same three stages: a table never created, one created but
  // empty, and one destroyed after it held an entry.
  for (const bool values : {false, true}) {
    SCOPED_TRACE(values ? "valuesToArray" : "keysToArray");
    auto toArray = [values](FastHashTable& t, OwnedArray* a) { return values ? t.valuesToArray(a) : t.keysToArray(a); };
    FastHashTable t;
    // A three-element array already sits in the variable, and its address is kept, so the test can
    // tell whether a call replaced it or left it alone.
    OwnedArray held = OwnedArray::allocate(3, 3, nullptr);
    const FastArray* before = held.get();
    EXPECT_EQ(toArray(t, &held), 0);  // never created: untouched
    EXPECT_EQ(held.get(), before);

    ASSERT_EQ(t.create(KeyKind::kText, ValueKind::kText), 1);
    OwnedArray a;
    // An empty but created table also answers 0, yet unlike the never-created table it hands back
    // an array, of size 0.
    EXPECT_EQ(toArray(t, &a), 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get()->one, 1u);
    EXPECT_EQ(a.size(), 0u);

    ASSERT_EQ(t.insert(Arg::text("x").ref(), Arg::text("y").ref()), 1);
    ASSERT_EQ(toArray(t, &a), 1);
    // destroy empties the table without making it uncreated, so the next call still answers with
    // an array.
    t.destroy();
    EXPECT_EQ(toArray(t, &a), 0);  // the kinds survive destroy, the entries do not
    ASSERT_TRUE(a);
    EXPECT_EQ(a.size(), 0u);
  }
}

TEST_F(ArraysTest, ReusedArrayVariablesReleaseTheirEarlierContents) {
  // ASan's leak check catches any text or buffer of an earlier result that
  // is not freed when the variable is filled again.
  for (const int32_t kind : {10, 11}) {
    SCOPED_TRACE(kind);
    FastHashTable t;
    ASSERT_EQ(t.create(kind, kind), 1);
    OwnedArray keys;
    OwnedArray values;
    OwnedArray matching;
    // Each round adds one key with the same value, so every array grows by one, and the arrays
    // already held in keys, values and matching are replaced each time.
    for (int round = 1; round <= 3; ++round) {
      const std::string s = keyText(round);
      const Arg value = kind == 10 ? Arg::text("v") : Arg::bytes("v");
      ASSERT_EQ(t.insert(Arg::key(kind, 0, s).ref(), value.ref()), 1);
      ASSERT_EQ(t.keysToArray(&keys), round);
      ASSERT_EQ(t.valuesToArray(&values), round);
      // Every key maps to the one value, so the match list must equal the full key array, in the
      // same order.
      ASSERT_EQ(t.keysWithValue(value.ref(), &matching), round);
      EXPECT_EQ(arrayContents(keys), arrayContents(matching));
      for (const Content& v : arrayContents(values)) EXPECT_EQ(v, "v");
    }
  }
}

// Fields go under keys 0, 1, ... in order. For a kind whose size is not 8, only the low 32 bits of
// each field are stored.
struct ValuesRow {
  int32_t valueKind;
  std::vector<uint64_t> fields;  // as stored, 4 or 8 bytes
};

TEST_F(ArraysTest, ValueArraysCarryTheStoredFields) {
  const ValuesRow rows[] = {
      {ValueKind::kInt16, {1, 0xFFFFFFFFu}},  // 1 and -1 as 4-byte fields
      {ValueKind::kInt32, {0x80000000u, 7}},
      {ValueKind::kInt64, {0x8000000000000001u, 2}},
      {ValueKind::kFloat, {0x7FC00000u, 0x80000000u}},
      {ValueKind::kDouble, {0x7FF8000000000001u, 0x3FF0000000000000u}},
      {ValueKind::kBool, {0, 1}},
      {ValueKind::kDateTime, {0x40E5F90000000000u, 0}},
  };
  for (const ValuesRow& row : rows) {
    SCOPED_TRACE(row.valueKind);
    FastHashTable t;
    ASSERT_EQ(t.create(KeyKind::kInt32, row.valueKind), 1);
    // A kind whose valueSizeOf is 8 takes a uint64_t and any other kind a uint32_t; the kInt16
    // row's 0xFFFFFFFF therefore goes in as a 4-byte field.
    const bool wide = valueSizeOf(row.valueKind) == 8;
    for (size_t i = 0; i < row.fields.size(); ++i) {
      const Arg v = wide ? Arg::of<uint64_t>(row.fields[i]) : Arg::of<uint32_t>(static_cast<uint32_t>(row.fields[i]));
      ASSERT_EQ(t.insert(Arg::of(static_cast<int32_t>(i)).ref(), v.ref()), 1);  // keys 0, 1: walk order
    }
    OwnedArray a;
    ASSERT_EQ(t.valuesToArray(&a), static_cast<int32_t>(row.fields.size()));
    EXPECT_EQ(a.elementWidth(), wide ? 8u : 4u);
    for (uint32_t i = 0; i < a.size(); ++i) {
      uint64_t element = 0;
      // Exactly elementWidth bytes are copied into a zeroed word, so the stored bits are compared
      // as integers, and NaN payloads and signed zeros survive.
      std::memcpy(&element, a.element(i), a.elementWidth());
      EXPECT_EQ(element, row.fields[i]);
    }
  }
}

// The stored texts "zero", "" and no text come back as "zero", nullopt and nullopt, so an empty
// text and a missing one give the same null element.
TEST_F(ArraysTest, TextAndBufferValueArraysHoldCopiesOrNull) {
  FastHashTable texts;
  ASSERT_EQ(texts.create(KeyKind::kInt32, ValueKind::kText), 1);
  ASSERT_EQ(texts.insert(Arg::of(0).ref(), Arg::text("zero").ref()), 1);
  ASSERT_EQ(texts.insert(Arg::of(1).ref(), Arg::text("").ref()), 1);
  ASSERT_EQ(texts.insert(Arg::of(2).ref(), Arg::text(std::nullopt).ref()), 1);
  OwnedArray a;
  ASSERT_EQ(texts.valuesToArray(&a), 3);
  EXPECT_EQ(arrayContents(a), (std::vector<Content>{"zero", std::nullopt, std::nullopt}));

  FastHashTable buffers;
  ASSERT_EQ(buffers.create(KeyKind::kInt32, ValueKind::kBytes), 1);
  // A two-byte buffer that starts with a NUL checks that buffer elements keep their length instead
  // of stopping at the NUL; the empty buffer comes back null, like the empty text.
  ASSERT_EQ(buffers.insert(Arg::of(0).ref(), Arg::bytes(std::string_view("\0\1", 2)).ref()), 1);
  ASSERT_EQ(buffers.insert(Arg::of(1).ref(), Arg::bytes("").ref()), 1);
  ASSERT_EQ(buffers.valuesToArray(&a), 2);  // also releases the text array
  EXPECT_EQ(arrayContents(a), (std::vector<Content>{std::string("\0\1", 2), std::nullopt}));
}

// "Which keys map to this?" asked of a key from the array the answer goes
// into: the array's old contents were released before the value was read, so
// the search compared freed memory (and found nothing in a release build).
TEST_F(ArraysTest, KeysWithValueMayBeAskedAboutAnElementOfItsOwnArray) {
  for (const int32_t kind : {10, 11}) {
    SCOPED_TRACE(kind);
    FastHashTable t;
    ASSERT_EQ(t.create(kind, kind), 1);
    // The element pointer taken further down points into storage that the array itself owns.
    const std::string a = "a long enough text to live on the heap";
    const std::string b = "another long text, also on the heap";
    const Arg argA = kind == 10 ? Arg::text(a) : Arg::bytes(a);
    const Arg argB = kind == 10 ? Arg::text(b) : Arg::bytes(b);
    // Two keys hold the value a: key b, and key a itself.
    ASSERT_EQ(t.insert(argB.ref(), argA.ref()), 1);  // b -> a
    ASSERT_EQ(t.insert(argA.ref(), argA.ref()), 1);  // a -> a
    OwnedArray keys;
    ASSERT_EQ(t.keysWithValue(argA.ref(), &keys), 2);
    // The key a, taken from the array, as the value asked about.
    const void* element = nullptr;
    for (uint32_t i = 0; i < keys.size(); ++i) {
      // Picks out the element whose content equals a and keeps its text or buffer pointer, which
      // still belongs to keys.
      if (elementAsContent(keys, i) == a) element = kind == 10 ? static_cast<const void*>(keys.textAt(i))
                                                                 : static_cast<const void*>(keys.bufferAt(i));
    }
    ASSERT_NE(element, nullptr);
    // keys is both where the asked value lives and where the answer goes, so the call has to
    // compare before it replaces the array, and it must still find both keys.
    EXPECT_EQ(t.keysWithValue(&element, &keys), 2);
    EXPECT_EQ(keys.size(), 2u);
  }
}

// A null array is an output not given: the operations only count.
TEST_F(ArraysTest, NullArraysOnlyCount) {
  FastHashTable t;
  ASSERT_EQ(t.create(3, 3), 1);
  // The values 0, 1, 0, 1, 0 give value 0 three keys and value 7 none, which is where the counts
  // below come from.
  fill(t, 5, [](int i) { return i % 2; });
  EXPECT_EQ(t.keysToArray(nullptr), 5);
  EXPECT_EQ(t.valuesToArray(nullptr), 5);
  EXPECT_EQ(t.keysWithValue(Arg::of<int32_t>(0).ref(), nullptr), 3);
  EXPECT_EQ(t.keysWithValue(Arg::of<int32_t>(7).ref(), nullptr), 0);
}

enum class ArrayCall { keys, values, keysWithValue };

// In a child process: a table of eight 4 MiB text keys (and values, or the
// one value "v" for keysWithValue), then the call with some 10 MiB of
// address space left, so that the array itself fits and the copies in it run
// out. 0 when the answer is 0 and the variable holds no array.
int arrayWithLittleMemoryLeft(ArrayCall call) {
  FastHashTable t;
  if (t.create(KeyKind::kText, ValueKind::kText) != 1) return 2;
  // Adds eight keys, 'a' through 'h', each 4 MiB of one letter, so every copy placed in an array
  // is large.
  for (char c = 'a'; c < 'i'; ++c) {
    const std::string big(4 << 20, c);
    const Arg value = Arg::text(call == ArrayCall::keysWithValue ? std::string("v") : big);
    if (t.insert(Arg::text(big).ref(), value.ref()) != 1) return 3;
  }
  if (!test::leaveAddressSpace(std::size_t{10} << 20)) return 4;
  OwnedArray a;
  int32_t n = 0;
  switch (call) {
    case ArrayCall::keys: n = t.keysToArray(&a); break;
    case ArrayCall::values: n = t.valuesToArray(&a); break;
    case ArrayCall::keysWithValue: n = t.keysWithValue(Arg::text("v").ref(), &a); break;
  }
  // Exit code 0 means the call answered 0 and left the variable empty, and 1 means any other
  // outcome. Codes 2 to 4 mark a setup step that failed, so the exit code tells a failed setup
  // apart from a wrong answer.
  return n == 0 && !a ? 0 : 1;
}

// Arrays go out whole or not at all: a copy that gets no memory gives 0 and
// no array, never an array with holes.
TEST_F(ArraysTest, ACopyThatGetsNoMemoryGivesNoArray) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs the address space this test takes away";
#endif
  for (const ArrayCall call : {ArrayCall::keys, ArrayCall::values, ArrayCall::keysWithValue}) {
    SCOPED_TRACE(static_cast<int>(call));
    // Each call runs in a child process under EXPECT_EXIT, so the address-space limit set there
    // never reaches the test runner.
    EXPECT_EXIT(std::_Exit(arrayWithLittleMemoryLeft(call)), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(ArraysTest, KeysWithValueCollectsInWalkOrderPastItsFirstRoom) {
  // 0, 16, 20 and 33 matches: none, exactly the first room, past it, past twice.
  for (const int matches : {0, 16, 20, 33}) {
    // Key kinds 3 and 10 cover one numeric and one text key table.
    for (const int32_t keyKind : {3, 10}) {
      SCOPED_TRACE(::testing::Message() << matches << " matches, key kind " << keyKind);
      FastHashTable t;
      ASSERT_EQ(t.create(keyKind, ValueKind::kInt32), 1);
      // All 40 keys start with value 0. The loop below then sets the first `matches` of them to 5,
      // and each of those inserts answers 2 because it replaces the value of a key that already
      // exists.
      fill(t, 40, [](int) { return 0; });
      for (int i = 0; i < matches; ++i) {
        const Arg key = Arg::key(keyKind, i * 7 - 40, keyText(i));
        ASSERT_EQ(t.insert(key.ref(), Arg::of<int32_t>(5).ref()), 2);
      }
      std::vector<Content> expected;
      {
        OwnedArray keys;
        OwnedArray values;
        t.keysToArray(&keys);
        t.valuesToArray(&values);
        // This relies on index i of the key array and index i of the value array naming the same
        // entry, so expected lists the keys with value 5 in walk order.
        for (uint32_t i = 0; i < keys.size(); ++i)
          if (values.int32At(i) == 5) expected.push_back(elementAsContent(keys, i));
      }
      OwnedArray found;
      ASSERT_EQ(t.keysWithValue(Arg::of<int32_t>(5).ref(), &found), matches);
      ASSERT_TRUE(found);
      EXPECT_EQ(found.get()->one, 1u);
      EXPECT_EQ(found.size(), static_cast<uint32_t>(matches));
      EXPECT_EQ(arrayContents(found), expected);
    }
  }
}

TEST_F(ArraysTest, ValueSearchRefusals) {
  // A two-element array with a known address shows which refusals leave the variable untouched.
  OwnedArray held = OwnedArray::allocate(2, 3, nullptr);
  const FastArray* before = held.get();
  const Arg zero = Arg::of<int32_t>(0);

  FastHashTable t;
  EXPECT_EQ(t.containsValue(zero.ref()), 0);  // not created
  EXPECT_EQ(t.keysWithValue(zero.ref(), &held), 0);
  EXPECT_EQ(held.get(), before);

  test::CountingHandler handler;
  FastHashTable handled;
  // The handler is set before create. A table of the handled value kind refuses value search: both
  // calls give 0, and the held array stays as it was.
  handled.setValueHandler(&handler);
  ASSERT_EQ(handled.create(KeyKind::kInt32, ValueKind::kHandled), 1);
  ASSERT_EQ(handled.insert(zero.ref(), zero.ref()), 1);
  EXPECT_EQ(handled.containsValue(zero.ref()), 0);
  EXPECT_EQ(handled.keysWithValue(zero.ref(), &held), 0);
  EXPECT_EQ(held.get(), before);

  FastHashTable texts;
  ASSERT_EQ(texts.create(KeyKind::kInt32, ValueKind::kText), 1);
  ASSERT_EQ(texts.insert(zero.ref(), Arg::text(std::nullopt).ref()), 1);
  // Asking for a missing text also gives 0, but here the variable is replaced by an empty array,
  // unlike the refusals above.
  const Arg absent = Arg::text(std::nullopt);
  EXPECT_EQ(texts.containsValue(absent.ref()), 0);
  EXPECT_EQ(texts.keysWithValue(absent.ref(), &held), 0);  // an empty array
  ASSERT_TRUE(held);
  EXPECT_EQ(held.size(), 0u);
}

// Takes the raw bit patterns of floats and doubles, so rows can store them as integer fields with
// -0.0 and NaN exactly as they are.
uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
// The float's 32 bits end up in the low half of the result, the same width a 4-byte field takes in
// numericArg.
uint64_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A row stores either numeric fields or contents, and asks on the same side: rows with
// storedContents use givenContent, and all others use given.
struct EqualityRow {
  const char* what;
  int32_t valueKind;
  std::vector<uint64_t> stored;  // numeric kinds: the fields
  std::vector<Content> storedContents;  // kinds 10, 11
  uint64_t given;
  Content givenContent;
  int expectedMatches;
};

TEST_F(ArraysTest, ValueEqualityByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // Each precision stores +0, NaN and 1, so one list serves the signed-zero row, the NaN rows and
  // the plain-match row.
  const std::vector<uint64_t> doubles = {bitsOf(0.0), bitsOf(nan), bitsOf(1.0)};
  const std::vector<uint64_t> floats = {bitsOf(0.0f), bitsOf(nanf), bitsOf(1.0f)};
  const std::vector<Content> texts = {"", "ab", "abc", std::nullopt};
  const std::vector<Content> buffers = {std::string("a\0b", 3), "a", ""};
  // As an example, the int64 row stores 0x100000005 and 5 and asks for 5; only the second field
  // matches, because the first differs in its upper 32 bits.
  const EqualityRow rows[] = {
      {"double -0 equals +0", 6, doubles, {}, bitsOf(-0.0), {}, 1},
      {"double NaN equals nothing", 6, doubles, {}, bitsOf(nan), {}, 0},
      {"double NaN with the stored bits", 6, doubles, {}, doubles[1], {}, 0},
      {"double 1", 6, doubles, {}, bitsOf(1.0), {}, 1},
      {"float -0 equals +0", 5, floats, {}, bitsOf(-0.0f), {}, 1},
      {"float NaN equals nothing", 5, floats, {}, floats[1], {}, 0},
      {"int16 compares the whole 4-byte field", 2, {0x00010001u, 1}, {}, 1, {}, 1},
      {"int32 repeated", 3, {7, 7, 8}, {}, 7, {}, 2},
      {"date-time compares bytes: -0 is not +0", 8, {bitsOf(0.0), bitsOf(0.0)}, {}, bitsOf(-0.0), {}, 0},
      {"int64 high half counts", 4, {0x100000005u, 5}, {}, 5, {}, 1},
      {"text", 10, {}, texts, 0, "ab", 1},
      {"text prefix of a stored one", 10, {}, texts, 0, "a", 0},
      {"text longer than a stored one", 10, {}, texts, 0, "abcd", 0},
      {"empty text equals nothing, not even an empty stored one", 10, {}, texts, 0, "", 0},
      {"buffer with a NUL", 11, {}, buffers, 0, std::string("a\0b", 3), 1},
      {"buffer differing after the NUL", 11, {}, buffers, 0, std::string("a\0c", 3), 0},
      {"empty buffer", 11, {}, buffers, 0, "", 0},
  };
  for (const EqualityRow& row : rows) {
    SCOPED_TRACE(row.what);
    FastHashTable t;
    ASSERT_EQ(t.create(KeyKind::kInt32, row.valueKind), 1);
    const bool wide = valueSizeOf(row.valueKind) == 8;
    auto numberArg = [wide](uint64_t bits) {
      return wide ? Arg::of<uint64_t>(bits) : Arg::of<uint32_t>(static_cast<uint32_t>(bits));
    };
    auto contentArg = [&row](const Content& c) { return row.valueKind == 10 ? Arg::text(c) : Arg::bytes(c); };
    int32_t key = 0;
    // key++ runs across both loops, so the keys are 0, 1, 2, ... whichever kind of value is
    // stored.
    for (uint64_t field : row.stored) ASSERT_EQ(t.insert(Arg::of(key++).ref(), numberArg(field).ref()), 1);
    for (const Content& c : row.storedContents) ASSERT_EQ(t.insert(Arg::of(key++).ref(), contentArg(c).ref()), 1);
    const Arg given = row.storedContents.empty() ? numberArg(row.given) : contentArg(row.givenContent);
    // containsValue gives 1 for any match and 0 for none, while keysWithValue must count every
    // matching key.
    EXPECT_EQ(t.containsValue(given.ref()), row.expectedMatches > 0 ? 1 : 0);
    OwnedArray keys;
    EXPECT_EQ(t.keysWithValue(given.ref(), &keys), row.expectedMatches);
  }
}

}  // namespace
}  // namespace linemint
