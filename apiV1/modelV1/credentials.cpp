#include "apiV1/modelV1/credentials.h"

namespace quarvel::model {

void AppendJson(Json& j, const Credential& x) {
  Put(j, "credentialId", x.credentialId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "credentialType", x.credentialType);
  Put(j, "name", x.name);
}

void from_json(const Json& j, Credential& x) {
  Get(j, "credentialId", x.credentialId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "credentialType", x.credentialType);
  Get(j, "name", x.name);
}

void AppendJson(Json& j, const CredentialEdit& x) {
  Put(j, "name", x.name);
  Put(j, "password", x.password);
  Put(j, "privateKey", x.privateKey);
  Put(j, "passphrase", x.passphrase);
}

void from_json(const Json& j, CredentialEdit& x) {
  Get(j, "name", x.name);
  Get(j, "password", x.password);
  Get(j, "privateKey", x.privateKey);
  Get(j, "passphrase", x.passphrase);
}

void AppendJson(Json& j, const CredentialNew& x) {
  Put(j, "credentialType", x.credentialType);
  AppendJson(j, static_cast<const CredentialEdit&>(x));
}

void from_json(const Json& j, CredentialNew& x) {
  from_json(j, static_cast<CredentialEdit&>(x));
  Get(j, "credentialType", x.credentialType);
}

void AppendJson(Json& j, const CredentialReport& x) {
  Put(j, "credentialId", x.credentialId);
  Put(j, "credentialType", x.credentialType);
  Put(j, "name", x.name);
}

void from_json(const Json& j, CredentialReport& x) {
  Get(j, "credentialId", x.credentialId);
  Get(j, "credentialType", x.credentialType);
  Get(j, "name", x.name);
}

void to_json(Json& j, const CredentialReportBundle& b) { PutBundle(j, "credentialReports", b); }
void from_json(const Json& j, CredentialReportBundle& b) { GetBundle(j, "credentialReports", b); }

void AppendJson(Json& j, const CredentialFilter& x) {
  Put(j, "credentialId", x.credentialId);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, CredentialFilter& x) {
  Get(j, "credentialId", x.credentialId);
  from_json(j, static_cast<ListPage&>(x));
}

}  // namespace quarvel::model
