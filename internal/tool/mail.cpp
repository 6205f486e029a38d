/*
 * Composes HTML mails and delivers messages over SMTP, with one connection per send. SendMail
 * walks through greeting, EHLO, STARTTLS with a second EHLO when offered, authentication, envelope
 * and message; for each reply, Command checks the code and throws on one it does not expect.
 * SmtpConnection moves the bytes over the plain or TLS socket, which is non-blocking: when it is
 * not ready, Wait polls it and checks the deadline and the context. ComposeHtmlMail only builds
 * text and needs no connection.
 */
#include "internal/tool/mail.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::tool {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// local@domain of printable ASCII without blanks and specials.
bool IsAddress(std::string_view a) {
  const std::size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() || a.find('@', at + 1) != std::string_view::npos)
    return false;
  // No byte that passes can close the angle brackets around an address or end the line it stands
  // in. The range check comes first, so strchr is not asked for a NUL, which it would find at the
  // end of its list.
  return std::all_of(a.begin(), a.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7f && std::strchr("<>()[]\\,;:\"", c) == nullptr;
  });
}

// A display name as one quoted string, or as encoded words when it is not plain ASCII.
std::string DisplayName(std::string_view name) {
  const std::string word = EncodeHeaderWord(name);
  // Encoded words must stay outside quotes, because mail readers do not decode them within a
  // quoted string.
  if (word.rfind("=?", 0) == 0) return word;
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string HeaderAddress(const MailAddress& a) {
  return a.name.empty() ? a.address : DisplayName(a.name) + " <" + a.address + ">";
}

std::string QuotedPrintable(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool last = i + 1 == text.size();
    std::string piece;
    // CR and LF are encoded too, as =0D=0A, so the soft breaks below are the only line ends in the
    // result. A blank is kept unless it is the last byte, where it would end a line and could be
    // stripped on the way.
    if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last)) piece = static_cast<char>(b);
    else piece = {'=', kHex[b >> 4], kHex[b & 15]};
    // 75 leaves room for the "=" of the soft break within the 76 characters a line may have.
    // Testing the whole piece keeps an escape such as =3D on one line.
    if (lineLength + piece.size() > 75) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  }
  return out;
}

std::string RfcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[64];
  // %a and %b follow the C locale, so the names are English as long as the process keeps the
  // default one.
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return buffer;
}

