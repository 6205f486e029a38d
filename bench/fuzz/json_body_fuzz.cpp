// Fuzzes the reading of request bodies into API records, through the generic record reader the
// API uses: the first byte picks the record, the rest is the body. A refusal (quarvel::Error) is
// an expected answer; a crash, a sanitizer report, another exception, or a record whose written
// text does not read back to the same text is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "apiV1/modelV1/calendars.h"
#include "apiV1/modelV1/databases.h"
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/global.h"
#include "apiV1/modelV1/identity.h"
#include "apiV1/modelV1/json.h"
#include "apiV1/modelV1/notifiers.h"
#include "apiV1/modelV1/projects.h"
#include "apiV1/modelV1/tasks.h"
#include "apiV1/modelV1/webhooks.h"
#include "internal/service/serviceerror/error.h"

namespace {

using namespace quarvel::model;

template <class T>
void Decode(std::string_view body) {
  T value{};
  try {
    FromJson(body, value);
  } catch (const quarvel::Error&) {
    return;
  }
  const std::string text = ToJson(value);
  if (ToJson(FromJson<T>(text)) != text) std::abort();
}

using DecodeBody = void (*)(std::string_view);
// The order is the seeds' (json_body_fuzz_seeds.sh): add new records at the end.
const DecodeBody kRecords[] = {
    Decode<ExecutionNew>, Decode<TaskNew>,   Decode<WebhookNew>,  Decode<ExecutionFilter>, Decode<UserEdit>,
    Decode<ProjectNew>,   Decode<GlobalEdit>, Decode<DatabaseNew>, Decode<CalendarNew>,     Decode<NotifierNew>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const DecodeBody decode = kRecords[data[0] % std::size(kRecords)];
  decode(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
