// Fuzz body for FastHashTable's operations, also replayed over its committed
// corpus as a unit test (fuzz_fast_table_ops_replay).
//
// The first byte chooses the kinds (text or byte-buffer keys, 32-bit or text
// values), the hash family, automatic shrinking and the load factor; the rest
// is a program of inserts, removals, lookups, arithmetic, cursor walks, arrays
// and image round trips over keys of any length, each checked against a
// std::map. After every step the table's invariants must hold and its entries
// must be the model's.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fasthash/fast_hash_table.h"
#include "image_test_support.h"
#include "tests/support/fuzz_check.h"

namespace {

using namespace linemint;
namespace t = linemint::test;

// Reads the program: bytes in order, zeros once it is used up.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(size_t n) {
    n = n < size_ - at_ ? n : size_ - at_;
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The model's value: the 4 bytes of a 32-bit value, or a text (an empty text
// is stored as no text at all).
using Model = std::map<std::string, std::string>;

struct Table {
  int32_t keyKind;
  int32_t valueKind;
  bool textValues() const { return valueKind == ValueKind::kText; }
};

// A caller's value variable.
class ValueArgument {
 public:
  ValueArgument(bool text, const std::string& v) : text_(v) {
    std::memcpy(&number_, v.data(), v.size() < 4 ? v.size() : 4);
    pointer_ = text_.c_str();
    ref_ = text ? static_cast<const void*>(&pointer_) : static_cast<const void*>(&number_);
  }
  const void* ref() const { return ref_; }

