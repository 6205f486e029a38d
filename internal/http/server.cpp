#include "internal/http/server.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "internal/http/recovery.h"
#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 1 << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

int CoreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  const std::string port = std::to_string(endpoint.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

bool BodyForbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Shared by the server and its streams: once closed, streams no longer reach the network, so
// that a pushing thread never touches a connection of a server that is going away.
struct Gate {
  std::shared_mutex mutex;
  bool open = true;
};

class Session;

class StreamImpl final : public Stream {
 public:
  StreamImpl(std::weak_ptr<Session> session, std::shared_ptr<Gate> gate, std::size_t limit)
      : session_(std::move(session)), gate_(std::move(gate)), limit_(limit) {}

  bool Push(std::string data) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (data.empty()) return true;  // an empty chunk would end the stream
    if (queued_ + data.size() > limit_) {
      // The client cannot keep up: drop what it has not read and cut the connection.
      cut_ = closed_ = true;
      queue_.clear();
      queued_ = 0;
      ScheduleLocked();
      return false;
    }
    queued_ += data.size();
    queue_.push_back(std::move(data));
    ScheduleLocked();
    return true;
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ScheduleLocked();
  }

  bool Closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t QueuedBytes() const override {
    std::lock_guard lock(mutex_);
    return queued_;
  }

  void OnClose(std::function<void()> callback) override {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        onClose_ = std::move(callback);
        return;
      }
    }
    callback();
  }

  // What the connection writes next.
  enum class Next { Nothing, Chunk, Last, Cut };
  Next Take(std::string& chunk) {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (cut_) return Next::Cut;
    if (!queue_.empty()) {
      chunk = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= chunk.size();
      return Next::Chunk;
    }
    return closed_ ? Next::Last : Next::Nothing;
  }

  // The stream is over: refuse further pushes and run the close callback once.
  void End() {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = closed_ = true;
      queue_.clear();
      queued_ = 0;
      callback = std::move(onClose_);
    }
    if (callback) callback();
  }

 private:
  void ScheduleLocked();

  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  bool closed_ = false;     // no more pushes
  bool cut_ = false;        // ended for falling behind: no last chunk
  bool ended_ = false;      // the close callback has run
  bool scheduled_ = false;  // a flush is posted to the connection
  std::function<void()> onClose_;
  std::weak_ptr<Session> session_;
  std::shared_ptr<Gate> gate_;
  std::size_t limit_;
};

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, Handler h, tool::Logger l)
      : options(std::move(o)),
        logger(std::move(l)),
        handler(Recovery(std::move(h), logger)),
        acceptor(asio::make_strand(ioc)),
        acceptTimer(acceptor.get_executor()),
        pool(static_cast<std::size_t>(options.workerThreads > 0 ? options.workerThreads : std::max(4, 2 * CoreCount()))) {}

  void Accept();
  void ForEachSession(const std::function<void(const std::shared_ptr<Session>&)>& fn);

  ServerOptions options;
  tool::Logger logger;
  Handler handler;

  // Declared before the io_context: connections that die with it unregister here.
  std::mutex mutex;
  std::condition_variable drained;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool stopping = false;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::steady_timer acceptTimer;  // on the acceptor's strand
  std::chrono::milliseconds acceptBackoff{0};
  asio::thread_pool pool;  // destroyed before the io_context: its jobs hold connections
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  int port = 0;
  bool started = false;
  bool stopped = false;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket)) {
    boost::system::error_code ec;
    const auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = FormatEndpoint(endpoint);
  }

  ~Session() {
    std::lock_guard lock(server_.mutex);
    server_.sessions.erase(this);
    if (server_.sessions.empty()) server_.drained.notify_all();
  }

  void Run() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); }); }

  // Strand: the server is stopping.
  void OnServerStop() {
    closing_ = true;
    if (state_ == State::Reading && parser_ && !parser_->got_some() && buffer_.size() == 0) stream_.close();
    else if (state_ == State::Streaming) stream_impl_->Close();
  }

  // After every thread has stopped: close whatever is left.
  void ForceClose() {
    if (stream_impl_) stream_impl_->End();
    if (const auto& s = writer_.GetStream()) static_cast<StreamImpl&>(*s).End();
    stream_.close();
  }

  // Strand: the stream has something to write, or has ended.
  void FlushStream() {
    if (state_ != State::Streaming || writing_chunk_) return;
    switch (stream_impl_->Take(chunk_)) {
      case StreamImpl::Next::Nothing: return;
      case StreamImpl::Next::Cut: return EndStream();
      case StreamImpl::Next::Chunk:
        writing_chunk_ = true;
        asio::async_write(stream_, bhttp::make_chunk(asio::buffer(chunk_)),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_chunk_ = false;
                            if (ec) return self->EndStream();
                            self->FlushStream();
                          });
        return;
      case StreamImpl::Next::Last:
        writing_chunk_ = true;
        asio::async_write(stream_, bhttp::make_chunk_last(),
                          [self = shared_from_this()](beast::error_code, std::size_t) { self->EndStream(); });
        return;
    }
  }

  beast::tcp_stream& Socket() { return stream_; }

 private:
  enum class State { Reading, Handling, Writing, Streaming };

  void ReadRequest() {
    state_ = State::Reading;
    if (closing_ && buffer_.size() == 0) return stream_.close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(server_.options.bodyLimit);
    if (server_.options.readTimeout.count() > 0) stream_.expires_after(server_.options.readTimeout);
    else stream_.expires_never();
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    if (parser_->is_done()) return OnRequest();
    const auto expect = parser_->get()[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->stream_.close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->OnReadError(ec);
      self->OnRequest();
    });
  }

  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return AnswerError(413, "413 request entity too large");
    if (ec == bhttp::error::header_limit) return AnswerError(431, "431 request header fields too large");
    const bool parseError = ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
    if (parseError) return AnswerError(400, "400 bad request");
    stream_.close();  // client gone, timed out, or closed by the stop
  }

  // Answers a request that never reached the handler, and closes the connection.
  void AnswerError(int status, std::string_view text) {
    writer_ = ResponseWriter();
    WriteTextError(writer_, status, text);
    keep_alive_ = false;
    head_ = false;
    version_ = 11;
    WriteResponse();
  }

  void OnRequest() {
    stream_.expires_never();
    auto& message = parser_->get();
    request_ = Request();
    writer_ = ResponseWriter([this](ResponseWriter&) -> std::shared_ptr<Stream> {
      return std::make_shared<StreamImpl>(weak_from_this(), server_.gate, server_.options.streamQueueLimit);
    });
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_ = message.method() == bhttp::verb::head;
    try {
      SetTarget(request_, std::string(message.target()));
    } catch (const Error&) {
      parser_.reset();
      return AnswerError(400, "400 bad request");
    }
    request_.method = std::string(message.method_string());
    request_.headers.Reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) request_.headers.Add(field.name_string(), field.value());
    request_.body = std::move(message.body());
    request_.remoteAddress = remote_;
    parser_.reset();

    state_ = State::Handling;
    if (server_.options.runsInline && server_.options.runsInline(request_)) {
      server_.handler(request_, writer_);
      return OnHandled();
    }
    asio::post(server_.pool, [self = shared_from_this()] {
      self->server_.handler(self->request_, self->writer_);
      asio::post(self->stream_.get_executor(), [self] { self->OnHandled(); });
    });
  }

  void OnHandled() {
    request_ = Request();
    if (writer_.Streaming()) return StartStream();
    WriteResponse();
  }

  void WriteResponse() {
    ResponseWriter& w = writer_;
    const int status = w.status >= 100 && w.status <= 999 ? w.status : 500;
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(status));
    std::string_view length;
    for (const auto& [name, value] : w.headers.Fields()) {
      if (EqualsIgnoreCase(name, "Content-Length")) length = value;
      else if (!EqualsIgnoreCase(name, "Transfer-Encoding")) response_.insert(name, value);
    }
    if (BodyForbidden(status)) {
      response_.prepare_payload();
    } else if (head_) {
      // The length the body would have had, without the body.
      if (!length.empty()) response_.set(bhttp::field::content_length, length);
      else response_.content_length(w.body.size());
    } else {
      response_.body() = std::move(w.body);
      response_.prepare_payload();
    }
    response_.keep_alive(keep_alive_ && !closing_);
    writer_ = ResponseWriter();
    state_ = State::Writing;
    bhttp::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->response_.keep_alive()) return self->CloseAfterAnswer();
      self->response_ = {};
      self->ReadRequest();
    });
  }

  void CloseAfterAnswer() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  void StartStream() {
    stream_impl_ = std::static_pointer_cast<StreamImpl>(writer_.GetStream());
    stream_header_.emplace();
    auto& header = *stream_header_;
    header.version(version_);
    header.result(static_cast<unsigned>(writer_.status >= 100 && writer_.status <= 999 ? writer_.status : 200));
    for (const auto& [name, value] : writer_.headers.Fields())
      if (!EqualsIgnoreCase(name, "Content-Length") && !EqualsIgnoreCase(name, "Transfer-Encoding"))
        header.insert(name, value);
    header.chunked(true);
    header.keep_alive(false);  // the connection ends with the stream
    writer_ = ResponseWriter();
    stream_serializer_.emplace(header);
    state_ = State::Writing;
    bhttp::async_write_header(stream_, *stream_serializer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->EndStream();
      self->state_ = State::Streaming;
      if (self->closing_ || self->head_) self->stream_impl_->Close();
      self->WatchClient();
      self->FlushStream();
    });
  }

  // A read that only completes when the client goes away (or sends something, which is dropped).
  void WatchClient() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->EndStream();
      self->WatchClient();
    });
  }

  void EndStream() {
    stream_impl_->End();
    CloseAfterAnswer();
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  State state_ = State::Reading;
  bool closing_ = false;  // the server is stopping: no keep-alive
  bool keep_alive_ = false;
  bool head_ = false;
  unsigned version_ = 11;

  // Used by the worker thread while the state is Handling, by the strand otherwise.
  Request request_;
  ResponseWriter writer_;

  bhttp::response<bhttp::string_body> response_;

  std::shared_ptr<StreamImpl> stream_impl_;
  std::optional<bhttp::response<bhttp::empty_body>> stream_header_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> stream_serializer_;
  std::string chunk_;
  bool writing_chunk_ = false;
  char scratch_[512];
};

