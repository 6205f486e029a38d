#pragma once
// The SMTP authentication policy of the e-mail notifier: PLAIN when offered, else LOGIN,
// never over an unencrypted connection to a remote server.
#include <optional>
#include <string>
#include <vector>

namespace quarvel::tool {

struct SmtpServerInfo {
  std::string name;
  bool tls = false;
  std::vector<std::string> auth;  // mechanisms offered by the server
};

class PlainOrLoginAuth {
 public:
  PlainOrLoginAuth(std::string username, std::string password, std::string host)
      : username_(std::move(username)), password_(std::move(password)), host_(std::move(host)) {}

  // Gives the chosen mechanism and the first response (empty for LOGIN); throws when refused.
  std::pair<std::string, std::string> Start(const SmtpServerInfo& server);
  // Answers a (decoded) server challenge; nullopt when the server expects nothing more.
  std::optional<std::string> Next(const std::string& challenge, bool more);

  const std::string& AuthMethod() const { return authMethod_; }

 private:
  std::string username_;
  std::string password_;
  std::string host_;
  std::string authMethod_;
};

}  // namespace quarvel::tool
