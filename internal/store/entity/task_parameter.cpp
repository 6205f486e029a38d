/*
 * Converts between stored task parameter rows and the API's parameter model, and works out the
 * date defaults. Load keeps only the kind of a relative date default; Fill turns that kind back
 * into a date from the day it is given. Reading a whole list finds today at most once and hands it
 * to every row's Fill, which passes it to DefaultDate. DefaultDate does its week and day steps on
 * a day count and its month and year steps on calendar fields, so results cross month and year
 * ends correctly.
 */
#include "internal/store/entity/task_parameter.h"

#include <date/tz.h>

#include "internal/store/entity/cron.h"

namespace quarvel::entity {
namespace {

date::sys_days ToDays(tool::CivilTime c) {
  return date::sys_days{date::year{c.year} / date::month{static_cast<unsigned>(c.month)} / date::day{static_cast<unsigned>(c.day)}};
}

// Month and day go through unsigned first because the date library offers only an explicit
// conversion to unsigned for them.
tool::CivilTime FromDays(date::sys_days days) {
  const date::year_month_day ymd{days};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

tool::CivilTime FromYmd(date::year_month_day ymd) { return FromDays(date::sys_days{ymd}); }

}  // namespace

tool::CivilTime LocalDate(const date::time_zone& zone, std::chrono::system_clock::time_point at) {
  // The local day count is relabelled as sys_days only to reuse the calendar conversion; no second
  // zone shift happens. Floor matters before 1970: 1969-12-31 01:00 is -23 hours, which floors to
  // day -1, while truncation would give day 0, 1970-01-01.
  return FromDays(date::sys_days{date::floor<date::days>(zone.to_local(at)).time_since_epoch()});
}

tool::CivilTime LocalToday() { return LocalDate(*ServerTimeZone(), std::chrono::system_clock::now()); }

tool::CivilTime DefaultDate(const std::optional<model::DefaultDateType>& defaultDateType,
                            const std::optional<std::string>& customValue, tool::CivilTime today) {
  if (!defaultDateType) return {};
  const date::sys_days day = ToDays(today);
  const int w = static_cast<int>(date::weekday{day}.c_encoding());  // 0 for Sunday
  // Sunday closes the ISO week, so 0 maps to 6, while Wednesday (3) maps to 2.
  const int sinceMonday = w == 0 ? 6 : w - 1;                        // days since the ISO week began
  const date::year_month_day ymd{day};
  const date::year_month_day firstOfMonth = ymd.year() / ymd.month() / 1;
  const auto minus = [&](int days) { return FromDays(day - date::days{days}); };

  using T = model::DefaultDateType;
  switch (*defaultDateType) {
    // The only kind that reads the stored text; today plays no part in it. A missing value is
    // passed on as an empty string.
    case T::Custom: return tool::MustStringToCivilTime(customValue.value_or(std::string()));
    case T::Today: return today;
    case T::Yesterday: return minus(1);
    case T::FirstDayOfWeek: return minus(w);
    // Going back w days reaches this week's Sunday, and 7 more the one before: Saturday 2024-03-23
    // has w = 6, so 13 days back is 2024-03-10.
    case T::FirstDayOfPreviousWeek: return minus(w + 7);
    case T::LastDayOfPreviousWeek: return minus(w + 1);
    case T::FirstDayOfIsoWeek: return minus(sinceMonday);
    case T::FirstDayOfPreviousIsoWeek: return minus(sinceMonday + 7);
    // One day before this week's Monday: Wednesday 2025-01-01 goes back 2 + 1 days to Sunday
    // 2024-12-29.
    case T::LastDayOfPreviousIsoWeek: return minus(sinceMonday + 1);
    case T::FirstDayOfMonth: return FromYmd(firstOfMonth);
    // Month arithmetic keeps the day field, so it must start from the first: 2024-03-31 less one
    // month would be the nonexistent 31 February. January steps back to December of the year
    // before.
    case T::FirstDayOfPreviousMonth: return FromYmd(firstOfMonth - date::months{1});
    // Counting one day back from the first finds the month's length by itself, leap years
    // included: 2024-03-01 gives 2024-02-29.
    case T::LastDayOfPreviousMonth: return FromDays(date::sys_days{firstOfMonth} - date::days{1});
    case T::FirstDayOfYear: return FromYmd(ymd.year() / 1 / 1);
    case T::FirstDayOfPreviousYear: return FromYmd((ymd.year() - date::years{1}) / 1 / 1);
    case T::LastDayOfPreviousYear: return FromYmd((ymd.year() - date::years{1}) / 12 / 31);
    case T::Unknown: break;
  }
  return {};
}

model::SelectorOption FillSelectorOption(const SelectorOptionEntity& option) { return {option.Value, option.Label}; }

SelectorOptionEntity LoadSelectorOption(const model::SelectorOption& option) { return {option.value, option.label}; }

model::Parameter TaskParameterEntity::Fill(tool::CivilTime today) const {
  model::Parameter p;
  p.parameterName = ParameterName;
  p.label = Label;
  p.parameterType = ParameterType;
  // The type alone picks the section; columns of other types are ignored even when they hold
  // values. NULL columns of the chosen type read as empty, false or 0.
  switch (ParameterType) {
    case model::ParameterType::Selector: {
      model::SelectorParameter s;
      s.defaultValue = SelectorParameterDefaultValue.value_or(std::string());
      if (SelectorParameterOptionList)
        for (const auto& o : *SelectorParameterOptionList) s.options.push_back(FillSelectorOption(o));
      p.selectorParameter = std::move(s);
      break;
    }
    case model::ParameterType::Checkbox:
      p.checkboxParameter = model::CheckboxParameter{CheckboxParameterDefaultValue.value_or(false)};
      break;
    case model::ParameterType::Integer:
      p.integerParameter = model::IntegerParameter{IntegerParameterDefaultValue.value_or(0), IntegerParameterMinValue.value_or(0),
                                                   IntegerParameterMaxValue.value_or(0)};
      break;
    case model::ParameterType::Date:
      // The kind travels with the computed date, so a client that sends the parameter back
      // unchanged makes Load store the kind again and not that day's date.
      p.dateParameter = model::DateParameter{DefaultDate(DateParameterDefaultDateType, DateParameterDefaultValue, today),
                                             DateParameterDefaultDateType.value_or(model::DefaultDateType::Unknown)};
      break;
    case model::ParameterType::Text:
      p.textParameter = model::TextParameter{TextParameterDefaultValue.value_or(std::string()), TextParameterMaxLength.value_or(0),
                                             TextParameterMultilineFg.value_or(false),
                                             TextParameterFillWithWebhookPayloadFg.value_or(false)};
      break;
    case model::ParameterType::Unknown: break;
  }
  return p;
}

model::Parameter TaskParameterEntity::Fill() const {
  // Only DATE parameters need today, and finding it asks the time zone database.
  return Fill(ParameterType == model::ParameterType::Date ? LocalToday() : tool::CivilTime{});
}

void TaskParameterEntity::Load(const model::Parameter& parameter) {
  ParameterName = parameter.parameterName;
  Label = parameter.label;
  ParameterType = parameter.parameterType;
  // Columns of other types are left as they are, which Fill tolerates because it looks only at the
  // columns of ParameterType.
  if (ParameterType == model::ParameterType::Selector && parameter.selectorParameter) {
    SelectorParameterDefaultValue = parameter.selectorParameter->defaultValue;
    // Makes the list present even with no options, so an empty selector is stored as an empty list
    // and not as NULL; it also drops options from an earlier Load.
    SelectorParameterOptionList.emplace();
    SelectorParameterOptionList->reserve(parameter.selectorParameter->options.size());
    for (const auto& o : parameter.selectorParameter->options) SelectorParameterOptionList->push_back(LoadSelectorOption(o));
  } else if (ParameterType == model::ParameterType::Checkbox && parameter.checkboxParameter) {
    CheckboxParameterDefaultValue = parameter.checkboxParameter->defaultValue;
  } else if (ParameterType == model::ParameterType::Integer && parameter.integerParameter) {
    IntegerParameterDefaultValue = parameter.integerParameter->defaultValue;
    IntegerParameterMinValue = parameter.integerParameter->minValue;
    IntegerParameterMaxValue = parameter.integerParameter->maxValue;
  } else if (ParameterType == model::ParameterType::Date && parameter.dateParameter) {
    const auto& d = *parameter.dateParameter;
    DateParameterDefaultDateType = d.defaultDateType;
    // Only a CUSTOM default is a fixed date; the others are computed at each read.
    if (d.defaultDateType == model::DefaultDateType::Custom && d.defaultValue) DateParameterDefaultValue = d.defaultValue->String();
    else DateParameterDefaultValue.reset();
  } else if (ParameterType == model::ParameterType::Text && parameter.textParameter) {
    const auto& t = *parameter.textParameter;
    TextParameterDefaultValue = t.defaultValue;
    TextParameterMaxLength = t.maxLength;
    TextParameterMultilineFg = t.multilineFg;
    TextParameterFillWithWebhookPayloadFg = t.fillWithWebhookPayloadFg;
  }
}

void Fill(const TaskParameterEntityList& list, model::Task& task) {
  task.parameters.clear();
  task.parameters.reserve(list.size());
  std::optional<tool::CivilTime> today;
  for (const auto& e : list) {
    // Looked up at the first DATE row and then reused, so a list without dates never asks for the
    // time zone, and a read that runs across midnight cannot give two different todays.
    if (!today && e.ParameterType == model::ParameterType::Date) today = LocalToday();
    task.parameters.push_back(e.Fill(today.value_or(tool::CivilTime{})));
  }
}

}  // namespace quarvel::entity
