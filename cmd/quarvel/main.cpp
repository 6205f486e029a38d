// The program's entry: global flags, the command word, each command's own flags.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/quarvel/commands.h"
#include "cmd/quarvel/flag_set.h"
#include "internal/secrettool/secret.h"
#include "internal/srv/config/server_config.h"
#include "internal/tool/log.h"
#include "internal/version/version.h"

namespace quarvel::cmd {
namespace {

// The file name part of argv[0], for the usage texts. main sets it before Main runs; the usage
// functions receive just a FlagSet and so read it from here.
std::string program;

// Both strings are passed whatever the format; printf ignores arguments its format does not use.
// The flush keeps this text in order with PrintDefaults, which the usage functions send to stderr
// between two calls.
void Out(const char* format, const std::string& a = {}, const std::string& b = {}) {
  std::printf(format, a.c_str(), b.c_str());
  std::fflush(stdout);
}

void MainUsage(const FlagSet& flags) {
  Out("\nUsage: %s [OPTIONS] [COMMAND]\n", program);
  Out("\nQuarvel, an IT task scheduler\n");
  Out("\nOptions:\n");
  flags.PrintDefaults(stderr);
  Out("\nCommands:\n");
  Out("  config    Configure server\n");
  Out("  encrypt   Encrypt/Reencrypt secrets (AES or PLAIN)\n");
  Out("  run       Run server\n");
  Out("  version   Show the version number\n");
  Out("\nRun '%s COMMAND --help' for more information on a command.\n", program);
}

void ConfigUsage(const FlagSet& flags) {
  Out("\nUsage: %s config\n", program);
  Out("\nConfigure quarvel server\n");
  Out("\nOptions:\n");
  flags.PrintDefaults(stderr);
}

void RunUsage(const FlagSet& flags) {
  Out("\nUsage: %s run\n", program);
  Out("\nRun the server\n");
  Out("\nOptions:\n");
  flags.PrintDefaults(stderr);
}

void EncryptUsage(const FlagSet&) {
  Out("\nUsage: %s encrypt <AES|PLAIN>\n", program);
  Out("\nEncrypt/Reencrypt all secrets with the specified encryption type\n");
}

void VersionUsage(const FlagSet&) {
  Out("\nUsage: %s version\n", program);
  Out("\nShow quarvel server version information\n");
}

// The folder "quarvel" inside LocalAppData when that is set, else ./.quarvel.
std::string DefaultConfigDir() {
  const char* local = std::getenv("LocalAppData");
  // An empty variable counts as unset. The fallback is relative, so it depends on the folder the
  // program is started in.
  if (local != nullptr && *local != '\0') return (std::filesystem::path(local) / "quarvel").string();
  return "./.quarvel";
}

// For results other than Ok: help that was asked for is a success, a bad flag gives 2. A wrong
// command word or argument count gives 1 in Main.
int ExitOf(FlagSet::Result r) { return r == FlagSet::Result::Help ? 0 : 2; }

// Parses in two passes: the global flags stop at the command word, and what follows goes to that
// command's own parser. In "-d run -n 80", d is global and n belongs to run; "run -d" fails, since
// run defines no such flag. The argument counts are checked before the configuration is loaded.
int Main(const std::vector<std::string>& args) {
  bool debug = false;
  std::string configDir = DefaultConfigDir();
  FlagSet global(MainUsage);
  global.Bool("d", &debug, "Enable debug mode");
  global.String("c", &configDir, "Location of quarvel config folder");
  if (const auto r = global.Parse(args); r != FlagSet::Result::Ok) return ExitOf(r);
  if (global.Args().empty()) {
    MainUsage(global);
    return 0;
  }
  const std::string command = global.Args().front();
  const std::vector<std::string> commandArgs(global.Args().begin() + 1, global.Args().end());

  RunOptions run;
  std::int64_t configPort = 0;
  // Also marks the command as recognised: past the chain below it is set, so the later calls need
  // no null check.
  void (*usage)(const FlagSet&) = nullptr;
  if (command == "run") usage = RunUsage;
  else if (command == "config") usage = ConfigUsage;
  else if (command == "encrypt") usage = EncryptUsage;
  else if (command == "version") usage = VersionUsage;
  else {
    Out("\n%s is not a quarvel command\n", command);
    MainUsage(global);
    return 1;
  }
  FlagSet flags(usage);
  if (command == "run") {
    flags.Int("n", &run.port, "Force http port number");
    flags.String("set-external-url", &run.externalUrl, "Set external URL");
    flags.String("set-main-oidc-auth-provider-name", &run.oidcName, "Set main oidc auth provider name");
    flags.String("set-main-oidc-auth-provider-client-id", &run.oidcClientId, "Set main oidc auth provider client ID");
    flags.String("set-main-oidc-auth-provider-client-secret", &run.oidcClientSecret,
                 "Set main oidc auth provider client secret");
    flags.String("set-main-oidc-auth-provider-discovery-endpoint", &run.oidcDiscoveryEndpoint,
                 "Set main oidc auth provider discovery endpoint");
    flags.Bool("disable-ansible-playbook-tasks", &run.disableAnsiblePlaybookTasks,
               "Disable support for ansible playbook tasks");
    flags.Bool("disable-local-command-tasks", &run.disableLocalCommandTasks, "Disable support for local command tasks");
  } else if (command == "config") {
    flags.Int("n", &configPort, "Set http port number");
  }
  if (const auto r = flags.Parse(commandArgs); r != FlagSet::Result::Ok) return ExitOf(r);

  if (command != "encrypt" && !flags.Args().empty()) {
    Out("\n\"%s %s\" accepts no arguments\n", program, command);
    usage(flags);
    return 1;
  }
  // Counts the flags given, not their values, so a bare "config" is refused instead of succeeding
  // without effect.
  if (command == "config" && flags.NFlag() == 0) {
    Out("\n\"%s %s\" should provide at least one flag\n", program, command);
    usage(flags);
    return 1;
  }
  if (command == "encrypt" && flags.Args().size() != 1) {
    Out("\n\"%s %s\" requires one argument\n", program, command);
    usage(flags);
    return 1;
  }

  if (debug) {
    tool::SetDebugLogging(true);
    tool::DefaultLogger().Info("Debug mode activated");
  }
  // Commands that get this far load the configuration, version included; -c and -d must have been
  // parsed by now.
  config::ServerConfig serverConfig = config::NewServerConfig(configDir, debug);

  if (command == "config") {
    // Zero is the value of configPort before parsing, so just a positive port is passed on.
    if (configPort > 0) serverConfig.SetPort(configPort);
    return 0;
  }
  if (command == "version") {
    const auto v = version::Version();
    std::printf("Version %.*s\n", static_cast<int>(v.size()), v.data());
    return 0;
  }
  if (command == "encrypt") {
    std::string target = flags.Args().front();
    // Lets "aes" stand for AES. The cast to unsigned char matters: toupper is undefined for most
    // negative values, which a plain char may hold. The message below shows the word as typed.
    for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // RunEncrypt does not check the name itself and makes a key for AES alone, so another word
    // must stop here.
    if (target != secrettool::kSecretAes && target != secrettool::kSecretPlain) {
      Out("\n%s\n", "Unknown encryption type: " + flags.Args().front() + " (expected AES or PLAIN)");
      usage(flags);
      return 1;
    }
    return RunEncrypt(serverConfig, target);
  }
  return RunServer(serverConfig, run);
}

}  // namespace
}  // namespace quarvel::cmd

int main(int argc, char** argv) {
  // Termination signals are waited for by the main thread; every thread started later inherits the mask.
  quarvel::cmd::BlockTerminationSignals();
  quarvel::cmd::program = std::filesystem::path(argc > 0 ? argv[0] : "quarvel").filename().string();
  // With argc 0 both ends of the range are argv, which gives an empty list; otherwise the
  // program's name is skipped.
  return quarvel::cmd::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
