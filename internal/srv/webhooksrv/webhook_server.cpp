/*
 * Turns an HTTP call on a webhook path into a task run. New registers the handler and the fallback
 * answers on the router, and HandleWebhook writes whatever Answer returns, its status serving both
 * as the HTTP status and in the JSON. Answer returns at the first check that settles the call. The
 * request body is moved into the run only at the end, because the sender check, the condition and
 * the form parameters read it before. What is thrown out of Answer ends in the catch-all wrapper
 * that New installs.
 */
#include "internal/srv/webhooksrv/webhook_server.h"

#include <cstdint>
#include <optional>
#include <string>

#include "internal/srv/apisrvV1/json_response.h"
#include "internal/service/execution.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/webhook.h"
#include "internal/srv/webhooksrv/condition.h"
#include "internal/srv/webhooksrv/form.h"
#include "internal/srv/webhooksrv/signature.h"

namespace quarvel::webhooksrv {

// The body of every answer of the handler; status always equals the HTTP status.
struct WebhookResponse {
  std::int64_t status = 200;
  // Left out of the JSON when absent: a refusal reads {"status":404,"message":"Unknown webhook"}.
  std::optional<model::ExecutionId> executionId;
  std::string message;

  // Self is deduced, so one list serves const and mutable objects. Its order is the order of the
  // keys in the JSON.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("status", x.status);
    f("executionId", x.executionId, model::Optional);
    f("message", x.message, model::OmitEmpty);
  }
};

namespace {

// The largest payload a forge sends.
constexpr std::size_t kBodyLimit = 25 << 20;
// A larger form body gives no parameters.
constexpr std::size_t kFormBodyLimit = 10 << 20;

// The refusals of a run answered 400 with their own text.
const Sentinel* const kRunRefusals[] = {
    &serviceerror::ErrUnknownTaskId,
    &serviceerror::ErrUnknownFailedExecutionId,
    &serviceerror::ErrFailedExecutionTaskDoesnTMatch,
    &serviceerror::ErrValueFormatIncorrectParameterType,
    &serviceerror::ErrSelectorParameterValueDoesNotMatchAnyItsOptions,
    &serviceerror::ErrIntegerParameterValueOutRange,
    &serviceerror::ErrTextParameterValueTooLong,
    &serviceerror::ErrConcurrentExecutionsAreForbiddenTask,
    &serviceerror::ErrNoMoreExecutionsAreAllowed,
    &serviceerror::ErrSizeLimitExceeded,
};

// The section holding the secret of a forge webhook; null for GENERIC.
const model::GithubWebhookWithSecret* SectionOf(const model::WebhookWithSecret& webhook) {
  // The result points into the webhook given and must not outlive it. A forge webhook without its
  // section also gives null, which Answer treats as a failure and not as an empty secret.
  switch (webhook.webhookType) {
    case model::WebhookType::Github:
      return webhook.githubWebhook ? &*webhook.githubWebhook : nullptr;
    case model::WebhookType::Gitlab:
      return webhook.gitlabWebhook ? &*webhook.gitlabWebhook : nullptr;
    case model::WebhookType::Gitea:
      return webhook.giteaWebhook ? &*webhook.giteaWebhook : nullptr;
    case model::WebhookType::Forgejo:
      return webhook.forgejoWebhook ? &*webhook.forgejoWebhook : nullptr;
    case model::WebhookType::Generic:
      break;
  }
  return nullptr;
}

// The parameters of the call: the form body's pairs, then the query string's, the last value of
// a key winning. A text that cannot be parsed gives no parameter at all.
model::ParameterValueMap RequestParameters(const http::Request& r) {
  // An engaged empty list adds nothing, whereas an absent one means a refused text and cancels the
  // query string's parameters too.
  std::optional<FormValues> body = FormValues();  // empty without a form body
  const std::string_view contentType = r.headers.Get("Content-Type");
  try {
    // A call without a Content-Type is no error: its body gives no parameters and the query string
    // still counts.
    if (!contentType.empty() && IsFormContentType(contentType))
      body = r.body.size() > kFormBodyLimit ? std::nullopt : ParseForm(r.body);
  } catch (const Error&) {
    return {};
  }
  const std::optional<FormValues> query = ParseForm(r.rawQuery);
  if (!body || !query) return {};
  model::ParameterValueMap parameters;
  // The order decides who wins, as a later assignment overwrites: MESSAGE=x in the body and
  // MESSAGE=y in the query string give y.
  for (const auto& [key, value] : *body) parameters[key] = value;
  for (const auto& [key, value] : *query) parameters[key] = value;
  return parameters;
}

// The database is away: 503, so that the sender tries again later.
WebhookResponse Unavailable(const tool::Logger& log, const std::exception& e) {
  log.Warn("Unable to handle the webhook call", {{"error", e}});
  return {503, std::nullopt, serviceerror::ErrDatabaseUnavailable.Text()};
}

}  // namespace

WebhookServer::WebhookServer(service::Service& service)
    : service_(service), log_(tool::DefaultLogger().With({"origin", "webhook"})) {}

