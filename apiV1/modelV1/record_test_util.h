#pragma once
// Test helper of the record tests: a record's JSON text, key for key.
#include <gtest/gtest.h>

#include <string_view>

#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// The record is written as exactly this text, and the text reads back into a record that
// is written the same way (so every key is both written and read).
template <class T>
void ExpectJsonText(const T& record, std::string_view text) {
  EXPECT_EQ(ToJson(record), text);
  EXPECT_EQ(ToJson(FromJson<T>(text)), text);
}

}  // namespace quarvel::model
