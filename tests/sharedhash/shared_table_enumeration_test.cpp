// keys, values, keysWithValue, containsValue and forEach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sharedhash/shared_hash_table.h"
#include "sharedhash/word_rules.h"
#include "table_test_support.h"

namespace linemint {
namespace {

using testing::textOf;

// Converts each word of the array to its integer, in array order, so that enumeration order can be
// compared against a plain vector.
std::vector<int32_t> integers(const KeyWordArray& a) {
  std::vector<int32_t> out;
  for (KeyWord w : a) out.push_back(w.asInteger());
  return out;
}

// {1 -> 10, 12 -> 20, 2 -> 30} in a default table: 1 and 12 share bucket 1,
// so the enumeration order is 12, 1, 2.
SharedHashTable sampleTable() {
  SharedHashTable t;
  t.create(kIntegerKind, kIntegerKind);
  t.insert(KeyWord::integer(1), KeyWord::integer(10));
  // 12 % 11 is 1, the same bucket as key 1, and a new node goes to the head of its chain, so 12 is
  // enumerated before 1.
  t.insert(KeyWord::integer(12), KeyWord::integer(20));
  t.insert(KeyWord::integer(2), KeyWord::integer(30));
  return t;
}

TEST(SharedTableEnumeration, KeysAndValuesInEnumerationOrder) {
  SharedHashTable t = sampleTable();
  KeyWordArray a;
  // keys returns the count and fills the array; the same array is passed to values below, which
  // replaces its contents rather than appending to them.
  EXPECT_EQ(t.keys(a), 3);
  EXPECT_EQ(integers(a), (std::vector<int32_t>{12, 1, 2}));
  EXPECT_EQ(t.values(a), 3);
  EXPECT_EQ(integers(a), (std::vector<int32_t>{20, 10, 30}));
  // The array block: word 1, count, then the words.
  const auto* header = static_cast<const uint32_t*>(a.block());
  EXPECT_EQ(header[0], 1u);
  EXPECT_EQ(header[1], 3u);
}

TEST(SharedTableEnumeration, KeysWithValueReplacesTheCallersArray) {
  SharedHashTable t = sampleTable();
  KeyWordArray a;
  // Only key 1 maps to 10, so the result is a single key.
  EXPECT_EQ(t.keysWithValue(KeyWord::integer(10), a), 1);
  EXPECT_EQ(integers(a), (std::vector<int32_t>{1}));
  // With no match the count is 0, and the earlier result in the array is replaced by an empty
  // array that still owns a block.
  EXPECT_EQ(t.keysWithValue(KeyWord::integer(99), a), 0);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(a.hasBlock());

  t.insert(KeyWord::integer(23), KeyWord::integer(10));  // bucket 1 again, at its head
  // 23 % 11 is 1, so 23 precedes 1 in bucket 1; 12 is skipped because its value is 20.
  EXPECT_EQ(t.keysWithValue(KeyWord::integer(10), a), 2);
  EXPECT_EQ(integers(a), (std::vector<int32_t>{23, 1}));
}

TEST(SharedTableEnumeration, EmptyTable) {
  SharedHashTable t;
  ASSERT_TRUE(t.create(kTextKind, kTextKind));
  // The array starts with four words, to show that keys on an empty table replaces it with an
  // empty one instead of leaving the old count.
  KeyWordArray a = KeyWordArray::withCount(4);
  EXPECT_EQ(t.keys(a), 0);
  EXPECT_TRUE(a.empty());
  a = KeyWordArray::withCount(4);
  EXPECT_EQ(t.values(a), 0);
  EXPECT_TRUE(a.empty());
  EXPECT_FALSE(t.containsValue(KeyWord::text(nullptr)));
  // The visitor lambdas stay captureless, so the count is kept in a static and reset before use.
  static int calls;
  calls = 0;
  // Returning 0 asks the walk to continue, so the count equals the number of entries visited.
  t.forEach([](KeyWord, KeyWord, int32_t) -> int32_t { return ++calls, 0; });
  EXPECT_EQ(calls, 0);
}

TEST(SharedTableEnumeration, NotCreatedLeavesTheArrayAsItWas) {
  // t is never created, unlike the empty table above.
  SharedHashTable t;
  KeyWordArray a = KeyWordArray::withCount(2);
  a.data()[0] = KeyWord::integer(7);
  const void* block = a.block();
  EXPECT_EQ(t.keys(a), 0);
  EXPECT_EQ(t.values(a), 0);
  EXPECT_EQ(t.keysWithValue(KeyWord::integer(0), a), 0);
  // On a table that was never created, keys, values and keysWithValue leave the caller's block and
  // its words untouched; a created empty table empties the array instead.
  EXPECT_EQ(a.block(), block);
  EXPECT_EQ(a[0].asInteger(), 7);
  EXPECT_FALSE(t.containsValue(KeyWord::integer(0)));
  // This visitor fails the test if it is ever called.
  t.forEach([](KeyWord, KeyWord, int32_t) -> int32_t { ADD_FAILURE() << "called"; return 0; });
}

// Words handed out are the table's copies, not the caller's texts.
TEST(SharedTableEnumeration, WordsAreBorrowedCopies) {
  SharedHashTable t;
  ASSERT_TRUE(t.create(kTextKind, kTextKind));
  const char key[] = "key";
  const char value[] = "value";
  t.insert(KeyWord::text(key), KeyWord::text(value));
  KeyWordArray keys, values;
  ASSERT_EQ(t.keys(keys), 1);
  ASSERT_EQ(t.values(values), 1);
  // The key word points at the table's own copy, not at the caller's array.
  EXPECT_NE(keys[0].asText(), key);
  EXPECT_EQ(textOf(keys[0]), "key");
  // The default table has 11 buckets, so bucketIndex with 11 finds the one node; the word handed
  // out is that node's key word itself.
  EXPECT_EQ(keys[0], t.record()->buckets[bucketIndex(hashWord(kTextKind, KeyWord::text(key)), 11)]->key);
  EXPECT_EQ(values[0], t.get(KeyWord::text("key")));
  EXPECT_EQ(textOf(values[0]), "value");
}

TEST(SharedTableEnumeration, ContainsValueByContent) {
  SharedHashTable t;
  ASSERT_TRUE(t.create(kIntegerKind, kTextKind));
  t.insert(KeyWord::integer(1), KeyWord::text("one"));
  std::string other = "one";  // a different copy of equal text
  // containsValue compares text content, so an equal string stored at another address still
  // matches.
  EXPECT_TRUE(t.containsValue(KeyWord::text(other.c_str())));
  EXPECT_FALSE(t.containsValue(KeyWord::text("on")));
  EXPECT_FALSE(t.containsValue(KeyWord::text(nullptr)));
  // A null value is stored and found, while the empty text stays distinct from null.
  t.insert(KeyWord::integer(2), KeyWord::text(nullptr));
  EXPECT_TRUE(t.containsValue(KeyWord::text(nullptr)));
  EXPECT_FALSE(t.containsValue(KeyWord::text("")));

  SharedHashTable b;
  ASSERT_TRUE(b.create(kIntegerKind, kByteStringKind));
  // The explicit length of 3 keeps the embedded zero byte, so the comparison must cover every byte
  // of the block, not stop at the first zero.
  const std::string_view withNul("a\0b", 3);
  b.insert(KeyWord::integer(1), KeyWord::bytes(testing::block(withNul).get()));
  EXPECT_TRUE(b.containsValue(KeyWord::bytes(testing::block(withNul).get())));
  EXPECT_FALSE(b.containsValue(KeyWord::bytes(testing::block("a").get())));
}

// Visitors record what they see through these, since userData is a plain integer.
std::vector<std::pair<int32_t, int32_t>> seen;
// Receives the userData of each call, in visit order.
std::vector<int32_t> userDataSeen;
// The handle that the visitors reach through, since they cannot capture it.
SharedHashTable* walked = nullptr;

// Returns 0 so that the walk continues.
int32_t recordEntry(KeyWord key, KeyWord value, int32_t userData) {
  seen.emplace_back(key.asInteger(), value.asInteger());
  userDataSeen.push_back(userData);
  return 0;
}

TEST(SharedTableForEach, VisitsEveryEntryInOrderWithUserData) {
  SharedHashTable t = sampleTable();
  seen.clear();
  userDataSeen.clear();
  t.forEach(recordEntry, 42);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{12, 20}, {1, 10}, {2, 30}}));
  EXPECT_EQ(userDataSeen, (std::vector<int32_t>{42, 42, 42}));
  userDataSeen.clear();
  // With no userData given, each call receives 0.
  t.forEach(recordEntry);
  EXPECT_EQ(userDataSeen, (std::vector<int32_t>{0, 0, 0}));
  // A null visitor is accepted and visits nothing.
  t.forEach(nullptr);
}

