#pragma once
// Small functions shared by every layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::tool {

// n bytes from the operating system's secure random source; throws on failure.
std::string RandomBytes(std::size_t n);

// Compares two texts in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A new ULID: 26 upper-case Crockford base32 characters, a 48-bit millisecond
// timestamp followed by 80 bits from the secure random source.
std::string CreateUlid();
// True for 26 characters of the upper-case Crockford base32 alphabet whose first is 0 to 7 (128 bits).
bool IsValidUlid(std::string_view text);

// Quotes a word for a POSIX shell: '' for the empty text, the text unchanged when every
// character is shell-safe, else wrapped in single quotes.
std::string BashQuote(std::string_view text);

// True when the whole text matches ^[a-z0-9]+(?:-[a-z0-9]+)*$.
bool IsValidSlug(std::string_view text);

// Escapes '<', '>' and '&' of a JSON text as \u003c, \u003e and \u0026.
std::string EscapeJsonHtml(std::string json);

// Copies source to destination (created or truncated, mode 0666 before the umask), then deletes source.
void MoveFile(const std::string& source, const std::string& destination);

// The whole content of a file; absent when it does not exist. Throws any other failure.
std::optional<std::string> ReadFileIfExists(const std::string& path);

// A TCP port that was free on the loopback interface a moment ago, below the ephemeral range.
int GetFreeTcpPort();

// The text without the ASCII white space around it.
std::string_view TrimSpace(std::string_view text);

// The current time in nanoseconds since the Unix epoch (the form of every stored time).
std::int64_t NowNs();

// The running system's name in lower case ("linux") and its processor architecture under the
// usual short names ("amd64", "arm64"; any other as the system names it).
const std::string& OsName();
const std::string& ArchName();

// Lower-case hexadecimal text of the bytes, two characters each.
std::string HexEncode(std::string_view bytes);

// Base64, standard alphabet with padding.
std::string Base64Encode(std::string_view bytes);
// Throws on text that is not standard padded base64.
std::string Base64Decode(std::string_view text);

}  // namespace quarvel::tool
