#pragma once
// The process-wide structured logger: one text line per record on standard output,
//   <local time> <LVL> <message> key=value ...
// Loggers are cheap values; With() adds attributes carried by every line. Control characters
// (bytes below 0x20, and 0x7f) in the message, keys and values are written as escapes (\n, \r,
// \t, \xNN), so that text from outside can never start a line of its own.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::tool {

enum class LogLevel { Debug, Info, Warn, Error };

// One key=value attribute, its value already rendered.
struct LogAttr {
  LogAttr(std::string_view key, std::string_view text);
  LogAttr(std::string_view key, const char* text) : LogAttr(key, std::string_view(text)) {}
  LogAttr(std::string_view key, const std::string& text) : LogAttr(key, std::string_view(text)) {}
  LogAttr(std::string_view key, std::int64_t number);
  LogAttr(std::string_view key, int number) : LogAttr(key, static_cast<std::int64_t>(number)) {}
  LogAttr(std::string_view key, std::uint64_t number);
  LogAttr(std::string_view key, bool value);
  LogAttr(std::string_view key, std::chrono::nanoseconds duration);
  LogAttr(std::string_view key, const std::exception& error);
  LogAttr(std::string_view key, const std::exception_ptr& error);

  std::string key;
  std::string value;
};

class Logger {
 public:
  Logger() = default;

  Logger With(const LogAttr& attr) const;
  bool Enabled(LogLevel level) const;
  void Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs = {}) const;
  void Debug(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Debug, message, attrs); }
  void Info(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Info, message, attrs); }
  void Warn(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Warn, message, attrs); }
  void Error(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Error, message, attrs); }

 private:
  std::vector<LogAttr> attrs_;  // added by With()
};

// The default logger (no attributes).
const Logger& DefaultLogger();

// Normal mode: INFO and up, time to the second, no colours.
// Debug mode: DEBUG and up, microseconds, coloured level, time and keys.
void SetDebugLogging(bool debug);
bool DebugLogging();

// Where the lines go; standard output unless a test replaces it (null restores it).
void SetLogWriter(std::function<void(std::string_view line)> writer);

// A text value as it appears after "key=": quoted with escapes when it is empty or holds
// a blank, '=', '"' or a character that is not printable; unchanged otherwise.
std::string LogQuote(std::string_view text);

// A duration in its short form: 850µs, 12.5ms, 1m2.3s, 0s.
std::string ShortDuration(std::chrono::nanoseconds duration);

// Logs the message at ERROR and ends the process with code 1.
[[noreturn]] void Fatal(const Logger& logger, std::string_view message, std::initializer_list<LogAttr> attrs = {});

// Logs the error's text at ERROR and throws it again (the recovery layers answer with an internal error).
[[noreturn]] void Panic(const Logger& logger, const std::exception_ptr& error);

// Logs "timeTrack" at DEBUG with name and duration when it goes out of scope (debug mode only).
class TimeTrack {
 public:
  TimeTrack(std::string_view name, const Logger& logger);
  ~TimeTrack();
  TimeTrack(const TimeTrack&) = delete;
  TimeTrack& operator=(const TimeTrack&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
  std::string_view name_;
  const Logger* logger_;
};

}  // namespace quarvel::tool
