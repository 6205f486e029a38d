/*
 * Stand-alone helpers for random bytes and identifiers, text checks and encodings, files, the
 * clock, system names and free ports. Most work only on their arguments; the one state kept
 * between calls is the pair of system names, filled on first use. CreateUlid draws its random part
 * from RandomBytes, and GetFreeTcpPort probes candidates through TryListen. Failed file and socket
 * calls surface as Error with the system's reason in the text, while RandomBytes throws
 * std::system_error.
 */
#include "internal/tool/tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "internal/service/serviceerror/error.h"

namespace quarvel::tool {

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is already filled.
  while (done < n) {
    const ssize_t got = getrandom(out.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Unable to read random bytes");
    }
    done += static_cast<std::size_t>(got);
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR instead of returning at the first one, so the loop runs over
  // the full length. Only unequal lengths end early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string CreateUlid() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string random = RandomBytes(10);
  // 128 bits: 48 of time then 80 of randomness, written as 26 characters of 5 bits (the first has 3).
  unsigned char bytes[16];
  // Most significant byte first: together with an alphabet in ASCII order, this makes identifiers
  // of different milliseconds sort by time as plain text.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  std::memcpy(bytes + 6, random.data(), 10);
  std::string out(26, '0');
  unsigned acc = 0;
  int bits = 2;  // 130 bits of output, the first two are zero
  std::size_t pos = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    // bits counts the bits in acc not yet written. A first byte of 0x01 makes it 10, which gives
    // two characters: 0 from the upper five bits (two of them the zero padding), then 1. Older
    // bits shifted out of acc have been written already.
    while (bits >= 5) {
      bits -= 5;
      out[pos++] = kAlphabet[(acc >> bits) & 31];
    }
  }
  return out;
}

bool IsValidUlid(std::string_view text) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // The length is tested first, so text[0] is not read from an empty text. A first character above
  // 7 would need more than 128 bits.
  if (text.size() != 26 || text[0] > '7') return false;
  return text.find_first_not_of(kAlphabet) == std::string_view::npos;
}

namespace {
bool IsShellSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_@%+=:,./-", c) != nullptr;
}
}  // namespace

std::string BashQuote(std::string_view text) {
  if (text.empty()) return "''";
  bool safe = true;
  // strchr also matches the terminating NUL of its list, so a NUL byte has to be ruled out before
  // IsShellSafe. Bytes of non-ASCII characters are not in the list and lead to quoting.
  for (unsigned char c : text) safe = safe && c != '\0' && IsShellSafe(c);
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, the quote is added
    // within double quotes, and single quoting is opened again.
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  out += '\'';
  return out;
}

bool IsValidSlug(std::string_view text) {
  if (text.empty() || text.front() == '-' || text.back() == '-') return false;
  char prev = 0;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return false;
    // With both ends already checked, refusing two hyphens in a row leaves each hyphen between two
    // alphanumeric characters.
    if (c == '-' && prev == '-') return false;
    prev = c;
  }
  return true;
}