TEST(SharedTableForEach, NonzeroStopsAtOnce) {
  SharedHashTable t = sampleTable();
  static int calls;
  calls = 0;
  // The first call returns 1, and any nonzero return ends the walk at once.
  t.forEach([](KeyWord, KeyWord, int32_t) -> int32_t { return ++calls; });
  EXPECT_EQ(calls, 1);
  calls = 0;
  // A negative return stops the walk as well.
  t.forEach([](KeyWord, KeyWord, int32_t) -> int32_t { return -(++calls); });
  EXPECT_EQ(calls, 1);
  calls = 0;
  // userData is used as the key to stop at: the order is 12, 1, 2, so the walk stops on the second
  // call.
  t.forEach([](KeyWord key, KeyWord, int32_t stopAt) -> int32_t {
    ++calls;
    return key.asInteger() == stopAt ? 1 : 0;
  }, 1);
  EXPECT_EQ(calls, 2);
}

// While a walk runs the table can be read but not changed, through any handle.
TEST(SharedTableForEach, MutationDuringTheWalkIsRefused) {
  SharedHashTable t = sampleTable();
  // other shares t's table, so the refusals below show that the guard belongs to the table and not
  // to the handle doing the walk.
  SharedHashTable other = t;
  walked = &other;
  static int checks;
  checks = 0;
  t.forEach([](KeyWord key, KeyWord value, int32_t) -> int32_t {
    SharedHashTable& h = *walked;
    EXPECT_EQ(h.insert(KeyWord::integer(100), KeyWord::integer(1)), -1);
    EXPECT_EQ(h.insert(key, KeyWord::integer(1)), -1);  // not even a replacement
    EXPECT_FALSE(h.remove(key));
    // removeAll returns nothing; the count of 3 below shows that it did nothing.
    h.removeAll();
    EXPECT_EQ(h.count(), 3);
    EXPECT_EQ(h.get(key), value);
    KeyWordArray keys;
    EXPECT_EQ(h.keys(keys), 3);
    // A nested walk is a read too.
    static int inner;
    inner = 0;
    h.forEach([](KeyWord, KeyWord, int32_t) -> int32_t { return ++inner, 0; });
    EXPECT_EQ(inner, 3);
    // The nested walk has ended, but the outer one still blocks changes.
    EXPECT_EQ(h.insert(KeyWord::integer(100), KeyWord::integer(1)), -1);  // outer walk still on
    ++checks;
    return 0;
  });
  EXPECT_EQ(checks, 3);
  EXPECT_VALID(t);
  // After the walk the table changes again.
  EXPECT_EQ(t.insert(KeyWord::integer(100), KeyWord::integer(1)), 0);
  EXPECT_TRUE(t.remove(KeyWord::integer(12)));
  // walkDepth is back to 0 once the walk returns, which is what lets the insert and remove above
  // succeed.
  EXPECT_EQ(t.record()->walkDepth, 0);
}

