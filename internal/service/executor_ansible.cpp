// ANSIBLE_PLAYBOOK: "ansible-playbook" on the server once per node of the execution, the node given
// as a one-host inventory and reached over SSH or PowerShell remoting (psrp), through the node
// workers of executor_targets.h.
//
// The run's files live in the folder "qve_<execution id>" of the system's temporary folder (mode
// 0700), removed when the run ends whatever its outcome: the playbook (INLINE), the run's
// variables (ev.yml), one key file per PRIVATE credential and one variables file per PASSWORD
// credential (mode 0600), and one known_hosts file per SSH node. Every value of a variables file
// is tagged !unsafe so that Ansible never templates it: a parameter holding "{{ lookup(...) }}"
// reaches the playbook as text. An SSH node's known_hosts holds the key that the node presented
// to the SSH manager just before, which checks it against the pinned one (or pins it on first
// contact); ssh then runs with StrictHostKeyChecking=yes against that file alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "apiV1/modelV1/json.h"
#include "internal/service/execution.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/executor_targets.h"
#include "internal/service/node.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/config/server_config.h"
#include "internal/tool/command.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

namespace fs = std::filesystem;
using model::ExecutionStatus;

const Sentinel ErrPassphraseKeyNotSupported{"Authentication using a SSH private key with passphrase is not supported by ansible"};

