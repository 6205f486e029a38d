#pragma once
// Tests only: the OpenSSH server that scripts/test-services.sh starts on loopback, and nodes that
// reach it.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apiV1/modelV1/nodes.h"

namespace quarvel::sshManager::testsshd {

struct TestSshd {
  std::string host;
  std::vector<std::int64_t> ports;  // three, each a node of its own
  std::int64_t pwshPort = 0;        // its shell records the command in dir + "/pwsh/recorded"
  std::string user, password, passphrase, dir;

  // None outside `make test` (or scripts/test-services.sh).
  static std::optional<TestSshd> FromEnv() {
    const char* host = std::getenv("QUARVEL_TEST_SSH_HOST");
    if (host == nullptr || *host == '\0') return std::nullopt;
    TestSshd t;
    t.host = host;
    std::istringstream ports(std::getenv("QUARVEL_TEST_SSH_PORTS"));
    for (std::int64_t p; ports >> p;) t.ports.push_back(p);
    t.pwshPort = std::atoll(std::getenv("QUARVEL_TEST_SSH_PWSH_PORT"));
    t.user = std::getenv("QUARVEL_TEST_SSH_USER");
    t.password = std::getenv("QUARVEL_TEST_SSH_PASSWORD");
    t.passphrase = std::getenv("QUARVEL_TEST_SSH_PASSPHRASE");
    t.dir = std::getenv("QUARVEL_TEST_SSH_DIR");
    return t;
  }

  std::string File(const std::string& name) const {
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A node on the port logging in with the ed25519 key.
  model::NodeWithCredential Node(std::int64_t port, const std::string& name = "node") const {
    model::NodeWithCredential n;
    n.nodeId = name;
    n.name = name;
    n.osFamily = model::OsFamily::Unix;
    n.connectionProtocolType = model::ConnectionProtocolType::Ssh;
    n.sshConnectionProtocol = model::SshConnectionProtocol{user, host, port, std::nullopt};
    n.credentialType = model::CredentialType::Private;
    n.credentialPrivateKey = File("id_ed25519");
    return n;
  }
};

}  // namespace quarvel::sshManager::testsshd