// A visitor that drops every handle to the table, or re-creates the one it
// walks, does not free the table under the walk; the table goes when the walk ends.
TEST(SharedTableForEach, VisitorMayDropTheHandles) {
  // Block count taken before the test, so that a leak of the old table would show at the end.
  const int64_t blocksBefore = tableBlocksInUseForTesting();
  {
    SharedHashTable t;
    ASSERT_TRUE(t.create(kTextKind, kTextKind));
    for (int i = 0; i < 10; ++i) t.insert(KeyWord::text(std::to_string(i).c_str()), KeyWord::text("v"));
    walked = &t;
    static int calls;
    calls = 0;
    t.forEach([](KeyWord key, KeyWord value, int32_t) -> int32_t {
      // The first visit drops the only handle, and the second makes it a new integer table; the
      // walk still visits all 10 entries of the old table.
      if (++calls == 1) walked->reset();
      if (calls == 2) walked->create(kIntegerKind, kIntegerKind);
      EXPECT_EQ(std::string(value.asText()), "v");  // still readable
      EXPECT_NE(key.asText(), nullptr);
      return 0;
    });
    EXPECT_EQ(calls, 10);
    EXPECT_TRUE(t.isCreated());
    // t now holds the new, empty integer table, not the one that was walked.
    EXPECT_EQ(t.count(), 0);
  }
  // The walked table is freed once the walk ends, leaving no blocks behind.
  EXPECT_EQ(tableBlocksInUseForTesting(), blocksBefore);
}

}  // namespace
}  // namespace linemint
