// Nodes: every caller reads them (never a secret); administrators test them and write the nodes
// made by hand (those of the node source "internal").
#include "internal/service/node.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Makes an owned string of the path variable, the form in which the service calls of this file are
// given the id.
std::string NodeIdOf(const http::Request& r) { return std::string(r.Var("nodeId")); }

// The handler makes no role check of its own, so a field added to the node report is shown to
// callers who are not administrators as well.
void readNodeReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadNodeReportBundle(api.service, r.ctx, ReadBody<model::NodeFilter>(r)));
}

// Errors of the service are not caught here; the route declares ErrItemNotFound for an id that
// matches no node.
void readNodeReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadNodeReport(api.service, r.ctx, NodeIdOf(r)));
}

// Like the report, this is open to callers without the administrator role, so the returned Node
// must stay free of secrets.
void readNode(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadNode(api.service, r.ctx, NodeIdOf(r)));
}

// Allowed to a demo administrator: it changes nothing.
void pingNode(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // A failed check has already been answered through w, so the handler must return without writing
  // anything more.
  if (!api.CheckAdmin(r, w)) return;
  try {
    // The ping returns no result to look at: coming back without an exception is the success.
    service::PingNode(api.service, NodeIdOf(r));
  } catch (const serviceerror::ErrNotPingableNode& e) {
    // Only this error is turned into an answer here, because its own text tells the caller why the
    // node cannot be pinged. Others, such as ErrItemNotFound and ErrDecryptSecret, leave the
    // handler and are declared on the route.
    return apiErrorResponse(w, model::InvalidRequestErrorCode, e.what());
  }
  // There is nothing to report, but the answer is still a JSON object, so a client can parse it
  // like the others.
  http::WriteJsonText(w, 200, "{}");
}

// The role check comes before ReadBody, so a caller without the role is refused whatever the body
// holds. The 201 written here has to match the status declared in NodeRoutes.
void createInternalNode(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 201, service::CreateInternalNode(api.service, ReadBody<model::NodeEdit>(r)));
}

// Takes the same NodeEdit as creation, with the node chosen by the path and not by the body.
void updateInternalNode(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::UpdateInternalNode(api.service, NodeIdOf(r), ReadBody<model::NodeEdit>(r)));
}

// Reads no body: the id in the path is the whole request, and the answer is the node itself.
void resetNodeHostKey(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::ResetNodeHostKey(api.service, NodeIdOf(r)));
}

// Answers 200 with a Node and not an empty 204, as the route's declared answer says.
void deleteInternalNode(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteInternalNode(api.service, NodeIdOf(r)));
}

}  // namespace

std::vector<ApiRoute> NodeRoutes() {
  using namespace serviceerror;
  // These are the refusals of a NodeEdit, shared by create and update. A new check on NodeEdit
  // belongs in this list, so that both routes declare it.
  const std::vector<const Sentinel*> checks = {
      &ErrNodeNameEmpty,       &ErrNodeNameCannotContainSpacesOrStart, &ErrUsernameEmpty,
      &ErrUsernameCannotContainSpaces, &ErrUsernameInvalid,            &ErrHostnameEmpty,
      &ErrHostnameCannotContainSpaces, &ErrHostnameInvalid,            &ErrOSFamilyInvalid,
      &ErrInvalidConnectionProtocol,   &ErrInvalidWinRMAuthentificationType, &ErrWinRMProtocolApplicableWindowsNodes,
      &ErrMissingWinRMConnectionProtocolDetails, &ErrMissingSSHConnectionProtocolDetails, &ErrHostKeyFingerprintReadOnly};
  // A copy, so that ErrItemNotFound is added for the update only; creation has no id to look up.
  std::vector<const Sentinel*> update = checks;
  update.push_back(&ErrItemNotFound);
  // The designated initialisers must keep the order in which ApiRoute declares its fields, and
  // fields left out keep their defaults.
  return {
      {.method = "GET", .path = "/nodeReports", .operation = "read node reports", .handler = readNodeReports, .list = true, .body = "NodeFilter", .answer = "NodeReportBundle"},
      {.method = "GET", .path = "/nodeReports/{nodeId}", .operation = "read node report", .handler = readNodeReport,
       .errors = {&ErrItemNotFound}, .answer = "NodeReport"},
      {.method = "GET", .path = "/nodes/{nodeId}", .operation = "read node", .handler = readNode, .errors = {&ErrItemNotFound}, .answer = "Node"},
      {.method = "POST", .path = "/nodes/{nodeId}/ping", .operation = "ping node", .handler = pingNode,
       .errors = {&ErrItemNotFound, &ErrDecryptSecret}},
      {.method = "POST", .path = "/nodes/{nodeId}/hostKeyReset", .operation = "reset the node host key",
       .handler = resetNodeHostKey, .errors = {&ErrItemNotFound}, .answer = "Node"},
      {.method = "POST", .path = "/internalNodes", .operation = "create the node", .handler = createInternalNode,
       .errors = checks, .body = "NodeEdit", .answer = "Node", .status = 201},
      {.method = "PUT", .path = "/internalNodes/{nodeId}", .operation = "update the node", .handler = updateInternalNode,
       .errors = update, .body = "NodeEdit", .answer = "Node"},
      {.method = "DELETE", .path = "/internalNodes/{nodeId}", .operation = "delete node", .handler = deleteInternalNode,
       .errors = {&ErrItemNotFound}, .answer = "Node"},
  };
}

}  // namespace quarvel::apisrvV1