 private:
  std::string text_;
  int32_t number_ = 0;
  const char* pointer_;
  const void* ref_;
};

// The model's entries as the table's walk gives them (key bytes, value bytes
// with a null text block for an absent text), sorted for comparison.
std::multiset<std::pair<std::string, std::string>> sortedEntries(const std::vector<t::Entry>& entries) {
  std::multiset<std::pair<std::string, std::string>> sorted;
  for (const t::Entry& e : entries) sorted.emplace(e.key, e.valueIsNull ? std::string("(null)") : e.value);
  return sorted;
}

std::multiset<std::pair<std::string, std::string>> sortedModel(const Model& model, const Table& kinds) {
  std::multiset<std::pair<std::string, std::string>> sorted;
  for (const auto& [k, v] : model) sorted.emplace(k, kinds.textValues() && v.empty() ? std::string("(null)") : v);
  return sorted;
}

void checkTable(const FastHashTable& table, const Model& model, const Table& kinds) {
  FUZZ_CHECK(table.validate() == nullptr);
  FUZZ_CHECK(table.getCount() == static_cast<int32_t>(model.size()));
  FUZZ_CHECK(sortedEntries(t::entriesOf(table)) == sortedModel(model, kinds));
}

// A full walk of the public cursor: every entry once, with its value.
void checkWalk(FastHashTable& table, const Model& model, const Table& kinds) {
  std::set<std::string> delivered;
  OwnedText keyText;
  OwnedByteBuffer keyBuffer;
  OwnedText valueText;
  int32_t value32 = 0;
  void* keyOut = kinds.keyKind == KeyKind::kText ? static_cast<void*>(&keyText) : static_cast<void*>(&keyBuffer);
  void* valueOut = kinds.textValues() ? static_cast<void*>(&valueText) : static_cast<void*>(&value32);
  table.resetCursor();
  while (table.next(keyOut, valueOut) == 1) {
    const std::string key = kinds.keyKind == KeyKind::kText
                                ? std::string(keyText.get())
                                : std::string(reinterpret_cast<const char*>(keyBuffer->bytes()), keyBuffer->length);
    FUZZ_CHECK(delivered.insert(key).second);
    const auto it = model.find(key);
    FUZZ_CHECK(it != model.end());
    if (kinds.textValues()) {
      FUZZ_CHECK((valueText.get() == nullptr ? std::string() : std::string(valueText.get())) == it->second);
    } else {
      FUZZ_CHECK(std::memcmp(&value32, it->second.data(), 4) == 0);
    }
  }
  FUZZ_CHECK(delivered.size() == model.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  t::initPlatformOnce();
  if (size == 0) return 0;
  Program program(data, size);
  const uint8_t settings = program.byte();
  const Table kinds{settings & 1 ? KeyKind::kBytes : KeyKind::kText, settings & 2 ? ValueKind::kText : ValueKind::kInt32};
  const float loadFactors[4] = {0.75f, 0.5f, 0.9f, 0.25f};
  const platform::CpuFeatures saved = platform::cpuFeatures;
  platform::CpuFeatures features = saved;
  if (settings & 4) features.sse42 = 0;
  platform::setCpuFeaturesForTesting(features);

  FastHashTable table;
  FUZZ_CHECK(table.create(kinds.keyKind, kinds.valueKind, std::nullopt, loadFactors[(settings >> 4) & 3],
                          (settings & 8) ? 0 : 1) == 1);
  Model model;
  std::vector<std::string> keys;  // every key made so far, for repeats

  while (!program.done()) {
    const uint8_t op = program.byte();
    // The key: one made before, or a new one of 0 to 255 bytes (or longer).
    std::string key;
    if ((op & 0x80) && !keys.empty()) {
      key = keys[program.byte() % keys.size()];
    } else {
      size_t length = program.byte();
      if (length == 255) length += size_t{program.byte()} * 16;
      key = program.bytes(length);
      keys.push_back(key);
    }
    // What the table stores of it: text keys end at their first NUL; an empty
    // key is never stored.
    const std::string stored = kinds.keyKind == KeyKind::kText ? key.substr(0, key.find('\0')) : key;
    const t::KeyArgument keyArg(kinds.keyKind, stored);
    const bool storable = !stored.empty();
    const auto found = model.find(stored);

    switch (op & 7) {
      case 0:
      case 1: {
        std::string value = kinds.textValues() ? program.bytes(program.byte() % 8) : program.bytes(4);
        if (kinds.textValues()) value = value.substr(0, value.find('\0'));
        value.resize(kinds.textValues() ? value.size() : 4, '\0');
        const ValueArgument valueArg(kinds.textValues(), value);
        FUZZ_CHECK(table.insert(keyArg.ref(), valueArg.ref()) == (!storable ? 0 : found != model.end() ? 2 : 1));
        if (storable) model[stored] = value;
        break;
      }
      case 2:
        FUZZ_CHECK(table.remove(keyArg.ref()) == (found != model.end() ? 1 : 0));
        if (found != model.end()) model.erase(found);
        break;
      case 3: {
        FUZZ_CHECK(table.contains(keyArg.ref()) == (found != model.end() ? 1 : 0));
        int32_t isThere = -1;
        const TaggedValue v = table.get(keyArg.ref(), &isThere);
        FUZZ_CHECK(isThere == (found != model.end() ? 1 : 0));
        if (found != model.end() && kinds.textValues()) {
          FUZZ_CHECK((v.text.get() == nullptr ? std::string() : std::string(v.text.get())) == found->second);
        } else if (found != model.end()) {
          FUZZ_CHECK(std::memcmp(&v.payload, found->second.data(), 4) == 0);
        }
        break;
      }
      case 4: {
        // Arithmetic on 32-bit values: an addition that wraps.
        const int32_t operand = static_cast<int8_t>(program.byte());
        int32_t result = 0;
        const int32_t done = table.adjustValue(keyArg.ref(), &operand, AdjustOp::add, &result);
        FUZZ_CHECK(done == (found != model.end() && !kinds.textValues() ? 1 : 0));
        if (done == 1) {
          uint32_t before;
          std::memcpy(&before, found->second.data(), 4);
          const uint32_t after = before + static_cast<uint32_t>(operand);
          std::memcpy(found->second.data(), &after, 4);
          FUZZ_CHECK(static_cast<uint32_t>(result) == after);
        }
        break;
      }
      case 5:
        checkWalk(table, model, kinds);
        break;
      case 6: {
        // The image reads back into the same entries, in the same walk order.
        const OwnedByteBuffer image = table.serialize();
        FUZZ_CHECK(image != nullptr);
        FastHashTable copy;
        FUZZ_CHECK(copy.deserialize(image.get()) == 1);
        FUZZ_CHECK(copy.validate() == nullptr);
        FUZZ_CHECK(t::entriesOf(copy) == t::entriesOf(table));
        break;
      }
      default: {
        OwnedArray array;
        FUZZ_CHECK(table.keysToArray(&array) == static_cast<int32_t>(model.size()));
        FUZZ_CHECK(array.size() == model.size());
        if (found != model.end()) {
          const ValueArgument valueArg(kinds.textValues(), found->second);
          int32_t same = 0;
          for (const auto& [k, v] : model) same += v == found->second ? 1 : 0;
          FUZZ_CHECK(table.keysWithValue(valueArg.ref(), nullptr) == (kinds.textValues() && found->second.empty() ? 0 : same));
        }
        break;
      }
    }
    checkTable(table, model, kinds);
  }
  platform::setCpuFeaturesForTesting(saved);
  return 0;
}
