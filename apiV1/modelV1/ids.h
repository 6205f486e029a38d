#pragma once
// Identifier types of the API records. All identifiers are texts.
#include <string>

namespace quarvel::model {

using AuthProviderId = std::string;
using CalendarId = std::string;
using CredentialId = std::string;
using DatabaseId = std::string;
using ExecutionId = std::string;
using ExternalTeamId = std::string;
using ExternalUserId = std::string;
using FileLinkId = std::string;
using NodeId = std::string;
using NodeSourceId = std::string;
using NotifierId = std::string;
using ParameterName = std::string;
using PersonalAccessTokenId = std::string;
using ProjectId = std::string;
using SubExecutionId = std::string;
using TaskId = std::string;
using TeamId = std::string;
using UserId = std::string;
using WebhookId = std::string;
using WebhookUrlId = std::string;

}  // namespace quarvel::model
