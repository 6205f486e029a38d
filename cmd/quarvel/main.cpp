#include <cstdio>

#include "internal/version/version.h"

int main() {
  std::printf("Version %.*s\n", static_cast<int>(quarvel::version::Version().size()), quarvel::version::Version().data());
  return 0;
}
