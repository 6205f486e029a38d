/*
 * Renders each log record as one line and writes it to a single process-wide sink. Values become
 * text when a LogAttr is built, quoted where needed; Log then joins time, level, message and
 * attributes, escaping control characters on the way, and takes the sink's mutex just for the
 * final write. The debug flag is atomic and read without that mutex; it decides whether Debug
 * records appear and whether lines carry colours and microseconds. Fatal and Panic log first, then
 * end the process or rethrow.
 */
#include "internal/tool/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/utf8.h"

namespace quarvel::tool {
namespace {

struct Sink {
  std::mutex mutex;  // guards writer and serialises the lines
  std::atomic<bool> debug = false;
  std::function<void(std::string_view)> writer;
};

Sink& TheSink() {
  static Sink* sink = new Sink();  // never destroyed: loggers may run during exit
  return *sink;
}

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kFaint = "\x1b[2m";
constexpr const char* kKeyColour = "\x1b[36m";

const char* LevelText(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DBG";
    case LogLevel::Info: return "INF";
    case LogLevel::Warn: return "WRN";
    case LogLevel::Error: return "ERR";
  }
  return "INF";
}

const char* LevelColour(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
  }
  return kReset;
}

// Bytes from 0x80 up do not match, so AppendEscaped can test a text byte by byte and leave
// multi-byte UTF-8 characters whole.
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// A control character (IsControl) as a visible escape: \n, \t, ... or \xNN.
void AppendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// Appends a piece of a line with its control characters escaped, so that no text given to the
// logger ends a line, starts a forged one or drives the terminal; the logger's own colours are
// added around the pieces. Text without control characters is appended as it is.
void AppendEscaped(std::string& out, std::string_view text) {
  // Start of the run not copied yet; plain text goes out in whole runs, and a control character
  // ends one.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsControl(c)) continue;
    out.append(text.substr(plain, i - plain));
    AppendControlEscape(out, c);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

// Empty text needs quotes so that a value is still visible after "key=". A backslash alone does
// not ask for them: back\slash stays bare, while inside quotes LogQuote doubles it.
bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    const char32_t c = DecodeUtf8(text, i, n);
    if (c == static_cast<char32_t>(-1) || c == '=' || c == '"' || IsControl(c) || (c >= 0x80 && c < 0xA0) ||
        IsUnicodeSpace(c))
      return true;
    i += n;
  }
  return false;
}

void AppendTime(std::string& out, bool micro) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  out += buf;
  if (micro) {
    // The remainder is the part below the second already printed; 5 microseconds past it give
    // ".000005".
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    out += buf;
  }
}