std::string EscapeJsonHtml(std::string json) {
  // Most answers hold none of these: they go out as they are, without a copy.
  // (Three memchr scans cost less than one test per character.)
  if (json.find('<') == std::string::npos && json.find('>') == std::string::npos && json.find('&') == std::string::npos)
    return json;
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file gives nullopt; an existing empty file gives an empty string, and a
    // refused permission throws.
    if (errno == ENOENT) return std::nullopt;
    throw Error("open " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the reason for the failed read is kept first.
      const int err = errno;
      ::close(fd);
      throw Error("read " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void MoveFile(const std::string& source, const std::string& destination) {
  {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw Error("open " + source + ": " + std::strerror(errno));
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error("open " + destination + ": " + std::strerror(errno));
    char buf[65536];
    bool ok = true;
    // The last read usually falls short and sets the stream's end state, but gcount still tells
    // how many bytes arrived, and they are written before the loop condition is tested again.
    while (ok && in) {
      in.read(buf, sizeof buf);
      const std::streamsize n = in.gcount();
      // write may take only part of the buffer, so off advances by what was accepted. An
      // interrupted call is repeated; any other result that is not positive ends the copy.
      for (std::streamsize off = 0; ok && off < n;) {
        const ssize_t w = ::write(fd, buf + off, static_cast<std::size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        off += w > 0 ? w : 0;
      }
    }
    const int err = errno;
    ::close(fd);
    if (!ok || in.bad()) throw Error("copy " + source + ": " + std::strerror(err));
  }
  // Reached only when the copy loop ended without a read or write error, so a copy that failed
  // there leaves the source in place.
  if (std::remove(source.c_str()) != 0) throw Error("remove " + source + ": " + std::strerror(errno));
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A character other than white space exists here, so the second search cannot fail. The result
  // is a view into the caller's text and must not outlive it.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::int64_t NowNs() {
  // This is the wall clock, which can be set back: a later call may return a smaller value, so it
  // does not suit measuring durations.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

struct SystemNames {
  std::string os = "unknown";
  std::string arch = "unknown";
};

// Read once: the running system does not change under the process.
const SystemNames& TheSystemNames() {
  // A function-local static is initialized once even when several threads arrive together, and the
  // references handed out stay valid until the program's static objects are destroyed. If uname
  // fails, both names stay "unknown".
  static const SystemNames names = [] {
    SystemNames n;
    utsname u{};
    if (::uname(&u) != 0) return n;
    n.os = u.sysname;
    for (char& c : n.os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string machine = u.machine;
    n.arch = machine == "x86_64"                       ? "amd64"
             : machine == "aarch64"                    ? "arm64"
             : machine == "i686" || machine == "i386" ? "386"
                                                       : machine;
    return n;
  }();
  return names;
}

}  // namespace

const std::string& OsName() { return TheSystemNames().os; }

const std::string& ArchName() { return TheSystemNames().arch; }

namespace {

// Listens on 127.0.0.1:port for a moment; the port it got (port 0 lets the system choose), or 0
// when the port is taken.
int TryListen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  // getsockname overwrites addr with the address really bound, which is how the system's choice
  // for port 0 becomes known.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    // Only a port in use is an ordinary answer that lets the caller try another; other failures
    // throw.
    if (err == EADDRINUSE) return 0;
    throw Error("listen tcp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

int GetFreeTcpPort() {
  // Below the system's ephemeral range (32768 and up), so that no outgoing connection takes the
  // port between this check and its use; the system's choice when that range seems full.
  constexpr int kFirst = 20000, kCount = 12000;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::uint32_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) break;
    // The candidates are 20000 to 31999: r = 12005 leaves 5 and tries 20005. A result of 0 means
    // taken and moves on to the next attempt.
    if (const int port = TryListen(kFirst + static_cast<int>(r % kCount))) return port;
  }
  const int port = TryListen(0);
  if (port == 0) throw Error("listen tcp 127.0.0.1:0: no free port");
  return port;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes; 0xAF gives "af".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes are left, and the missing ones count as zero bits. A lone "f" (0x66) gives 25
  // and 32, so "Zg" and two padding signs; two bytes give three characters and one sign.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Foreign characters are looked for before the length is checked, so the error names their exact
  // position even when the length is wrong too.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '=' && value(text[i]) < 0) throw Error("illegal base64 data at input byte " + std::to_string(i));
  if (text.size() % 4 != 0) throw Error("illegal base64 data at input byte " + std::to_string(text.size() / 4 * 4));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const bool last = i + 4 == text.size();
      // Padding is accepted only in the last group, as its fourth character or as its third and
      // fourth together. In "Zm=v" the sign fails this test, has no value, and is reported at byte
      // 2.
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad > 0 ? -1 : value(c);
      if (v[k] < 0) throw Error("illegal base64 data at input byte " + std::to_string(i + k));
    }
    // Four 6-bit values make 24 bits, and each padding sign drops one byte from the end: "Zm8="
    // becomes 0x666F00 with pad 1, which yields "fo".
    const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace quarvel::tool
