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
};

void AppendJson(Json& j, const Credential& x);
void from_json(const Json& j, Credential& x);

// Update request; an absent secret keeps its stored value.
struct CredentialEdit {
  std::string name;
  std::optional<std::string> password;    // PASSWORD
  std::optional<std::string> privateKey;  // PRIVATE, PRIVATE_PASSPHRASE
  std::optional<std::string> passphrase;  // PRIVATE_PASSPHRASE
};

void AppendJson(Json& j, const CredentialEdit& x);
void from_json(const Json& j, CredentialEdit& x);

struct CredentialNew : CredentialEdit {
  CredentialType credentialType;
};

void AppendJson(Json& j, const CredentialNew& x);
void from_json(const Json& j, CredentialNew& x);

struct CredentialReport {
  CredentialId credentialId;
  CredentialType credentialType;
  std::string name;
};

void AppendJson(Json& j, const CredentialReport& x);
void from_json(const Json& j, CredentialReport& x);

using CredentialReportBundle = ReportBundle<CredentialReport>;

void to_json(Json& j, const CredentialReportBundle& b);
void from_json(const Json& j, CredentialReportBundle& b);

struct CredentialFilter : ListPage {
  std::optional<CredentialId> credentialId;
};

void AppendJson(Json& j, const CredentialFilter& x);
void from_json(const Json& j, CredentialFilter& x);

}  // namespace quarvel::model
