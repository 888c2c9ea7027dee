// A program that uses the installed tables through a shared library of its
// own (tables.cpp); exits 0 when they work.
#include <cstdio>

extern "C" int linemintConsumerCheck();

int main() {
  const int result = linemintConsumerCheck();
  if (result != 0) return result;
  std::puts("installed libraries work");
  return 0;
}
