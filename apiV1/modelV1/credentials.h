#pragma once
// Credentials of nodes and node sources. Their secrets are write-only: they stand in the
// requests, never in a record that is read back.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

struct Credential {
  CredentialId credentialId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  CredentialType credentialType;
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("credentialId", x.credentialId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("credentialType", x.credentialType);
    f("name", x.name);
  }
};

// Update request; an absent secret keeps its stored value.
struct CredentialEdit {
  std::string name;
  std::optional<std::string> password;    // PASSWORD
  std::optional<std::string> privateKey;  // PRIVATE, PRIVATE_PASSPHRASE
  std::optional<std::string> passphrase;  // PRIVATE_PASSPHRASE

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("password", x.password);
    f("privateKey", x.privateKey);
    f("passphrase", x.passphrase);
  }
};

struct CredentialNew : CredentialEdit {
  CredentialType credentialType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("credentialType", x.credentialType);
    CredentialEdit::Fields(x, f);
  }
};

struct CredentialReport {
  CredentialId credentialId;
  CredentialType credentialType;
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("credentialId", x.credentialId);
    f("credentialType", x.credentialType);
    f("name", x.name);
  }
};

using CredentialReportBundle = ReportBundle<CredentialReport>;
template <>
inline constexpr const char* kBundleKey<CredentialReport> = "credentialReports";

struct CredentialFilter : ListPage {
  std::optional<CredentialId> credentialId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("credentialId", x.credentialId);
    ListPage::Fields(x, f);
  }
};

}  // namespace quarvel::model
