/*
 * Checks the mapping between node rows and API nodes in memory, with no database. One test drives
 * a single row through several loads to show which columns survive each one; the other counts
 * decrypt calls with a recording function and then makes one fail. The steps of the first test
 * build on each other, so their order matters.
 */
#include "internal/store/entity/node.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quarvel::entity {
namespace {

// The row goes from WinRM to SSH and then through a node source's entry, and after both edits Fill
// must show only the section of the current protocol.
TEST(NodeEntity, ProtocolChangeShowsOnlyTheCurrentSection) {
  NodeEntity e;
  e.NodeId = "n1";
  model::NodeEdit winrm;
  winrm.name = "win";
  winrm.osFamily = model::OsFamily::Windows;
  winrm.connectionProtocolType = model::ConnectionProtocolType::Winrm;
  winrm.winrmConnectionProtocol = model::WinrmConnectionProtocol{model::WinrmAuthType::Ntlm, true, std::nullopt, "w.example", 5986};
  winrm.credentialId = "k1";
  e.LoadEdit(&winrm);
  EXPECT_EQ(e.Username, std::nullopt);  // a WinRM section without user
  model::Node read = e.Fill();
  ASSERT_TRUE(read.winrmConnectionProtocol);
  EXPECT_FALSE(read.sshConnectionProtocol);
  EXPECT_EQ(read.winrmConnectionProtocol->authType, model::WinrmAuthType::Ntlm);
  EXPECT_TRUE(read.winrmConnectionProtocol->ignoreSslCert);
  EXPECT_EQ(read.credentialId, "k1");

  model::NodeEdit ssh;
  ssh.name = "lin";
  ssh.osFamily = model::OsFamily::Unix;
  // connectionProtocolType is not set on this edit, so the expectations below rely on its default
  // being SSH.
  ssh.sshConnectionProtocol = model::SshConnectionProtocol{"root", "l.example", 2222, std::nullopt};
  e.LoadEdit(&ssh);
  EXPECT_EQ(e.WinrmAuthType, model::WinrmAuthType::Ntlm);  // the other protocol's columns keep their values
  EXPECT_EQ(e.CredentialId, std::nullopt);
  read = e.Fill();
  ASSERT_TRUE(read.sshConnectionProtocol);
  EXPECT_FALSE(read.winrmConnectionProtocol);
  EXPECT_EQ(read.sshConnectionProtocol->username, "root");
  EXPECT_EQ(read.sshConnectionProtocol->port, 2222);

  // A node source's entry never sets the node's own credential.
  e.CredentialId = "k2";
  // Only the name is checked after this load, along with the credential set just above, which must
  // still be k2 although the entry brings a new user, host and port.
  model::ExternalNode external;
  external.name = "ext";
  external.osFamily = model::OsFamily::Unix;
  external.sshConnectionProtocol = model::SshConnectionProtocol{"u", "h", 22, std::nullopt};
  e.LoadExternal(&external);
  EXPECT_EQ(e.Name, "ext");
  EXPECT_EQ(e.CredentialId, "k2");
  // A null edit must change nothing, so the name from the previous load is still there.
  e.LoadEdit(nullptr);
  EXPECT_EQ(e.Name, "ext");
}

// Host, port, user name and password are left NULL on purpose: the first part covers both the
// skipped secret and the fallbacks of the SSH section.
TEST(NodeWithCredentialEntity, DecryptsOnlyStoredSecretsAndStopsAtTheFirstError) {
  NodeWithCredentialEntity e;
  e.NodeId = "n1";
  e.OsFamily = model::OsFamily::Unix;
  e.ConnectionProtocolType = model::ConnectionProtocolType::Ssh;
  e.CredentialId = "k1";
  e.CredentialType = model::CredentialType::PrivatePassphrase;
  e.EncryptedCredentialPrivateKey = "key";
  e.EncryptedCredentialPassphrase = "";
  // Records each argument in call order, so the comparison below proves both which secrets were
  // decrypted and that the private key came before the passphrase.
  std::vector<std::string> calls;
  const DecryptFunc decrypt = [&](const EncryptedSecret& s) {
    calls.push_back(s);
    return "clear-" + s;
  };
  const model::NodeWithCredential x = e.Fill(decrypt);
  EXPECT_EQ(calls, (std::vector<std::string>{"key", ""}));  // the NULL password is not decrypted
  EXPECT_EQ(x.credentialPassword, std::nullopt);
  EXPECT_EQ(x.credentialPrivateKey, "clear-key");
  EXPECT_EQ(x.credentialPassphrase, "clear-");
  ASSERT_TRUE(x.sshConnectionProtocol);
  EXPECT_EQ(x.sshConnectionProtocol->hostname, "");  // NULL columns read as empty text and 0
  EXPECT_EQ(x.sshConnectionProtocol->port, 0);

  // With no password stored, the private key is the first secret to reach decrypt, so the failure
  // comes from it.
  e.EncryptedCredentialPrivateKey = "bad";
  const DecryptFunc failing = [](const EncryptedSecret& s) -> std::string {
    if (s == "bad") throw std::runtime_error("Unable to decrypt a secret");
    return s;
  };
  // The error must come out of Fill unchanged in type, instead of yielding a node with a secret
  // missing.
  EXPECT_THROW(e.Fill(failing), std::runtime_error);
}

}  // namespace
}  // namespace quarvel::entity
