#include "apiV1/modelV1/credentials.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(Credentials, CredentialJson) {
  // The read form carries no secret.
  ExpectJsonText(Credential{"K1", 1, 2, CredentialType::Password, "ops"},
                 R"({"credentialId":"K1","creationTs":1,"updateTs":2,"credentialType":"PASSWORD","name":"ops"})");

  // The create request: the type, then the editable fields; absent secrets are null.
  CredentialNew n;
  n.credentialType = CredentialType::PrivatePassphrase;
  n.name = "deploy key";
  n.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----";
  n.passphrase = "pp";
  ExpectJsonText(n, R"({"credentialType":"PRIVATE_PASSPHRASE","name":"deploy key","password":null,)"
                    R"("privateKey":"-----BEGIN OPENSSH PRIVATE KEY-----","passphrase":"pp"})");
  // An update without a secret keeps it absent, so the stored one stays.
  const auto edit = FromJson<CredentialEdit>(R"({"name":"renamed"})");
  EXPECT_FALSE(edit.password || edit.privateKey || edit.passphrase);

  ExpectJsonText(CredentialReportBundle{{{"K1", CredentialType::Private, "key"}}, 0, 1},
                 R"({"credentialReports":[{"credentialId":"K1","credentialType":"PRIVATE","name":"key"}],)"
                 R"("offset":0,"totalCount":1})");
  CredentialFilter f;
  f.credentialId = "K1";
  f.limit = 1;
  ExpectJsonText(f, R"({"credentialId":"K1","limit":1,"offset":null})");
}

}  // namespace
}  // namespace quarvel::model
