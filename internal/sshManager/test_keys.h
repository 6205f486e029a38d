#pragma once
// Tests only: SSH private keys made by ssh-keygen in a folder of the test.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarvel::sshManager::testkeys {

// A new key of the type ("ed25519", "rsa"), in OpenSSH form or with pem the PEM form, protected
// by the passphrase unless it is empty; gives the private key's text.
inline std::string MakeKey(const std::string& dir, const std::string& name, const std::string& type, bool pem,
                           const std::string& passphrase) {
  const std::string path = dir + "/" + name;
  const std::string command = "rm -f '" + path + "' '" + path + ".pub' && ssh-keygen -q -t " + type +
                              (type == "rsa" ? " -b 2048" : "") + (pem ? " -m PEM" : "") + " -N '" + passphrase +
                              "' -f '" + path + "' </dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ssh-keygen failed: " + command);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quarvel::sshManager::testkeys