std::unique_ptr<WebhookServer> WebhookServer::New(const config::ServerConfig&, service::Service& service,
                                                  http::Router& router) {
  std::unique_ptr<WebhookServer> server(new WebhookServer(service));
  // The handlers below keep this plain pointer, so the server must live as long as the router
  // serves calls. Returning the unique_ptr moves the ownership, not the object.
  const WebhookServer* self = server.get();
  router.Handle("POST", "/{webhookUrlId}", [self](http::Request& r, http::ResponseWriter& w) { self->HandleWebhook(r, w); })
      .BodyLimit(kBodyLimit);
  // A body over the limit is refused before it is read: the body cannot be read.
  router.BodyTooLarge([self](http::Request&, http::ResponseWriter& w) {
    self->log_.Warn("Unable to read request body", {{"error", "the body is over " + std::to_string(kBodyLimit) + " bytes"}});
    apisrvV1::WriteJsonResponse(w, 400, WebhookResponse{400, std::nullopt, "Unable to read request body"});
  });
  // Another method on a webhook path is refused with an empty body.
  router.MethodNotAllowed([](http::Request&, http::ResponseWriter& w) { w.status = 405; });
  // A failure that escapes the handler answers 500 with an empty body.
  router.Use([self](http::Handler next) {
    return [self, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      try {
        next(r, w);
      } catch (...) {
        self->log_.Warn("Recovering Webhook Call", {{"rec", std::current_exception()}});
        // The handler may have set a content type and part of a body before it threw, so both are
        // removed.
        w.status = 500;
        w.headers.Del("Content-Type");
        w.body.clear();
      }
    };
  });
  return server;
}

void WebhookServer::HandleWebhook(http::Request& r, http::ResponseWriter& w) const {
  const WebhookResponse answer = Answer(r);
  apisrvV1::WriteJsonResponse(w, static_cast<int>(answer.status), answer);
}

WebhookResponse WebhookServer::Answer(http::Request& r) const {
  const std::string_view urlId = r.Var("webhookUrlId");
  log_.Debug("Handle webhook", {{"webhook_url_id", urlId}});

  model::WebhookWithSecret webhook;
  try {
    // The call's context goes along, so that on PostgreSQL a caller who leaves has the read
    // cancelled.
    webhook = service::ReadWebhookWithSecretFromWebhookUrlId(service_, r.ctx, std::string(urlId));
  } catch (const std::exception& e) {
    if (Is(e, serviceerror::ErrItemNotFound)) return {404, std::nullopt, "Unknown webhook"};
    if (Is(e, serviceerror::ErrDatabaseUnavailable)) return Unavailable(log_, e);
    // Another failure, such as a secret that no longer decrypts, leaves Answer here and ends as
    // the empty 500.
    tool::Panic(log_, std::make_exception_ptr(Wrap("Unable to retrieve the webhook")));
  }
  // The same answer as for an unknown id, so the caller is not told that the webhook exists.
  if (!webhook.enabledFg) return {404, std::nullopt, "Unknown webhook"};
  const tool::Logger log = log_.With({"webhook_id", webhook.webhookId});

  // The sender first: an unchecked caller gets no parsing or evaluation done.
  if (webhook.webhookType != model::WebhookType::Generic) {
    const model::GithubWebhookWithSecret* section = SectionOf(webhook);
    if (section == nullptr) throw Error("The forge webhook has no section of its type");
    // A forge webhook with an empty secret asks for no proof, so the check is skipped.
    if (!section->secret.empty()) {
      std::optional<std::string> refusal;
      try {
        refusal = CheckForgeSender(webhook.webhookType, section->secret, r.headers, r.body);
      } catch (const std::exception& e) {
        return {500, std::nullopt, "Cannot compute the HMAC for request: " + std::string(e.what()) + "\n"};
      }
      if (refusal) return {401, std::nullopt, std::move(*refusal)};
    }
  }

  if (webhook.executionCondition) {
    std::string why;
    // Holds is the one answer that goes on; the others return. The reason in why goes to the log,
    // and the sender gets a fixed text.
    switch (CheckCondition(*webhook.executionCondition, r.body, why)) {
      case ConditionAnswer::Holds: break;
      case ConditionAnswer::DoesNotHold: return {200, std::nullopt, "Execution condition not satisfied"};
      case ConditionAnswer::BodyNotJson:
        log.Warn("Need JSON POST content to apply execution condition", {{"error", why}});
        return {400, std::nullopt, "Need JSON POST content to apply execution condition"};
      case ConditionAnswer::ConditionFails: return {500, std::nullopt, "Invalid execution condition"};
    }
  }

  // The event name is compared exactly, so "Ping" runs the task. A ping has already passed the
  // sender check and the condition here, and one that fails the condition gets that answer
  // instead.
  if (webhook.webhookType == model::WebhookType::Github && r.headers.Get("X-GitHub-Event") == "ping")
    return {200, std::nullopt, "I'm alive!"};

  model::InternalExecutionNew request;
  request.taskId = webhook.taskId;
  // Must come before the next line, which moves the body away while a form body is still needed
  // for the parameters.
  request.parameterMap = RequestParameters(r);
  request.webhookPayloadContent = std::move(r.body);
  try {
    const model::Execution execution = service::CreateAndRunExecution(service_, request, std::nullopt, webhook.webhookId);
    WebhookResponse created{200, std::nullopt, "I got the payload!"};
    if (webhook.webhookType == model::WebhookType::Generic) created.executionId = execution.executionId;
    return created;
  } catch (const std::exception& e) {
    // The text sent is the thrown error's, which can say more than the sentinel it matches, as in
    // "Size limit exceeded: QVP_PAYLOAD is longer than 131071 bytes".
    for (const Sentinel* refusal : kRunRefusals)
      if (Is(e, *refusal)) return {400, std::nullopt, e.what()};
    // A run already waiting in line is no failure to the sender, hence 200, but without an
    // execution id.
    if (Is(e, serviceerror::ErrThereAlreadyPendingExecutionTask)) return {200, std::nullopt, e.what()};
    if (Is(e, serviceerror::ErrDatabaseUnavailable)) return Unavailable(log, e);
    log.Error("Unable to create the execution", {{"error", e}});
    return {500, std::nullopt, "Unable to create the execution"};
  }
}

}  // namespace quarvel::webhooksrv
