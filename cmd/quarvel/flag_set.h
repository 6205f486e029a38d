#pragma once
// Command-line flags: "-name value", "-name=value", "--name ...", switches alone or "-name=false".
// Parsing stops at the first argument that is not a flag, or after "--".
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quarvel::cmd {

class FlagSet {
 public:
  enum class Result { Ok, Help, Error };

  // usage prints the whole usage text of this parser; it is called on "-h", "-help" and errors.
  explicit FlagSet(std::function<void(const FlagSet&)> usage) : usage_(std::move(usage)) {}

  void Bool(const std::string& name, bool* value, std::string usage);
  void Int(const std::string& name, std::int64_t* value, std::string usage);
  void String(const std::string& name, std::string* value, std::string usage);

  // Reads the flags; errors are printed to standard error, followed by the usage.
  Result Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }
  // How many flags were given on the command line.
  std::size_t NFlag() const { return given_; }
  // Every flag in name order with its kind, usage text and non-zero default.
  void PrintDefaults(std::FILE* out) const;

 private:
  enum class Kind { Bool, Int, String };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string defaultValue;
    void* value;
  };
  bool Set(Flag& flag, const std::string& text);
  Result Fail(const std::string& message);

  std::function<void(const FlagSet&)> usage_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::size_t given_ = 0;
  std::string setError_;
};

}  // namespace quarvel::cmd
