#pragma once
// E-mail: reading addresses, writing a MIME message with one HTML part, and sending it over SMTP
// (opportunistic STARTTLS, optional certificate check, PLAIN or LOGIN authentication through
// PlainOrLoginAuth). OpenSSL is included by mail.cpp only.
//
// Header values made from outside text can never break the header: control characters (CR and
// LF included) are removed and text that is not plain ASCII is written as RFC 2047 encoded words.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tool/context.h"
#include "internal/tool/smtp_auth.h"

namespace quarvel::tool {

struct MailAddress {
  std::string name;     // the display name, possibly empty
  std::string address;  // local@domain
};

// "addr@host" or "Display Name <addr@host>", with blanks around; throws "Invalid e-mail address %q".
MailAddress ParseMailAddress(std::string_view text);

// Removes control characters; text with bytes beyond ASCII becomes encoded words ("=?UTF-8?B?...?=").
std::string EncodeHeaderWord(std::string_view text);

// The message with From, To, Subject, Date, Message-Id, MIME-Version and one
// "text/html; charset=UTF-8" part in quoted-printable; lines end in CRLF.
std::string ComposeHtmlMail(const MailAddress& from, const std::vector<MailAddress>& to, std::string_view subject,
                            std::string_view html);

struct SmtpSend {
  std::string host;
  int port = 25;
  bool ignoreSslCert = false;  // TLS without certificate check; authenticate only when offered
  std::optional<PlainOrLoginAuth> auth;
  std::string from;             // envelope sender address
  std::vector<std::string> to;  // envelope recipient addresses
  std::string message;          // as ComposeHtmlMail writes it
  std::chrono::milliseconds timeout{30000};  // the whole exchange
};

// Greets as "localhost", switches to TLS when the server offers STARTTLS, authenticates, sends.
// A failure throws its cause ("smtp: ..."); the context's end stops the exchange at once.
void SendMail(const Context& ctx, SmtpSend& send);

}  // namespace quarvel::tool
