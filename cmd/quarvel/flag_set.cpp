/*
 * Turns argument lists into values written straight into the caller's variables. Registering a
 * flag stores a pointer to its variable and the text of its starting value; Parse then walks the
 * arguments, looks names up in flags_ and hands the values to Set, which converts them by kind.
 * Failures pass through Fail, which prints the message before the usage callback runs. Variables
 * set before a failing flag keep their new values, and the unread arguments are stored only on
 * success.
 */
#include "cmd/quarvel/flag_set.h"

#include <cerrno>
#include <cstdlib>

namespace quarvel::cmd {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

bool ParseBool(const std::string& s, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return out = true, true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return out = false, true;
  return false;
}

}  // namespace

// The variable's value at this moment becomes the printed default, so set it before registering.
// Only the pointer is kept: the variable must outlive Parse.
void FlagSet::Bool(const std::string& name, bool* value, std::string usage) {
  flags_[name] = Flag{Kind::Bool, std::move(usage), *value ? "true" : "false", value};
}

void FlagSet::Int(const std::string& name, std::int64_t* value, std::string usage) {
  flags_[name] = Flag{Kind::Int, std::move(usage), std::to_string(*value), value};
}

void FlagSet::String(const std::string& name, std::string* value, std::string usage) {
  flags_[name] = Flag{Kind::String, std::move(usage), *value, value};
}

bool FlagSet::Set(Flag& flag, const std::string& text) {
  switch (flag.kind) {
    case Kind::Bool:
      if (ParseBool(text, *static_cast<bool*>(flag.value))) return true;
      setError_ = "parse error";
      return false;
    case Kind::Int: {
      // Decimal, or 0x / 0 prefixed as C writes them.
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise
      // reject a good number.
      errno = 0;
      const long long v = std::strtoll(text.c_str(), &end, 0);
      // Empty text leaves end on the terminator just as a full match does, hence its own test.
      // "80x" stops at the x and fails; "010" passes as 8.
      if (text.empty() || *end != '\0' || text.front() == ' ') {
        setError_ = "parse error";
        return false;
      }
      if (errno == ERANGE) {
        setError_ = "value out of range";
        return false;
      }
      *static_cast<std::int64_t*>(flag.value) = v;
      return true;
    }
    case Kind::String:
      *static_cast<std::string*>(flag.value) = text;
      return true;
  }
  return false;
}

FlagSet::Result FlagSet::Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  usage_(*this);
  return Result::Error;
}

FlagSet::Result FlagSet::Parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // The first '=' splits, so "-name=a=b" gives "a=b", and "-name=" gives an empty value that
    // still counts as given.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        usage_(*this);
        return Result::Help;
      }
      return Fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    // A switch does not take the next argument: in "-d false", d becomes true and "false" ends the
    // flags.
    if (flag.kind == Kind::Bool) {
      if (!Set(flag, hasValue ? value : "true"))
        return Fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + setError_);
    } else {
      // The next argument is taken even when it starts with a minus, so "-n -5" gives -5.
      if (!hasValue && i < args.size()) {
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return Fail("flag needs an argument: -" + name);
      if (!Set(flag, value)) return Fail("invalid value " + Quote(value) + " for flag -" + name + ": " + setError_);
    }
    ++given_;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Result::Ok;
}

void FlagSet::PrintDefaults(std::FILE* out) const {
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    if (flag.kind == Kind::Int) line += " int";
    if (flag.kind == Kind::String) line += " string";
    // One-letter switches keep their usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += flag.usage;
    const bool zero = flag.defaultValue.empty() || flag.defaultValue == "0" || flag.defaultValue == "false";
    if (!zero) line += " (default " + (flag.kind == Kind::String ? Quote(flag.defaultValue) : flag.defaultValue) + ")";
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace quarvel::cmd
