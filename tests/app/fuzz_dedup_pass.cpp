// Fuzz body for the pass, also replayed over its committed corpus as a unit
// test (fuzz_dedup_pass_replay).
//
// The first byte chooses the line end (bit 0: LF), the hash family (bit 1:
// the multiply-by-31 sum instead of CRC-32C) and the size of the pieces read
// (bits 2 to 4); the rest is the input file. Both variants must give what an
// independent model gives, once over the file loaded whole and once read in
// pieces: the same output bytes and counts, nothing written for an input that
// counts as empty, the loaded input left as it was, and a valid table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/dedup_pass.h"
#include "app/input_loader.h"
#include "fasthash/fast_hash_table.h"
#include "pass_model.h"
#include "platform/cpu_features.h"
#include "platform/heap.h"
#include "sharedhash/shared_hash_table.h"
#include "tests/support/fuzz_check.h"

namespace {

using namespace linemint;

constexpr std::size_t kPieceSizes[8] = {1, 2, 3, 5, 16, 64, 4096, kPassPieceBytes};

struct Scratch {
  std::string dir;
  std::string input;
  std::string output;
  platform::HeapHandle heap = nullptr;
  platform::CpuFeatures realFeatures{};
};

// Made on first use and never destroyed, so that the exit handler that
// removes its files can still read their names.
const Scratch& scratch() {
  static const Scratch* const s = [] {
    auto* made = new Scratch;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/linemint-fuzz-pass-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    made->dir = pattern;
    made->input = made->dir + "/in.txt";
    made->output = made->dir + "/out.txt";
    platform::probeCpuFeatures();
    platform::resolveHeapEntryPoints();
    made->heap = platform::heapCreate();
    FUZZ_CHECK(made->heap != nullptr);
    made->realFeatures = platform::cpuFeatures;
    std::atexit([] {
      unlink(scratch().input.c_str());
      unlink(scratch().output.c_str());
      rmdir(scratch().dir.c_str());
    });
    return made;
  }();
  return *s;
}

// The whole file at path, or "(none)" when there is none.
std::string contentsOf(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "(none)";
  std::string bytes;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

void checkAgainstModel(const DedupResult& r, const test::PassModel& m, bool empty, const Scratch& s) {
  FUZZ_CHECK(!r.error.failed());
  FUZZ_CHECK(r.linesRead == m.read);
  FUZZ_CHECK(r.linesKept == m.kept);
  FUZZ_CHECK(r.bytesWritten == m.out.size());
  FUZZ_CHECK(r.wroteOutput == !empty);
  FUZZ_CHECK(contentsOf(s.output) == (empty ? "(none)" : m.out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Scratch& s = scratch();
  const uint8_t control = data[0];
  const LineEnd lineEnd = control & 1 ? LineEnd::lf : LineEnd::crlf;
  const std::string end = lineEnd == LineEnd::lf ? "\n" : "\r\n";
  const std::size_t pieceBytes = kPieceSizes[(control >> 2) & 7];
  platform::CpuFeatures features = s.realFeatures;
  if (control & 2) features.sse42 = 0;
  platform::setCpuFeaturesForTesting(features);

  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::FILE* f = std::fopen(s.input.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(file.data(), 1, file.size(), f) == file.size());
  FUZZ_CHECK(std::fclose(f) == 0);

  // The input as the pass sees it, normalised the way loading does it.
  std::string normalised = countsAsEmpty(file.size(), lineEnd) ? std::string() : file;
  if (!normalised.empty() && !normalised.ends_with(end)) normalised += end;

  OutputTarget target;
  target.path = s.output;
  target.syncToDisk = false;
  FastHashTable fast;
  SharedHashTable shared;
  for (const PassVariant variant : {PassVariant::fast, PassVariant::fallback}) {
    const test::PassModel m = test::modelPass(normalised, end, variant == PassVariant::fast);

    platform::BigBuffer whole;
    FUZZ_CHECK(whole.append(file.data(), file.size()));
    FUZZ_CHECK(normaliseLineEnds(whole, lineEnd));
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(whole.data()), whole.size()) == normalised);
    unlink(s.output.c_str());
    const DedupResult r = runDedupPass(whole, target, s.heap, variant, fast, shared, lineEnd);
    checkAgainstModel(r, m, normalised.empty(), s);
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(whole.data()), whole.size()) == normalised);
    FUZZ_CHECK(fast.validate() == nullptr && shared.validate());

    platform::FileReader source;
    FUZZ_CHECK(!source.open(s.input).failed());
    unlink(s.output.c_str());
    const DedupResult p = runDedupPassOver(source, target, s.heap, variant, fast, shared, lineEnd, pieceBytes);
    checkAgainstModel(p, m, normalised.empty(), s);
    FUZZ_CHECK(fast.validate() == nullptr && shared.validate());
  }
  platform::setCpuFeaturesForTesting(s.realFeatures);
  return 0;
}
