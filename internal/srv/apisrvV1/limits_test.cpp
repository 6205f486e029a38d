// Size limits over the API: a record at a limit is stored, one over it is refused 400 with the
// field and the limit in the message; a run whose environment would not fit a process is refused
// when it is created.
#include <gtest/gtest.h>

#include "internal/service/limits.h"
#include "internal/service/service_test_fixture.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

using service::kMaxListEntries;
using service::kMaxNameCharacters;
using service::kMaxProcessStringBytes;
using service::kMaxProjectConstantsBytes;
using service::kMaxScriptBytes;
using service::kMaxTextBytes;

// n two-byte characters: names count characters, not bytes.
std::string Characters(std::size_t n) {
  // Each "é" takes two bytes in UTF-8, so Characters(240) is 480 bytes long. A limit that counted
  // bytes would refuse the at-limit names below.
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "é";
  return text;
}

// A list of n entries made by entry(i).
json List(std::size_t n, const std::function<json(std::size_t)>& entry) {
  // Starting from an explicit array keeps n = 0 an empty list; a default json would be null.
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(entry(i));
  return list;
}

json TextParameter(const std::string& name) {
  // The parameter's own maxLength, 1 << 20 = 1048576, is far above the 131071 bytes of one process
  // string. A long value is therefore refused by the environment limit and not by the parameter.
  return {{"parameterName", name}, {"label", name}, {"parameterType", "TEXT"}, {"textParameter", {{"maxLength", 1 << 20}}}};
}

// Wraps a list of [name, value] pairs as the body of PUT /projectContexts/{projectId}.
json Constants(const json& list) { return {{"constants", list}}; }

// Each test works in the project "web".
class LimitsApiTest : public ApiServerTest {};

const char* const kWebProject = R"({"projectId": "web", "name": "Web"})";

// Each case pairs two bodies that differ by one unit: a character, a byte or a list entry. The
// expected messages spell the limits out as numbers, so changing a constant in limits.h fails this
// test until the text here is changed as well.
TEST_P(LimitsApiTest, ARecordAtALimitIsStoredOneOverItRefused) {
  ASSERT_EQ(Call("POST", "/projects", admin_, kWebProject).status, 201);
  const json http = HttpRequestTask("web");
  const json local = LocalCommandTask("web");
  // The webhook case at the end of the table needs a task that exists, so that its name is the
  // only thing to refuse.
  const std::string taskId = Call("POST", "/tasks", admin_, http.dump()).body["taskId"];
  // The index makes each parameter name distinct (P0, P1, ...), so the two lists differ only in
  // their number of entries.
  const auto checkbox = [](std::size_t i) {
    return json{{"parameterName", "P" + std::to_string(i)}, {"label", "p"}, {"parameterType", "CHECKBOX"},
                {"checkboxParameter", json::object()}};
  };
  const auto header = [](std::size_t i) { return json::array({"X-H" + std::to_string(i), "v"}); };
  const auto name = [](std::size_t i) { return "n" + std::to_string(i); };
  // Values are empty so that the entry limit is reached long before the byte limit: C0 to C999 are
  // 20 + 270 + 3600 = 3890 bytes of names, against 131072 allowed.
  const auto constant = [](std::size_t i) { return json::array({"C" + std::to_string(i), ""}); };
  // Two constants of kMaxProjectConstantsBytes in all, names included, plus extra bytes.
  const auto constantsOf = [](std::size_t extra) {
    // With a total of 131072, half is 65535. Each one-letter name adds a byte, so the pair makes 2
    // * 65536 = 131072, exactly at the limit, and extra = 1 makes 131073.
    const std::size_t half = kMaxProjectConstantsBytes / 2 - 1;
    return json::array({json::array({"A", std::string(half, 'a')}), json::array({"B", std::string(half + extra, 'b')})});
  };
  // Turns the HTTP task into a bash task whose script is one comment line of the given length.
  const auto bash = [&](std::size_t bytes) {
    return Patched(http, {{"taskType", "BASH_SCRIPT"},
                            {"bashScriptTask",
                             {{"content", std::string(bytes, '#')}, {"nodeSetFilter", json::object()}, {"logOutput", "NEVER"}}}});
  };
  // The id doubles as the name. The two project cases use different ids, "at" and "over", so
  // neither request can collide with the other.
  const auto project = [](const std::string& id, const json& filter) {
    return json{{"projectId", id}, {"name", id}, {"nodeSetFilter", {{"tagNames", filter}}}};
  };
  const std::size_t n = kMaxListEntries;
  // The message is the part after "Size limit exceeded: ", and it also labels the failures of its
  // case.
  struct Case {
    std::string method, path;
    json atLimit, overLimit;
    std::string message;
  } cases[] = {
      {"POST", "/tasks", Patched(http, {{"name", Characters(kMaxNameCharacters)}}),
       Patched(http, {{"name", Characters(kMaxNameCharacters + 1)}}), "name is longer than 240 characters"},
      {"POST", "/tasks", Patched(http, {{"description", std::string(kMaxTextBytes, 'd')}}),
       Patched(http, {{"description", std::string(kMaxTextBytes + 1, 'd')}}), "description is longer than 65536 bytes"},
      {"POST", "/tasks", Patched(local, {{"parameters", List(n, checkbox)}}),
       Patched(local, {{"parameters", List(n + 1, checkbox)}}), "parameters has more than 1000 entries"},
      {"POST", "/tasks", Patched(http, {{"httpRequestTask", {{"headers", List(n, header)}}}}),
       Patched(http, {{"httpRequestTask", {{"headers", List(n + 1, header)}}}}),
       "httpRequestTask.headers has more than 1000 entries"},
      {"POST", "/tasks", Patched(local, {{"localCommandTask", {{"commandLine", std::string(kMaxProcessStringBytes, ':')}}}}),
       Patched(local, {{"localCommandTask", {{"commandLine", std::string(kMaxProcessStringBytes + 1, ':')}}}}),
       "localCommandTask.commandLine is longer than 131071 bytes"},
      {"POST", "/tasks", bash(kMaxScriptBytes), bash(kMaxScriptBytes + 1), "bashScriptTask.content is longer than 1048576 bytes"},
      {"POST", "/projects", project("at", List(n, name)), project("over", List(n + 1, name)),
       "nodeSetFilter.tagNames has more than 1000 entries"},
      {"PUT", "/projectContexts/web", Constants(List(n, constant)), Constants(List(n + 1, constant)),
       "constants has more than 1000 entries"},
      {"PUT", "/projectContexts/web", Constants(constantsOf(0)), Constants(constantsOf(1)),
       "the total of constants (names and values) is longer than 131072 bytes"},
      {"POST", "/webhooks", json{{"taskId", taskId}, {"name", Characters(kMaxNameCharacters)}, {"webhookType", "GENERIC"}},
       json{{"taskId", taskId}, {"name", Characters(kMaxNameCharacters + 1)}, {"webhookType", "GENERIC"}},
       "name is longer than 240 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The body over the limit goes first, and its whole error answer is compared, so a refusal for
    // another reason does not pass.
    const Answer over = Call(c.method, c.path, admin_, c.overLimit.dump());
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, Error("invalid_request", "Size limit exceeded: " + c.message));
    const Answer at = Call(c.method, c.path, admin_, c.atLimit.dump());
    // Creating answers 201 and the PUT of constants 200. The answer is cut to 300 characters
    // because a stored script would otherwise print a megabyte on failure.
    EXPECT_TRUE(at.status == 200 || at.status == 201) << at.status << " " << at.body.dump().substr(0, 300);
  }
}