// One SMTP connection: a socket, then TLS on it after STARTTLS; every wait is bounded by the
// deadline and the context.
class SmtpConnection {
 public:
  SmtpConnection(const Context& ctx, std::chrono::steady_clock::time_point deadline) : ctx_(ctx), deadline_(deadline) {}
  // Connect and StartTls can throw midway, so each part is released only if it was reached.
  // SSL_set_fd does not hand over the descriptor, which is therefore closed here, after the TLS
  // state.
  ~SmtpConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (sslCtx_ != nullptr) SSL_CTX_free(sslCtx_);
    if (fd_ >= 0) ::close(fd_);
  }
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  void Connect(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw Error(std::string("smtp: unable to resolve the host: ") + gai_strerror(rc));
    // Frees the list on every way out, including a throw from Wait.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    std::string lastError = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd_ < 0) continue;
      if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return;
      // A timeout or cancellation thrown by Wait ends the whole attempt instead of moving on to
      // the next address.
      if (errno == EINPROGRESS) {
        Wait(POLLOUT);
        // Being writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) return;
        lastError = std::strerror(error);
      } else {
        lastError = std::strerror(errno);
      }
      ::close(fd_);
      // Without the reset, the destructor would close the same descriptor number again after the
      // last address failed.
      fd_ = -1;
    }
    throw Error("smtp: unable to connect: " + lastError);
  }

  // Needs a connected socket on which the server has already agreed to STARTTLS. Without verify,
  // neither the certificate chain nor the host name is checked.
  void StartTls(const std::string& host, bool verify) {
    sslCtx_ = SSL_CTX_new(TLS_client_method());
    if (sslCtx_ == nullptr) throw Error("smtp: unable to set up TLS");
    SSL_CTX_set_min_proto_version(sslCtx_, TLS1_2_VERSION);
    if (verify) {
      SSL_CTX_set_default_verify_paths(sslCtx_);
      SSL_CTX_set_verify(sslCtx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(sslCtx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) throw Error("smtp: unable to set up TLS");
    // Sends the name in the handshake, so that a server with several certificates can pick the
    // right one.
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    // SSL_VERIFY_PEER covers only the chain; this ties the certificate to the host.
    if (verify && SSL_set1_host(ssl_, host.c_str()) != 1) throw Error("smtp: unable to set up TLS");
    for (;;) {
      const int rc = SSL_connect(ssl_);
      if (rc == 1) break;
      const int error = SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_WANT_READ) Wait(POLLIN);
      else if (error == SSL_ERROR_WANT_WRITE) Wait(POLLOUT);
      else throw Error("smtp: TLS handshake failed: " + TlsError());
    }
  }
  bool Tls() const { return ssl_ != nullptr; }

  void Write(std::string_view data) {
    while (!data.empty()) {
      // Either call may take only part of the data, so the loop sends the rest. MSG_NOSIGNAL turns
      // a closed peer into an error instead of a SIGPIPE. The cast is there because TlsIo has one
      // buffer parameter for both directions; a write does not change it.
      const long n = ssl_ != nullptr ? TlsIo(true, const_cast<char*>(data.data()), data.size())
                                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) data.remove_prefix(static_cast<std::size_t>(n));
      else if (ssl_ == nullptr && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) Wait(POLLOUT);
      else if (ssl_ == nullptr) throw Error(std::string("smtp: write failed: ") + std::strerror(errno));
      else throw Error("smtp: connection closed by the server");
    }
  }

  // One reply: its code and its lines' texts joined by "\n"; the capabilities of EHLO are its lines.
  std::pair<int, std::vector<std::string>> ReadReply() {
    std::vector<std::string> lines;
    for (;;) {
      const std::string line = ReadLine();
      // Accepts three digits followed by nothing, a blank or "-". In "250-SIZE" the "-" announces
      // more lines, while "250 OK" or a bare "250" ends the reply.
      if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        throw Error("smtp: unreadable reply");
      lines.push_back(line.size() > 4 ? line.substr(4) : "");
      if (line.size() == 3 || line[3] == ' ') return {std::stoi(line.substr(0, 3)), lines};
      // ReadLine limits one line and this limits their number, so a server cannot make a reply
      // grow without end.
      if (lines.size() > 1000) throw Error("smtp: reply too long");
    }
  }

 private:
  std::string ReadLine() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        // One read may bring several lines; what follows this one stays in buffer_ for the next
        // call.
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > 64 * 1024) throw Error("smtp: reply line too long");
      char chunk[4096];
      const long n = ssl_ != nullptr ? TlsIo(false, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      else if (n == 0) throw Error("smtp: connection closed by the server");
      else if (ssl_ == nullptr && (errno == EAGAIN || errno == EWOULDBLOCK)) Wait(POLLIN);
      else if (ssl_ == nullptr) throw Error(std::string("smtp: read failed: ") + std::strerror(errno));
    }
  }

  // One TLS read or write, waiting as TLS asks; gives the bytes moved (0: closed).
  long TlsIo(bool write, char* data, std::size_t size) {
    for (;;) {
      std::size_t moved = 0;
      // OpenSSL wants an interrupted write repeated with the same arguments, which this loop does.
      const int rc = write ? SSL_write_ex(ssl_, data, size, &moved) : SSL_read_ex(ssl_, data, size, &moved);
      if (rc == 1) return static_cast<long>(moved);
      // The wait follows what TLS asks for, not the direction of the call: a read may have to send
      // first, and a write may have to receive.
      const int error = SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_WANT_READ) Wait(POLLIN);
      else if (error == SSL_ERROR_WANT_WRITE) Wait(POLLOUT);
      else if (error == SSL_ERROR_ZERO_RETURN) return 0;
      else throw Error("smtp: TLS failed: " + TlsError());
    }
  }

  static std::string TlsError() {
    const unsigned long code = ERR_get_error();
    // Empties the queue, so that a later failure is not explained by an error left over from this
    // one.
    ERR_clear_error();
    if (code == 0) return "connection closed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
  }

  // Waits for the socket in slices, so that the context's end is seen promptly.
  void Wait(short events) {
    for (;;) {
      if (ctx_.Done()) throw Error(ctx_.Cancelled() ? "smtp: cancelled" : "smtp: timeout");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw Error("smtp: timeout");
      pollfd p{fd_, events, 0};
      // At most 100 ms per slice, so a cancellation is noticed about that soon even while the
      // server is silent.
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      // An error or hang-up also counts as ready; the caller's next socket call reports it. A
      // slice that ran out or a signal goes round again.
      if (rc > 0) return;
      if (rc < 0 && errno != EINTR) throw Error(std::string("smtp: poll failed: ") + std::strerror(errno));
    }
  }

  // Held by reference, so the context must outlive the connection.
  const Context& ctx_;
  // One fixed point in time for the whole conversation, not a limit that starts anew with each
  // step.
  const std::chrono::steady_clock::time_point deadline_;
  int fd_ = -1;
  SSL_CTX* sslCtx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// Sends the command and reads its reply; a code outside expected throws "smtp: <code> <text>".
