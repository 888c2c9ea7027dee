// A fresh folder for the running test, under the system's temporary folder.
// Its name starts with the prefix and the test's name, so that a leftover one
// says whose it is, and ends in mkdtemp's random part, so that two test
// programs (or two builds of one, or two checkouts) running at once never
// share a folder. Mode 0755, as a folder made with the default umask, so that
// tests which act as another user can still reach their files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace linemint::test {

// Fails the test and returns an empty path when the folder cannot be made.
inline std::filesystem::path makeScratchDir(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix;
  if (info != nullptr) name += std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder like " << pattern;
    return {};
  }
  std::filesystem::permissions(pattern, std::filesystem::perms(0755));
  return pattern;
}

}  // namespace linemint::test
