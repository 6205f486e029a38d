#pragma once
// The real binary serving on a port: "quarvel [-d] -c conf run -n port", started in a folder with
// extra environment entries "K=V", and waited for until it answers "/isalive".
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test/process.h"

namespace quarvel::test {

class RunningServer {
 public:
  // wrapper: a program and its arguments that start the binary (e.g. prlimit), or empty.
  RunningServer(const std::string& dir, int port, std::vector<std::string> extra = {}, const std::vector<std::string>& env = {},
                bool debug = false, const std::vector<std::string>& wrapper = {})
      : port_(port), child_(Program(wrapper), Args(port, std::move(extra), debug, wrapper), dir, env), client_("127.0.0.1", port) {
    using namespace std::chrono_literals;
    client_.set_connection_timeout(2s);
    // Up to 30 s for the first start (migrations under the sanitizers); gives up early when the child ended.
    for (int i = 0; i < 1500 && !Alive() && child_.Running(); ++i) std::this_thread::sleep_for(20ms);
  }
  bool Alive() {
    auto r = client_.Get("/isalive");
    return r && r->status == 200;
  }
  int Port() const { return port_; }
  httplib::Client& Client() { return client_; }
  ChildProcess& Child() { return child_; }

 private:
  static std::string Program(const std::vector<std::string>& wrapper) {
    return wrapper.empty() ? QuarvelBinary() : wrapper.front();
  }
  static std::vector<std::string> Args(int port, std::vector<std::string> extra, bool debug,
                                       const std::vector<std::string>& wrapper) {
    std::vector<std::string> args;
    if (!wrapper.empty()) {
      args.assign(wrapper.begin() + 1, wrapper.end());
      args.push_back(QuarvelBinary());
    }
    if (debug) args.emplace_back("-d");
    for (const char* a : {"-c", "conf", "run", "-n"}) args.emplace_back(a);
    args.push_back(std::to_string(port));
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  int port_;
  ChildProcess child_;
  httplib::Client client_;
};

}  // namespace quarvel::test