std::vector<std::string> Command(SmtpConnection& c, const std::string& line, std::initializer_list<int> expected,
                                 int* code = nullptr) {
  // With an empty line nothing is sent and only a reply is read, as SendMail needs for the
  // greeting and after the message.
  if (!line.empty()) c.Write(line + "\r\n");
  auto [status, lines] = c.ReadReply();
  if (code != nullptr) *code = status;
  if (std::find(expected.begin(), expected.end(), status) == expected.end()) {
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : " ") + l;
    throw Error("smtp: " + std::to_string(status) + " " + text);
  }
  return lines;
}

struct Extensions {
  bool startTls = false;
  bool auth = false;
  std::vector<std::string> mechanisms;
};

Extensions Hello(SmtpConnection& c) {
  Extensions e;
  const std::vector<std::string> lines = Command(c, "EHLO localhost", {250});
  // The first line is the server's greeting; capabilities start at the second.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string upper = lines[i];
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (upper == "STARTTLS") e.startTls = true;
    // Both spellings are five characters long, so the names start at 5 either way. "AUTH PLAIN
    // LOGIN" gives PLAIN from 5 to 10, then LOGIN from 11 to the end at 16.
    if (upper.rfind("AUTH ", 0) == 0 || upper.rfind("AUTH=", 0) == 0) {
      e.auth = true;
      std::size_t start = 5;
      while (start < upper.size()) {
        const std::size_t end = std::min(upper.find(' ', start), upper.size());
        if (end > start) e.mechanisms.push_back(upper.substr(start, end - start));
        start = end + 1;
      }
    }
  }
  return e;
}

void Authenticate(SmtpConnection& c, PlainOrLoginAuth& auth, const SmtpServerInfo& server) {
  const auto [mechanism, first] = auth.Start(server);
  int code = 0;
  std::vector<std::string> lines =
      Command(c, "AUTH " + mechanism + (first.empty() ? "" : " " + Base64Encode(first)), {235, 334}, &code);
  // 334 carries a further challenge in Base64 and 235 means accepted; with another code Command
  // throws and so ends the loop.
  while (code == 334) {
    const std::optional<std::string> answer = auth.Next(Base64Decode(lines.empty() ? "" : lines.front()), true);
    lines = Command(c, Base64Encode(answer.value_or("")), {235, 334}, &code);
  }
}

// Lines that begin with "." get one more; the message ends with CRLF.
std::string DotStuffed(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 16);
  bool lineStart = true;
  for (const char c : message) {
    // A line holding only "." ends the message, so the server takes one leading dot off each line
    // and this adds it: "a\r\n.b" is sent as "a\r\n..b\r\n".
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

}  // namespace