void StreamImpl::ScheduleLocked() {
  if (scheduled_) return;
  std::shared_lock gate(gate_->mutex);
  if (!gate_->open) return;
  auto session = session_.lock();
  if (!session) return;
  scheduled_ = true;
  asio::post(session->Socket().get_executor(), [session] { session->FlushStream(); });
}

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        sessions.emplace(session.get(), session);
      }
      session->Run();
      acceptBackoff = {};
    } else {
      // Out of file descriptors, or the like: wait a little rather than spin on the error.
      acceptBackoff = std::clamp(acceptBackoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      logger.Warn("Unable to accept a connection", {{"error", ec.message()}, {"retryIn", acceptBackoff}});
      acceptTimer.expires_after(acceptBackoff);
      acceptTimer.async_wait([this](beast::error_code ec) {
        if (!ec) Accept();
      });
      return;
    }
    Accept();
  });
}

void Server::Impl::ForEachSession(const std::function<void(const std::shared_ptr<Session>&)>& fn) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex);
    for (const auto& [ptr, weak] : sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (const auto& s : live) fn(s);
}

Server::Server(ServerOptions options, Handler handler, tool::Logger logger)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), std::move(logger))) {}

Server::~Server() { Shutdown(std::chrono::steady_clock::duration::zero()); }