// One environment entry ("NAME=value") longer than a process takes, or all of them together over
// their limit: the run is refused when it is created; at the limit it runs.
TEST_P(LimitsApiTest, ARunsEnvironmentMustFitAProcess) {
  ASSERT_EQ(Call("POST", "/projects", admin_, kWebProject).status, 201);
  // The end of the test waits for a run to finish, so the service has to be started and not only
  // able to store records.
  s_->Start();
  // The program "true" succeeds whatever its environment holds, and it is run without a shell, so
  // the outcome depends only on whether the process could be started.
  const json task = Patched(LocalCommandTask("web"), {{"parameters", {TextParameter("T"), TextParameter("U")}},
                                                      {"localCommandTask", {{"useShellFg", false}, {"program", "true"}, {"logOutput", "NEVER"}}}});
  const std::string taskId = Call("POST", "/tasks", admin_, task.dump()).body["taskId"];
  const auto run = [&](const std::string& t, const std::string& u) {
    return Call("POST", "/executions", admin_, json({{"taskId", taskId}, {"parameterMap", {{"T", t}, {"U", u}}}}).dump());
  };
  // The limit covers the whole entry with its name: 131071 - 6 bytes for "QVP_T=" leaves 131065
  // for the value.
  const std::size_t longest = kMaxProcessStringBytes - std::string("QVP_T=").size();

  // A value of 131066 bytes makes the entry 131072 long, one byte too many for a single string.
  EXPECT_EQ(run(std::string(longest + 1, 't'), "").body,
            Error("invalid_request", "Size limit exceeded: QVP_T is longer than 131071 bytes"));
  // Three values of 100000 bytes make 300000, over the 262144 allowed together, while each stays
  // below the limit of one entry. T and U alone would fit, so the refusal shows that project
  // constants are counted too.
  const json constant = json::array({json::array({"C", std::string(100000, 'c')})});
  ASSERT_EQ(Call("PUT", "/projectContexts/web", admin_, Constants(constant).dump()).status, 200);
  EXPECT_EQ(run(std::string(100000, 't'), std::string(100000, 'u')).body,
            Error("invalid_request", "Size limit exceeded: the run's environment (QPC_ and QVP_ variables) is longer than 262144 bytes"));

  // The constant C is still set here, so this run carries one entry of the greatest length and
  // about 231000 bytes in all, which is within both limits.
  const Answer started = run(std::string(longest, 't'), "");
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string path = "/executions/" + started.body["executionId"].get<std::string>();
  std::string status;
  // Any final status ends the wait, a failed one included, so a failure is reported below with the
  // run's endReport instead of as a time-out.
  EXPECT_TRUE(service::WaitUntil([&] {
    status = Call("GET", path, admin_).body["executionStatus"];
    return status != "PENDING" && status != "RUNNING";
  }));
  EXPECT_EQ(status, "DONE") << Call("GET", path, admin_).body["endReport"];
}

// TEST_P only defines a pattern; the tests run only for a suite that is instantiated.
QUARVEL_STORE_TEST_SUITE(LimitsApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