MailAddress ParseMailAddress(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  MailAddress a;
  if (!trimmed.empty() && trimmed.back() == '>') {
    // Searches from the end, so a "<" within the display name stays part of the name. Without any
    // "<" the address stays empty and is refused below.
    const std::size_t open = trimmed.rfind('<');
    if (open != std::string_view::npos) {
      std::string_view name = Trim(trimmed.substr(0, open));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      a.name = std::string(name);
      // Leaves out both brackets: "Shop <a@b>" has 10 characters with "<" at 5, so 3 are taken
      // from 6.
      a.address = std::string(trimmed.substr(open + 1, trimmed.size() - open - 2));
    }
  } else {
    a.address = std::string(trimmed);
  }
  if (!IsAddress(a.address)) throw Error("Invalid e-mail address \"" + std::string(text) + "\"");
  return a;
}

std::string EncodeHeaderWord(std::string_view text) {
  std::string kept;
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Dropping control characters, CR and LF among them, keeps the text from starting a header of
    // its own.
    if (byte < 0x20 || byte == 0x7f) continue;
    if (byte >= 0x80) ascii = false;
    kept += c;
  }
  if (ascii) return kept;
  // Encoded words of at most 75 characters: 45 bytes each, cut between characters.
  std::string words;
  std::size_t start = 0;
  while (start < kept.size()) {
    // 45 bytes become 60 Base64 characters, and the 12 around them make 72. The loop below moves
    // the cut back while it would fall on a continuation byte, so each word decodes on its own.
    std::size_t end = std::min(kept.size(), start + 45);
    while (end > start + 1 && end < kept.size() && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
    // Readers drop the blank between two encoded words, so it does not show up in the text.
    if (!words.empty()) words += ' ';
    words += "=?UTF-8?B?" + Base64Encode(std::string_view(kept).substr(start, end - start)) + "?=";
    start = end;
  }
  return words;
}

std::string ComposeHtmlMail(const MailAddress& from, const std::vector<MailAddress>& to, std::string_view subject,
                            std::string_view html) {
  std::string recipients;
  for (const MailAddress& a : to) recipients += (recipients.empty() ? "" : ", ") + HeaderAddress(a);
  const std::string domain = from.address.substr(from.address.find('@') + 1);
  std::string m;
  m += "From: " + HeaderAddress(from) + "\r\n";
  m += "To: " + recipients + "\r\n";
  m += "Subject: " + EncodeHeaderWord(subject) + "\r\n";
  m += "Date: " + RfcDate() + "\r\n";
  m += "Message-Id: <" + CreateUlid() + "@" + domain + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/html; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  // The empty line ends the headers.
  m += "\r\n";
  m += QuotedPrintable(html) + "\r\n";
  return m;
}

void SendMail(const Context& ctx, SmtpSend& send) {
  // The time allowed starts before the connection is made and covers everything up to QUIT.
  SmtpConnection c(ctx, std::chrono::steady_clock::now() + send.timeout);
  c.Connect(send.host, send.port);
  Command(c, "", {220});
  Extensions e = Hello(c);
  if (e.startTls) {
    Command(c, "STARTTLS", {220});
    c.StartTls(send.host, !send.ignoreSslCert);
    // What the server announced before TLS no longer holds, and many offer AUTH only afterwards,
    // so it is asked again.
    e = Hello(c);
  }
  if (send.auth) {
    if (e.auth) Authenticate(c, *send.auth, {send.host, c.Tls(), e.mechanisms});
    else if (!send.ignoreSslCert) throw Error("smtp: server doesn't support AUTH");
  }
  Command(c, "MAIL FROM:<" + send.from + ">", {250});
  // One refused recipient throws before DATA, so in that case nobody gets the message.
  for (const std::string& to : send.to) Command(c, "RCPT TO:<" + to + ">", {250, 251});
  Command(c, "DATA", {354});
  // DotStuffed ends with CRLF, so the "." stands on a line of its own and marks the end.
  c.Write(DotStuffed(send.message) + ".\r\n");
  // Only this 250 means that the server has taken the message; an error up to here reaches the
  // caller.
  Command(c, "", {250});
  try {
    Command(c, "QUIT", {221});
  } catch (const std::exception&) {
    // the message is taken: a server that drops the line at QUIT changes nothing
  }
}

}  // namespace quarvel::tool
