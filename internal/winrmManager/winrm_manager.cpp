#include "internal/winrmManager/winrm_manager.h"

namespace quarvel::winrmManager {

WinrmManager::WinrmManager(std::int64_t maxConcurrentConnection)
    : log(tool::DefaultLogger().With({"origin", "winrmManager"})), winrmConnectionPool(maxConcurrentConnection) {
  tool::DefaultLogger().Info("Create WINRM Manager");
}

}  // namespace quarvel::winrmManager
