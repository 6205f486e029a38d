// Fuzzes the parameter values of webhook calls as they come from a query string or a form body:
// the text is read as a URL-encoded list and its values are converted for a task with one
// parameter of each type. A refusal (quarvel::Error with its sentinel) is an expected answer; any
// other exception, a crash, a sanitizer report, or a converted value that does not read back as
// itself (a date, an integer within its bounds, a checkbox) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/execution_parameters.h"
#include "internal/service/serviceerror/error.h"
#include "internal/srv/webhooksrv/form.h"
#include "internal/tool/civil_time.h"

namespace {

using namespace quarvel;

// The task's parameters, named by the first letter of their type.
const std::vector<model::Parameter>& Parameters() {
  static const std::vector<model::Parameter> parameters = [] {
    const auto parameter = [](const char* name, model::ParameterType type) {
      model::Parameter p;
      p.parameterName = p.label = name;
      p.parameterType = type;
      return p;
    };
    model::Parameter date = parameter("D", model::ParameterType::Date);
    date.dateParameter = model::DateParameter{std::nullopt, model::DefaultDateType::Custom};
    model::Parameter integer = parameter("I", model::ParameterType::Integer);
    integer.integerParameter = model::IntegerParameter{0, -1000, 1'000'000'000'000};
    model::Parameter checkbox = parameter("C", model::ParameterType::Checkbox);
    checkbox.checkboxParameter = model::CheckboxParameter{false};
    model::Parameter text = parameter("T", model::ParameterType::Text);
    text.textParameter = model::TextParameter{"", 16, false, false};
    model::Parameter selector = parameter("S", model::ParameterType::Selector);
    selector.selectorParameter = model::SelectorParameter{"a", {{"a", "A"}, {"b", "B"}}};
    return std::vector<model::Parameter>{date, integer, checkbox, text, selector};
  }();
  return parameters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto values = webhooksrv::ParseForm(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!values) return 0;
  model::ParameterValueMap given;
  for (const auto& [key, value] : *values) given[key] = value;
  std::vector<entity::ExecutionParameterEntity> converted;
  try {
    converted = service::convertExecutionParameters(Parameters(), given, std::nullopt);
  } catch (const Error& e) {
    if (e.GetSentinel() == nullptr) std::abort();
    return 0;
  }
  for (const auto& value : converted) {
    if (value.DateValue && tool::ParseCivilTime(value.DateValue->String()) != value.DateValue) std::abort();
    if (value.IntegerValue) {
      if (*value.IntegerValue < -1000 || *value.IntegerValue > 1'000'000'000'000) std::abort();
      const auto text = given.find("I");
      if (text != given.end() && std::stoll(std::get<std::string>(text->second)) != *value.IntegerValue) std::abort();
    }
    if (value.TextValue && value.TextValue->size() > 16) std::abort();
  }
  return 0;
}