// Writes a new file with the mode; throws when it exists or cannot be written.
void WriteNewFile(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw Error("Unable to create " + path + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      throw Error("Unable to write " + path + ": " + error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw Error("Unable to write " + path + ": " + std::strerror(errno));
}

// A YAML mapping of texts that Ansible takes as they are: each key and value a JSON string (a
// valid YAML double-quoted scalar), each value tagged !unsafe.
std::string UnsafeVariables(const std::map<std::string, std::string>& values) {
  std::string yaml;
  for (const auto& [key, value] : values)
    yaml += model::ToJsonReplacingInvalidUtf8(key) + ": !unsafe " + model::ToJsonReplacingInvalidUtf8(value) + "\n";
  return yaml;
}

// single-quoted for the shell-like split that Ansible applies to --ssh-common-args
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The run's temporary folder; removed with everything in it when the run ends.
class RunFolder {
 public:
  explicit RunFolder(const model::ExecutionId& executionId)
      : path_((fs::temp_directory_path() / ("qve_" + executionId)).string()) {
    if (::mkdir(path_.c_str(), 0700) != 0) throw Error("Unable to create " + path_ + ": " + std::strerror(errno));
    created_ = true;
  }
  ~RunFolder() {
    if (!created_) return;
    std::error_code error;
    fs::remove(path_ + "/ev.yml", error);
    fs::remove(path_ + "/pb.yml", error);
    fs::remove_all(path_, error);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool created_ = false;
};

struct AnsibleRun {
  Service& s;
  const tool::Context& ctx;
  const model::AnsiblePlaybookTask& task;
  const RunFolder& folder;
  std::string playbook;
  bool withVariables = false;

  // The arguments of one attempt on the node; throws the attempt's error.
  std::vector<std::string> Arguments(const model::NodeWithCredential& node) const {
    std::vector<std::string> args;
    if (node.osFamily == model::OsFamily::Windows) args.insert(args.end(), {"-e", "ansible_shell_type=powershell"});
    const bool ssh = node.connectionProtocolType == model::ConnectionProtocolType::Ssh && node.sshConnectionProtocol;
    if (ssh) {
      const model::SshConnectionProtocol& p = *node.sshConnectionProtocol;
      args.insert(args.end(), {"-u", p.username, "-i", p.hostname + ",", "-c", "ssh", "--ssh-common-args",
                               "-o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + ShellQuoted(KnownHostsFile(node)),
                               "-e", "ansible_ssh_port=" + std::to_string(p.port)});
    } else if (node.connectionProtocolType == model::ConnectionProtocolType::Winrm && node.winrmConnectionProtocol) {
      const model::WinrmConnectionProtocol& p = *node.winrmConnectionProtocol;
      std::string auth(model::ToString(p.authType));
      for (char& c : auth) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      args.insert(args.end(), {"-u", p.username.value_or(""), "-i", p.hostname + ",", "-c", "psrp", "-e",
                               "ansible_psrp_auth=" + auth, "-e",
                               std::string("ansible_psrp_cert_validation=") + (p.ignoreSslCert ? "ignore" : "validate"),
                               "-e", "ansible_psrp_protocol=https", "-e", "ansible_psrp_port=" + std::to_string(p.port)});
    } else {
      throw Error("Node connection protocol is not SSH");
    }
    if (task.checkModeFg) args.push_back("--check");
    if (node.credentialType && node.credentialId) {
      switch (*node.credentialType) {
        case model::CredentialType::Password:
          args.insert(args.end(), {"-e", "@" + PasswordFile(*node.credentialId)});
          break;
        case model::CredentialType::Private:
          if (!ssh) throw Error(serviceerror::ErrUnsupportedCredentialType);
          args.insert(args.end(), {"-e", "ansible_ssh_private_key_file=" + KeyFile(*node.credentialId)});
          break;
        case model::CredentialType::PrivatePassphrase:
          throw Error(ErrPassphraseKeyNotSupported);
        case model::CredentialType::Unknown:
          throw Error(serviceerror::ErrUnsupportedCredentialType);
      }
    }
    if (withVariables) args.insert(args.end(), {"-e", "@" + folder.File("ev.yml")});
    args.push_back(playbook);
    return args;
  }

  std::string KeyFile(const model::CredentialId& id) const { return folder.File("pk-" + id); }
  std::string PasswordFile(const model::CredentialId& id) const { return folder.File("pw-" + id + ".yml"); }
  std::string KnownHostsFile(const model::NodeWithCredential& node) const { return folder.File("kh-" + node.nodeId); }

  // The key the node presents, checked against its pin (or pinned) by the SSH manager, as the
  // only entry of the node's known_hosts file.
  void WriteKnownHosts(const model::NodeWithCredential& node) const {
    const auto client = OpenSshClient(s, ctx, node);
    const std::string hostKey = client->HostKey();
    client->Close();
    const model::SshConnectionProtocol& p = *node.sshConnectionProtocol;
    const std::string host = p.port == 22 ? p.hostname : "[" + p.hostname + "]:" + std::to_string(p.port);
    std::error_code ignored;
    fs::remove(KnownHostsFile(node), ignored);
    WriteNewFile(KnownHostsFile(node), host + " " + hostKey + "\n", 0600);
  }

  Attempt Run(const tool::Logger& log, const model::NodeWithCredential& node, logline::LogFile* file) const {
    tool::Command command;
    try {
      command = tool::CommandContext(log, false, "", "ansible-playbook", Arguments(node));
      if (task.baseFolder) {
        std::error_code error;
        if (!fs::exists(*task.baseFolder, error) && !error)
          throw Error("Base folder \"" + *task.baseFolder + "\" does not exist");
        command.dir = *task.baseFolder;
      }
      if (node.connectionProtocolType == model::ConnectionProtocolType::Ssh) WriteKnownHosts(node);
    } catch (const std::exception& e) {
      log.Debug(e.what());
      if (Is(e, serviceerror::ErrAborted) || ctx.Done()) {
        EngineLine(file, "Aborted");
        return {false, true, AbortedEndReport(ctx)};
      }
      if (file) logline::AddLogLines(logline::kEngine, std::string("Failed: ") + e.what(), *file);
      return {true, false, ""};
    }
    command.env = {{"ANSIBLE_HOME", folder.File("home")},
                   {"ANSIBLE_LOCAL_TEMP", folder.File("tmp")},
                   {"ANSIBLE_NOCOLOR", "1"},
                   {"ANSIBLE_HOST_KEY_CHECKING", "True"},
                   {"ANSIBLE_SSH_ARGS", "-o ControlMaster=no"}};
    Attempt attempt = RunProcessAttempt(ctx, command, file, log);
    if (attempt.failed) attempt.endReport.clear();
    return attempt;
  }
};

}  // namespace

ExecutorResult runAnsiblePlaybookExecution(Service& s, const tool::Context& ctx, ActiveExecution& active,
                                           const tool::Logger& log) {
  if (s.serverConfig.DisableAnsiblePlaybookTasks())
    return {ExecutionStatus::Failed, serviceerror::ErrAnsiblePlaybookTasksAreNotSupportedInstance.Text()};
  if (!active.task.ansiblePlaybookTask)
    return {ExecutionStatus::Failed, serviceerror::ErrMissingAnsiblePlaybookTaskDetails.Text()};
  const model::AnsiblePlaybookTask& task = *active.task.ansiblePlaybookTask;
  const TargetSettings settings{task.maxWorkers, task.logOutput, task.maxRetries, task.retryDelay};
  const auto failed = [&](const std::exception& e, const char* message) {
    log.Error(e.what());
    return ExecutorResult{ExecutionStatus::Failed, message};
  };

  std::optional<RunFolder> folder;
  try {
    folder.emplace(active.executionId);
  } catch (const std::exception& e) {
    return failed(e, "Unable to create execution tmp folder");
  }
  AnsibleRun run{s, ctx, task, *folder, task.playbookFile.value_or(""), false};
  if (task.playbookSource == model::PlaybookSource::Inline) {
    run.playbook = folder->File("pb.yml");
    try {
      WriteNewFile(run.playbook, task.playbookContent.value_or(""), 0700);
    } catch (const std::exception& e) {
      return failed(e, "Unable to create execution tmp playbook file");
    }
  }
  const std::map<std::string, std::string> env = getEnvMap(active);
  if (!env.empty()) {
    run.withVariables = true;
    try {
      WriteNewFile(folder->File("ev.yml"), UnsafeVariables(env), 0700);
    } catch (const std::exception& e) {
      return failed(e, "Unable to create execution tmp external variables file");
    }
  }
  try {
    std::set<model::CredentialId> written;
    for (const model::NodeWithCredential& node : active.nodeWithCredentials) {
      if (!node.credentialType || !node.credentialId || !written.insert(*node.credentialId).second) continue;
      if (*node.credentialType == model::CredentialType::Private)
        WriteNewFile(run.KeyFile(*node.credentialId), node.credentialPrivateKey.value_or("") + "\n", 0600);
      else if (*node.credentialType == model::CredentialType::Password)
        WriteNewFile(run.PasswordFile(*node.credentialId),
                     UnsafeVariables({{"ansible_password", node.credentialPassword.value_or("")}}), 0600);
    }
  } catch (const std::exception& e) {
    return failed(e, "Unable to create credential tmp key");
  }

  std::vector<std::string> nodeIds;
  for (const model::NodeWithCredential& node : active.nodeWithCredentials) nodeIds.push_back(node.nodeId);
  return RunTargets(s, ctx, active.executionId, log, settings, nodeIds, [&](std::size_t i, logline::LogFile* file) {
    return run.Run(log, active.nodeWithCredentials[i], file);
  });
}

}  // namespace quarvel::service
