#include "internal/sshManager/ssh_manager.h"

namespace quarvel::sshManager {

SshManager::SshManager(std::int64_t maxConcurrentSshConnection)
    : log(tool::DefaultLogger().With({"origin", "sshManager"})), sshConnectionPool(maxConcurrentSshConnection) {
  tool::DefaultLogger().Info("Create SSH Manager");
}

}  // namespace quarvel::sshManager