void Server::Bind() {
  auto& acceptor = impl_->acceptor;
  if (acceptor.is_open()) return;
  const auto& o = impl_->options;
  const std::string where = o.address + ":" + std::to_string(o.port);
  beast::error_code ec;
  tcp::endpoint endpoint;
  if (o.address.empty()) {
    // Both IPv6 and IPv4 on one socket where the system has IPv6.
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(o.port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      acceptor.close(ec);
      endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(o.port));
      acceptor.open(endpoint.protocol(), ec);
    }
  } else {
    const auto address = asio::ip::make_address(o.address, ec);
    if (ec) throw Error("Unable to listen on " + where + ": " + ec.message());
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(o.port));
    acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl_->port = acceptor.local_endpoint(ec).port();
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    throw Error("Unable to listen on " + where + ": " + ec.message());
  }
}

int Server::Port() const { return impl_->port; }

void Server::Start() {
  auto& s = *impl_;
  if (s.started) return;
  Bind();
  s.started = true;
  s.work.emplace(s.ioc.get_executor());
  s.Accept();
  const int count = s.options.networkThreads > 0 ? s.options.networkThreads : std::max(2, CoreCount());
  for (int i = 0; i < count; ++i) s.threads.emplace_back([&s] { s.ioc.run(); });
}

void Server::Shutdown(std::chrono::steady_clock::duration deadline) {
  auto& s = *impl_;
  if (!s.started || s.stopped) return;
  s.stopped = true;
  const auto until = std::chrono::steady_clock::now() + deadline;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  asio::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.acceptTimer.cancel();
  });
  s.ForEachSession([](const std::shared_ptr<Session>& session) {
    asio::post(session->Socket().get_executor(), [session] { session->OnServerStop(); });
  });
  {
    std::unique_lock lock(s.mutex);
    s.drained.wait_until(lock, until, [&s] { return s.sessions.empty(); });
  }

  s.work.reset();
  s.ioc.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  beast::error_code ignored;
  s.acceptor.close(ignored);  // in case the stop came before the posted close ran
  s.pool.stop();
  s.pool.join();
  {
    std::unique_lock lock(s.gate->mutex);
    s.gate->open = false;
  }
  // No thread runs any more: what is left can be closed from here.
  s.ForEachSession([](const std::shared_ptr<Session>& session) { session->ForceClose(); });
}

}  // namespace quarvel::http
