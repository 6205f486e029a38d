/*
 * Builds the description of a process to start, either the given program or PowerShell with an
 * encoded script. Nothing is started here.
 */
#include "internal/tool/command.h"

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"
#include "internal/tool/utf8.h"

namespace quarvel::tool {

std::string EncodePowerShellScript(std::string_view cmdline) {
  std::string utf16;
  // Two bytes per input byte are enough: ASCII needs exactly that, longer sequences need less.
  utf16.reserve(cmdline.size() * 2);
  const auto put = [&](unsigned unit) {
    // Low byte first, so "A" becomes 41 00 in hex.
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  };
  for (std::size_t i = 0; i < cmdline.size();) {
    std::size_t n = 0;
    const char32_t c = DecodeUtf8(cmdline, i, n);
    if (c == static_cast<char32_t>(-1)) throw Error("invalid UTF-8 in command line");
    if (c >= 0x10000) {
      // Code points above U+FFFF take a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      const char32_t v = c - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(c);
    }
    i += n;
  }
  return Base64Encode(utf16);
}

Command CommandContext(const Logger& logger, bool useShell, std::string_view cmdline, std::string program,
                       std::vector<std::string> args) {
  Command command;
  // Without the shell, cmdline is not used at all.
  if (!useShell) {
    command.program = std::move(program);
    command.args = std::move(args);
    return command;
  }
  std::string encoded;
  try {
    encoded = EncodePowerShellScript(cmdline);
  } catch (const std::exception&) {
    logger.Error("Unable to encode cmdline", {{"cmdline", cmdline}});
  }
#ifdef _WIN32
  command.program = "pwsh.exe";
#else
  command.program = "pwsh";
#endif
  // Base64 has no spaces or quotes, so the script passes as one argument without escaping.
  command.args = {"-NoLogo",          "-NoProfile", "-NonInteractive", "-OutputFormat",   "text",
                  "-ExecutionPolicy", "Bypass",     "-EncodedCommand", std::move(encoded)};
  return command;
}

}  // namespace quarvel::tool