// Writes v / 10^digits with the fraction's trailing zeros removed.
void AppendFraction(std::string& out, std::uint64_t v, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  out += std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string f = std::to_string(frac);
  // to_string loses the leading zeros, so they are put back before the trailing ones go: v = 1050
  // with 3 digits has frac 50, padded to "050", cut to "05", giving 1.05. The loop below stops
  // because frac is not 0 here.
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (f.back() == '0') f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string LogQuote(std::string_view text) {
  if (!NeedsQuoting(text)) return std::string(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    const char32_t c = DecodeUtf8(text, i, n);
    char buf[12];
    if (c == static_cast<char32_t>(-1)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsControl(c)) {
      AppendControlEscape(out, static_cast<unsigned char>(c));
    } else if ((c >= 0x80 && c < 0xA0) || (c > 0x7F && IsUnicodeSpace(c) && c != 0xA0 && c != 0x3000 && c < 0x2000)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string ShortDuration(std::chrono::nanoseconds duration) {
  std::string out;
  long long ns = duration.count();
  if (ns < 0) out += '-';
  // Negating the lowest long long would overflow, so 1 is added before the negation and again
  // afterwards in unsigned arithmetic.
  const std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (u == 0) return "0s";
  if (u < 1000) return out + std::to_string(u) + "ns";
  if (u < 1000000) {
    AppendFraction(out, u, 3);
    return out + "µs";
  }
  if (u < 1000000000) {
    AppendFraction(out, u, 6);
    return out + "ms";
  }
  const std::uint64_t totalSeconds = u / 1000000000;
  const std::uint64_t hours = totalSeconds / 3600;
  const std::uint64_t minutes = (totalSeconds / 60) % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Tests the total rather than minutes, so a full hour keeps its zero minutes: 3600 s gives
  // 1h0m0s.
  if (totalSeconds >= 60) out += std::to_string(minutes) + "m";
  // Seconds and the rest go in as one nanosecond count: for 62.3 s, totalSeconds is 62, "1m" is
  // already written, and 2300000000 with 9 digits gives "2.3".
  AppendFraction(out, (totalSeconds % 60) * 1000000000 + u % 1000000000, 9);
  return out + "s";
}

LogAttr::LogAttr(std::string_view k, std::string_view text) : key(k), value(LogQuote(text)) {}
LogAttr::LogAttr(std::string_view k, std::int64_t number) : key(k), value(std::to_string(number)) {}
LogAttr::LogAttr(std::string_view k, std::uint64_t number) : key(k), value(std::to_string(number)) {}
LogAttr::LogAttr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
LogAttr::LogAttr(std::string_view k, std::chrono::nanoseconds duration) : key(k), value(ShortDuration(duration)) {}
LogAttr::LogAttr(std::string_view k, const std::exception& error) : key(k), value(LogQuote(error.what())) {}
LogAttr::LogAttr(std::string_view k, const std::exception_ptr& error) : key(k) {
  // An exception_ptr can be read only by throwing it again. A null one skips the throw and gives a
  // quoted empty text.
  try {
    if (error) std::rethrow_exception(error);
    value = LogQuote("");
  } catch (const std::exception& e) {
    value = LogQuote(e.what());
  } catch (...) {
    value = LogQuote("unknown error");
  }
}

Logger Logger::With(const LogAttr& attr) const {
  // The attribute goes to a copy, so the logger it was called on keeps its own list.
  Logger child = *this;
  child.attrs_.push_back(attr);
  return child;
}

bool Logger::Enabled(LogLevel level) const { return level != LogLevel::Debug || DebugLogging(); }

void Logger::Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) const {
  Sink& sink = TheSink();
  // Read once, so that a line is coloured throughout or not at all even if the mode changes
  // meanwhile.
  const bool debug = DebugLogging();
  if (level == LogLevel::Debug && !debug) return;
  std::string line;
  line.reserve(128);
  if (debug) line += kFaint;
  AppendTime(line, debug);
  if (debug) line += kReset;
  line += ' ';
  if (debug) line += LevelColour(level);
  line += LevelText(level);
  if (debug) line += kReset;
  line += ' ';
  AppendEscaped(line, message);
  const auto appendAttr = [&](const LogAttr& a) {
    line += ' ';
    if (debug) line += kKeyColour;
    AppendEscaped(line, a.key);
    if (debug) line += kReset;
    line += '=';
    // A value made by LogQuote has no control characters left, so this pass does not escape it
    // twice; it matters for a value assigned to the attribute directly.
    AppendEscaped(line, a.value);
  };
  for (const LogAttr& a : attrs_) appendAttr(a);
  for (const LogAttr& a : attrs) appendAttr(a);
  line += '\n';
  // The writer runs under this lock, so it must not log or call SetLogWriter itself: the mutex is
  // not recursive.
  std::lock_guard lock(sink.mutex);
  if (sink.writer) {
    sink.writer(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

const Logger& DefaultLogger() {
  static const Logger logger;
  return logger;
}

void SetDebugLogging(bool debug) { TheSink().debug = debug; }

bool DebugLogging() { return TheSink().debug; }

void SetLogWriter(std::function<void(std::string_view line)> writer) {
  // Waits for a line being written, so the old writer is no longer in use once this returns.
  std::lock_guard lock(TheSink().mutex);
  TheSink().writer = std::move(writer);
}

void Fatal(const Logger& logger, std::string_view message, std::initializer_list<LogAttr> attrs) {
  logger.Error(message, attrs);
  // _Exit runs no destructors or exit handlers and need not flush the streams, so they are flushed
  // here.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// The error must not be null, as rethrow_exception requires.
void Panic(const Logger& logger, const std::exception_ptr& error) {
  logger.Error(ErrorText(error));
  std::rethrow_exception(error);
}

// Keeps a view of the name and a pointer to the logger, so both must outlive this object; a
// temporary string or logger will not do.
TimeTrack::TimeTrack(std::string_view name, const Logger& logger)
    : start_(std::chrono::steady_clock::now()), name_(name), logger_(&logger) {}

TimeTrack::~TimeTrack() {
  // The mode is read at the end of the scope, so debug mode switched on midway still gives a line.
  if (!logger_->Enabled(LogLevel::Debug)) return;
  logger_->Debug("timeTrack", {{"name", name_}, {"duration", std::chrono::steady_clock::now() - start_}});
}

}  // namespace quarvel::tool
