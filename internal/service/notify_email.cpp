// E-mail: one HTML message over SMTP with the notifier's own server settings.
#include <exception>

#include "internal/service/notification_senders.h"
#include "internal/service/notification_text.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/notification.h"
#include "internal/tool/mail.h"

namespace quarvel::service {

// Builds and sends one message for all recipients. The password check and the decryption stand
// before the try block, so their failures reach the caller without the warning logged below.
void emailNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const entity::NotifierEntity& e = n.notifier;
  if (!e.EncryptedEmailNotifierSmtpPassword) throw Error(serviceerror::ErrEmailNotifierSMTPPasswordUndefined);
  const std::string password = DecryptSecret(s, *e.EncryptedEmailNotifierSmtpPassword);
  const tool::Logger log = NotifierLogger(s, n);
  try {
    tool::SmtpSend send;
    send.host = e.EmailNotifierSmtpHost.value_or("");
    // An unset port means 25, the standard SMTP port.
    send.port = static_cast<int>(e.EmailNotifierSmtpPort.value_or(25));
    send.ignoreSslCert = e.EmailNotifierIgnoreSslCert.value_or(false);
    const std::string username = e.EmailNotifierSmtpUsername.value_or("");
    // Without a username the message goes out with no authentication, though the notifier must
    // still have a stored password to get this far.
    if (!username.empty()) send.auth.emplace(username, password, send.host);

    const tool::MailAddress from = tool::ParseMailAddress(e.EmailNotifierFrom.value_or(""));
    std::vector<tool::MailAddress> to;
    const std::string recipients = e.EmailNotifierTo.value_or("");
    // Splits the list at commas: "a,b" gives substr(0, 1), then start 2 and the rest. An empty
    // list still yields one empty piece, and spaces are left to ParseMailAddress.
    for (std::size_t start = 0;;) {
      const std::size_t comma = recipients.find(',', start);
      to.push_back(tool::ParseMailAddress(recipients.substr(start, comma == std::string::npos ? comma : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The SMTP envelope takes bare addresses; the full from and to values go to ComposeHtmlMail
    // for the message itself.
    send.from = from.address;
    for (const tool::MailAddress& a : to) send.to.push_back(a.address);

    const std::string_view emoji = StatusEmoji(n.status);
    const std::string headline = Headline(n.shortId, n.projectName, n.taskName);
    const std::string subject = emoji.empty() ? headline : std::string(emoji) + " " + headline;
    std::string html = "<p><b>Status</b>: " + StatusText(n.status) + "</p>";
    if (IsFinalStatus(n.status)) html += "<p><b>Duration</b>: " + DurationText(n.durationNs) + "</p>";
    html += "<p><a href='" + n.executionLink + "'>Open</a></p>";
    send.message = tool::ComposeHtmlMail(from, to, subject, html);
    tool::SendMail(ctx, send);
  } catch (const std::exception& failure) {
    // Covers address parsing and composing as well as the sending. The bare throw passes on the
    // same exception with its type intact.
    log.Warn("Notification rejected", {{"error", failure}});
    throw;
  }
}

}  // namespace quarvel::service
