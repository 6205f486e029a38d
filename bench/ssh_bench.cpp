// A COMMAND task running `true` on 50 nodes with 50 workers, through the service on SQLite and its
// real remote shell executor, against `ansible all -f 50 -m command -a true` on the same 50 nodes.
// The nodes are the loopback OpenSSH server of scripts/test-services.sh (its three ports, taken in
// turn), logging in with its ed25519 key; the two alternate in rounds, so that both see the same
// load on a shared machine. Ansible runs with its defaults (a fresh SSH control folder each round,
// so that no round reuses the connections of another), host key checking off and the Python interpreter
// named, which spares it a discovery step.
// Reports the median time of each, from the start to the end of the whole run, and the ratio.
// Target: the executor at least 3 times as fast.
// Usage: ssh_bench [rounds], with the QUARVEL_TEST_SSH_* settings in the environment (`make bench`
// runs it through scripts/with-test-services.sh).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/workspace.h"
#include "internal/service/credential.h"
#include "internal/service/execution.h"
#include "internal/service/node.h"
#include "internal/service/project_cache.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/sshManager/test_sshd.h"
#include "internal/srv/store_settings.h"
#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/tool/tool.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 50;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The ansible inventory of the 50 nodes.
void WriteInventory(const std::string& path, const sshManager::testsshd::TestSshd& sshd) {
  std::ofstream out(path);
  out << "[all]\n";
  for (int i = 0; i < kNodes; ++i)
    out << "n" << i << " ansible_host=" << sshd.host << " ansible_port=" << sshd.ports[i % sshd.ports.size()]
        << " ansible_user=" << sshd.user << " ansible_ssh_private_key_file=" << sshd.dir << "/id_ed25519\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto sshd = sshManager::testsshd::TestSshd::FromEnv();
  if (!sshd || rounds < 1) {
    std::fprintf(stderr, "usage: ssh_bench [rounds] with the QUARVEL_TEST_SSH_* settings (scripts/with-test-services.sh starts them)\n");
    return 2;
  }
  const std::string dir = (std::filesystem::temp_directory_path() / ("quarvel-ssh-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string inventory = dir + "/inventory";
  WriteInventory(inventory, *sshd);
  bool ok = true;
  std::vector<double> ours, ansible;
  {
    config::ServerConfig config = config::NewServerConfig(dir + "/config", false);
    auto store = store::Store::Open(srv::StoreSettingsOf(config));
    bench::AddWorkspace(*store);
    // A project without a node filter reaches no node.
    store->Write(nullptr, [](store::Tx& tx) { tx.Exec("UPDATE project SET node_set_filter_fg = true WHERE project_id = 'bench'"); });
    auto service = service::Service::New(config, *store);
    service->Start();
    service->sshManager->SetMaxConcurrentSshConnection(kNodes);
    service::PutProjectCache(*service, store::ReadProjectEntity(*store, tool::Context::Background(), nullptr, "bench"));

    model::CredentialNew key;
    key.credentialType = model::CredentialType::Private;
    key.name = "bench key";
    key.privateKey = sshd->File("id_ed25519");
    const std::string credentialId = service::CreateCredential(*service, key).credentialId;
    for (int i = 0; i < kNodes; ++i) {
      model::NodeEdit node;
      node.name = "n" + std::to_string(i);
      node.osFamily = model::OsFamily::Unix;
      node.sshConnectionProtocol =
          model::SshConnectionProtocol{sshd->user, sshd->host, sshd->ports[i % sshd->ports.size()], std::nullopt};
      node.credentialId = credentialId;
      service::CreateInternalNode(*service, node);
    }

    model::InternalExecutionNew request;
    request.taskId = bench::kBenchSshTaskId;
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      const std::string id = service::CreateAndRunExecution(*service, request, std::string(""), std::nullopt).executionId;
      entity::ExecutionEntity row;
      // The end is written once; a few milliseconds of polling are small against the run.
      while (!(row = store::ReadExecutionEntity(*store, tool::Context::Background(), nullptr, id)).EndTs)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ours.push_back(Seconds(Clock::now() - start));
      if (row.ExecutionStatus != model::ExecutionStatus::Done) {
        std::printf("the execution ended %s\n", std::string(model::ToString(row.ExecutionStatus)).c_str());
        ok = false;
      }

      const std::string command = "ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 "
                                  "ANSIBLE_SSH_CONTROL_PATH_DIR=" + dir + "/cp" + std::to_string(round) +
                                  " ANSIBLE_LOCAL_TEMP=" + dir + "/ansible-tmp ansible all -i " + inventory +
                                  " -f " + std::to_string(kNodes) + " -m command -a true >" + dir + "/ansible.log 2>&1";
      start = Clock::now();
      const int status = std::system(command.c_str());
      ansible.push_back(Seconds(Clock::now() - start));
      if (status != 0) {
        std::printf("ansible failed (status %d); its output:\n", status);
        std::system(("tail -n 20 " + dir + "/ansible.log").c_str());
        ok = false;
      }
    }
    service->Close();
  }
  std::printf("COMMAND true on %d loopback nodes, %d workers, median of %d rounds: %.3f s\n", kNodes, kNodes, rounds,
              Median(ours));
  std::printf("ansible all -f %d -m command -a true on the same nodes:          %.3f s\n", kNodes, Median(ansible));
  std::printf("ratio: %.1fx faster (target >= 3x)\n", Median(ansible) / Median(ours));
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
