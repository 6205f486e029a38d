#pragma once
// Checks on captured log output, shared by the in-process and the end-to-end tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel::test {

// Each text appears in the log after the one before it.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const auto& text : texts) {
    const auto found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
    at = found + text.size();
  }
}

}  // namespace quarvel::test
