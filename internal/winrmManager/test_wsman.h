#pragma once
// Tests only: the fake WinRM service that scripts/test-services.sh starts on loopback
// (scripts/wsman-fake.py), nodes that reach it, and the requests it logged.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apiV1/modelV1/nodes.h"

namespace quarvel::winrmManager::testwsman {

struct TestWsman {
  std::string host, user, password, dir;
  std::int64_t port = 0;

  // None outside `make test` (or scripts/test-services.sh).
  static std::optional<TestWsman> FromEnv() {
    const char* host = std::getenv("QUARVEL_TEST_WSMAN_HOST");
    if (host == nullptr || *host == '\0') return std::nullopt;
    TestWsman t;
    t.host = host;
    t.port = std::atoll(std::getenv("QUARVEL_TEST_WSMAN_PORT"));
    t.user = std::getenv("QUARVEL_TEST_WSMAN_USER");
    t.password = std::getenv("QUARVEL_TEST_WSMAN_PASSWORD");
    t.dir = std::getenv("QUARVEL_TEST_WSMAN_DIR");
    return t;
  }

  // A WINDOWS node that logs in with the password (its certificate is self-signed: not checked).
  model::NodeWithCredential Node(model::WinrmAuthType auth, const std::string& name = "windows") const {
    model::NodeWithCredential n;
    n.nodeId = name;
    n.name = name;
    n.osFamily = model::OsFamily::Windows;
    n.connectionProtocolType = model::ConnectionProtocolType::Winrm;
    model::WinrmConnectionProtocol winrm;
    winrm.authType = auth;
    winrm.ignoreSslCert = true;
    winrm.username = user;
    winrm.hostname = host;
    winrm.port = port;
    n.winrmConnectionProtocol = winrm;
    n.credentialType = model::CredentialType::Password;
    n.credentialPassword = password;
    return n;
  }

  // Every request logged so far: {auth, action, shell, command, script, command_id, code, ...}.
  std::vector<nlohmann::json> Requests() const {
    std::ifstream in(dir + "/requests.jsonl");
    std::vector<nlohmann::json> requests;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) requests.push_back(nlohmann::json::parse(line));
    return requests;
  }

  // A text field of a logged request; empty when it is absent or not text.
  static std::string Text(const nlohmann::json& request, const char* key) {
    const auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : "";
  }

  // The requests of the shell whose command's script holds the marker, in order.
  std::vector<nlohmann::json> ShellOf(const std::string& marker) const {
    const std::vector<nlohmann::json> all = Requests();
    std::string shell;
    for (const nlohmann::json& r : all)
      if (Text(r, "action") == "Command" && Text(r, "script").find(marker) != std::string::npos) shell = Text(r, "shell");
    std::vector<nlohmann::json> requests;
    for (const nlohmann::json& r : all)
      if (!shell.empty() && Text(r, "shell") == shell) requests.push_back(r);
    return requests;
  }

  // The command with the marker got "terminate", and then its shell was deleted. (A poll that
  // was cut short is logged when the fake ends it, so it may come anywhere after.)
  bool StoppedOnTheNode(const std::string& marker) const {
    bool signalled = false;
    for (const nlohmann::json& r : ShellOf(marker)) {
      const std::string action = Text(r, "action");
      if (action == "Signal") signalled = Text(r, "code").ends_with("/signal/terminate");
      if (action == "Delete") return signalled;
    }
    return false;
  }
};

}  // namespace quarvel::winrmManager::testwsman
