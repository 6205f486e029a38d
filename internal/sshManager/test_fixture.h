#pragma once
// Tests only: a fixture with the loopback OpenSSH server and a manager of four tickets; its tests
// are skipped outside `make test`.
#include <gtest/gtest.h>

#include "internal/sshManager/ssh_manager.h"
#include "internal/sshManager/test_sshd.h"

namespace quarvel::sshManager::testsshd {

class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto sshd = TestSshd::FromEnv();
    if (!sshd) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
    sshd_ = *sshd;
  }
  // A node on the first port.
  model::NodeWithCredential Node() const { return sshd_.Node(sshd_.ports[0]); }

  TestSshd sshd_;
  SshManager manager_{4};
};

}  // namespace quarvel::sshManager::testsshd
