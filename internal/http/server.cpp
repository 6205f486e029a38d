#include "internal/http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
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
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "apiV1/modelV1/api_error.h"
#include "internal/http/json_response.h"
#include "internal/http/request_parser.h"
#include "internal/http/static_files.h"
#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

int CoreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  const std::string port = std::to_string(endpoint.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

// The descriptor limit less room for the store, files and outgoing connections.
std::size_t ConnectionCeiling() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return soft > 2048 ? soft - 1024 : soft / 2;
}

// The "Date" of an answer, formatted once a second per thread.
const std::string& CurrentHttpDate() {
  thread_local std::time_t formatted = -1;
  thread_local std::string text;
  const auto now = std::chrono::system_clock::now();
  if (const std::time_t second = std::chrono::system_clock::to_time_t(now); second != formatted) {
    text = HttpDate(now);
    formatted = second;
  }
  return text;
}

// Appends data to out as one chunk of the chunked transfer coding.
void AppendChunk(std::string& out, std::string_view data) {
  char size[2 * sizeof(std::size_t)];
  char* end = std::to_chars(size, size + sizeof size, data.size(), 16).ptr;
  out.append(size, end).append("\r\n").append(data).append("\r\n");
}

constexpr std::string_view kLastChunk = "0\r\n\r\n";

// A stream's write buffer larger than this is released once written, so that a burst does not
// leave an idle stream holding it.
constexpr std::size_t kKeptStreamBuffer = 64 << 10;

bool BodyForbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Shared by the server and its streams: once closed, streams no longer reach the network, so
// that a pushing thread never touches a connection of a server that is going away.
struct Gate {
  std::shared_mutex mutex;
  bool open = true;
};

class Session;

class StreamImpl final : public Stream, public std::enable_shared_from_this<StreamImpl> {
 public:
  // A chunked stream frames each push; an unchunked one (a body of known length) sends the
  // pushes as they are.
  StreamImpl(std::weak_ptr<Session> session, std::shared_ptr<Gate> gate, std::size_t limit, bool chunked)
      : session_(std::move(session)), gate_(std::move(gate)), limit_(limit), chunked_(chunked) {}

  bool Chunked() const { return chunked_; }

  bool Push(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (data.empty()) return true;  // an empty chunk would end the stream
    if (pending_.size() + data.size() > limit_) {
      // The client cannot keep up: drop what it has not read and cut the connection.
      cut_ = closed_ = true;
      std::string().swap(pending_);
      ScheduleLocked(true);
      return false;
    }
    if (chunked_) AppendChunk(pending_, data);
    else pending_.append(data);
    ScheduleLocked(false);
    return true;
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ScheduleLocked(false);
  }

  bool Closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t QueuedBytes() const override {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  void OnClose(std::function<void()> callback) override {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        onClose_.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

  void After(std::chrono::steady_clock::duration delay, std::function<void()> work) override;

  bool IsCut() const {
    std::lock_guard lock(mutex_);
    return cut_;
  }

  bool Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // What the connection writes next: Chunks swaps every queued chunk, framed, into out (which
  // the connection has written and cleared), so that they go out in one write.
  enum class Next { Nothing, Chunks, Last, Cut };
  Next Take(std::string& out) {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (cut_) return Next::Cut;
    if (!pending_.empty()) {
      out.swap(pending_);
      return Next::Chunks;
    }
    return closed_ ? Next::Last : Next::Nothing;
  }

  // The stream is over: refuse further pushes and run the close callbacks once.
  void End() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = closed_ = true;
      std::string().swap(pending_);
      callbacks.swap(onClose_);
    }
    for (const auto& callback : callbacks) callback();
  }

 private:
  // Posts a flush to the connection unless one is pending; a cut posts one whatever is pending,
  // since a pending flush may wait behind a write that never ends.
  void ScheduleLocked(bool always);

  mutable std::mutex mutex_;
  std::string pending_;  // chunks pushed and not yet taken by the connection, framed
  bool closed_ = false;     // no more pushes
  bool cut_ = false;        // ended for falling behind: no last chunk
  bool ended_ = false;      // the close callbacks have run
  bool scheduled_ = false;  // a flush is posted to the connection
  std::vector<std::function<void()>> onClose_;
  std::weak_ptr<Session> session_;
  std::shared_ptr<Gate> gate_;
  std::size_t limit_;
  const bool chunked_;
};

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, Handler h, tool::Logger l)
      : options(std::move(o)),
        logger(std::move(l)),
        handler(std::move(h)),
        acceptor(asio::make_strand(ioc)),
        acceptTimer(acceptor.get_executor()),
        pool(static_cast<std::size_t>(options.workerThreads > 0 ? options.workerThreads : std::max(4, 2 * CoreCount()))) {}

  void Accept();
  bool Admit(const std::shared_ptr<Session>& session);
  void QueueFlush(std::shared_ptr<Session> session);
  void DrainFlushes();
  void ForEachSession(const std::function<void(const std::shared_ptr<Session>&)>& fn);

  ServerOptions options;
  tool::Logger logger;
  Handler handler;

  // Declared before the io_context: connections that die with it unregister here.
  std::mutex mutex;
  std::condition_variable drained;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::list<Session*> idle;  // waiting for a request, the longest waiting first
  std::size_t maxConnections = 0;
  // Connections that may keep their place for long: streams, and requests whose head or body is
  // still arriving. At most longLimit, so that the other places stay for short requests. Atomic:
  // a request longer than the first read takes and gives back a place, and needs no lock for it.
  std::atomic<std::size_t> longHeld = 0;
  std::size_t longLimit = 0;
  std::size_t bodyBytes = 0;  // of the bodies being read or handled
  bool stopping = false;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  asio::io_context ioc;
  // Set when the stop's deadline has passed and the network threads end: a worker then drops its
  // answer with the connection. (Asking the io_context would take its scheduler's lock on every answer.)
  std::atomic<bool> networkStopped = false;
  // Streams with something to write, handed to the network threads in batches: one pusher (the
  // event broadcaster) may feed thousands of streams, and a post per stream from its thread
  // would wake a network thread each time. Declared after the io_context: it holds connections.
  std::mutex flushMutex;
  std::deque<std::shared_ptr<Session>> flushes;
  bool drainPosted = false;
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
    // A worker's own writes must never wait for the client (asynchronous ones are unaffected).
    stream_.socket().non_blocking(true, ec);
  }

  ~Session() {
    ReleaseBody();
    ReleaseLong();
    std::lock_guard lock(server_.mutex);
    LeaveIdleLocked();
    server_.sessions.erase(this);
    if (server_.sessions.empty()) server_.drained.notify_all();
  }

  void Run() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); }); }

  // Not admitted, or no long place for a request still arriving: answers 503 with what the socket
  // takes at once and closes, without waiting for the client, so that the place is free at once.
  // What the client has sent already is read and dropped first, so that the close does not reset
  // the connection before the client reads the answer.
  void Refuse() {
    writer_ = ResponseWriter();
    const std::string code(model::ServiceUnavailableErrorCode);
    WriteJsonText(writer_, model::StatusCode(code), "{\"error\":\"" + code + "\"}");
    keep_alive_ = false;
    PrepareResponse();
    beast::error_code ec = WriteNow();
    for (int i = 0; i < 16 && !ec; ++i) stream_.socket().read_some(asio::buffer(scratch_), ec);
    CloseAfterAnswer();
  }

  // Strand: the server is stopping. A request whose head has not fully arrived is not waited for.
  void OnServerStop() {
    std::lock_guard lock(handoff_);
    closing_ = true;
    if (state_ == State::Idle || state_ == State::Head || state_ == State::Closed) stream_.close();
    else if (state_ == State::Streaming) stream_impl_->Close();
    else if (state_ == State::Delayed) EndDelayed();
  }

  // With the server's mutex held.
  void LeaveIdleLocked() {
    if (idle_) server_.idle.erase(idleAt_);
    idle_ = false;
  }

  // Strand: closed to make room for a new connection, unless a request has begun meanwhile.
  void CloseIfIdle() {
    std::lock_guard lock(handoff_);
    if (state_ == State::Idle) stream_.close();
  }

  // After every thread has stopped: close whatever is left.
  void ForceClose() {
    if (stream_impl_) stream_impl_->End();
    if (const auto& s = writer_.GetStream()) static_cast<StreamImpl&>(*s).End();
    stream_.close();
  }

  // Strand: the stream has something to write, or has ended. A cut closes the connection at once,
  // even while a write to a client that no longer reads is pending. What fits in the socket's
  // buffer is written at once (the socket does not block); only the rest waits for the client.
  void FlushStream() {
    if (state_ != State::Streaming) return;
    if (stream_impl_->IsCut()) return EndStream();
    if (writing_chunk_) return;
    for (;;) {
      switch (stream_impl_->Take(out_)) {
        case StreamImpl::Next::Nothing: return;
        case StreamImpl::Next::Cut: return EndStream();
        case StreamImpl::Next::Chunks: {
          beast::error_code ec;
          const std::size_t written = stream_.socket().write_some(asio::buffer(out_), ec);
          if (ec && ec != asio::error::would_block) return EndStream();
          if (written == out_.size()) {
            WrittenOut();
            continue;
          }
          writing_chunk_ = true;
          asio::async_write(stream_, asio::buffer(out_) + written, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_chunk_ = false;
            if (ec) return self->EndStream();
            self->WrittenOut();
            self->FlushStream();
          });
          return;
        }
        case StreamImpl::Next::Last:
          if (!stream_impl_->Chunked()) return EndStream();  // the length ends the body
          writing_chunk_ = true;
          asio::async_write(stream_, asio::buffer(kLastChunk.data(), kLastChunk.size()),
                            [self = shared_from_this()](beast::error_code, std::size_t) { self->EndStream(); });
          return;
      }
    }
  }

  beast::tcp_stream& Socket() { return stream_; }
  Server::Impl& Owner() { return server_; }

 private:
  // Idle: waiting for the first byte of a request; Head: reading its head; Body: reading its body;
  // Delayed: the answer is ready and waits for its notBefore.
  enum class State { Idle, Head, Body, Handling, Delayed, Writing, Streaming, Closed };
  static constexpr std::size_t kReadSize = 16 << 10;

  void ReadRequest() {
    if (closing_) return CloseAfterAnswer();
    parser_.emplace();
    if (buffer_.size() > 0) {  // the next request has already begun (pipelining)
      StartHead();
      return Parse();
    }
    buffer_.shrink_to_fit();  // an idle connection holds no buffer
    state_ = State::Idle;
    SetIdle(true);
    if (server_.options.readTimeout.count() > 0) stream_.expires_after(server_.options.readTimeout);
    else stream_.expires_never();
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->SetIdle(false);
      if (ec) return self->OnReadError(ec);
      self->buffer_.commit(asio::buffer_copy(self->buffer_.prepare(n), asio::buffer(self->scratch_, n)));
      self->StartHead();
      self->Parse();
    });
  }

  void SetIdle(bool idle) {
    std::lock_guard lock(server_.mutex);
    if (idle) {
      if (!idle_) idleAt_ = server_.idle.insert(server_.idle.end(), this);
      idle_ = true;
    } else {
      LeaveIdleLocked();
    }
  }

  // The first byte of a request has arrived: its head and then its whole get their deadlines.
  void StartHead() {
    state_ = State::Head;
    const auto now = std::chrono::steady_clock::now();
    const auto& o = server_.options;
    requestDeadline_ = o.readTimeout.count() > 0 ? now + o.readTimeout : std::chrono::steady_clock::time_point::max();
    const auto headDeadline = o.headTimeout.count() > 0 ? std::min(now + o.headTimeout, requestDeadline_) : requestDeadline_;
    if (headDeadline == std::chrono::steady_clock::time_point::max()) stream_.expires_never();
    else stream_.expires_at(headDeadline);
  }

  // The rest of the request has yet to arrive: the connection keeps a long place meanwhile.
  void ReadMore() {
    if (!HoldLong()) return Refuse();
    stream_.async_read_some(buffer_.prepare(kReadSize), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->OnReadError(ec);
      self->buffer_.commit(n);
      self->Parse();
    });
  }

  void Put() {
    const auto data = buffer_.data();
    buffer_.consume(parser_->Put(std::string_view(static_cast<const char*>(data.data()), data.size())));
  }

  // Feeds what has arrived to the parser and moves on to what the request needs next.
  void Parse() {
    Put();
    if (state_ == State::Head && parser_->Failure() == 0) {
      if (!parser_->HeadDone()) return ReadMore();
      if (!OnHead()) return;
      if (!parser_->Done() && buffer_.size() > 0) Put();
    }
    if (const int failure = parser_->Failure()) return OnParseFailure(failure);
    if (parser_->Done()) return OnRequest();
    ReadMore();
  }

  // Checks the head before any of the body is read; false when it has been answered already.
  bool OnHead() {
    Request& r = parser_->Get();
    version_ = parser_->Version();
    keep_alive_ = parser_->KeepAlive();
    head_ = r.method == "HEAD";
    try {
      SetTarget(r, r.target);
    } catch (const Error&) {
      AnswerError(400, "400 bad request");
      return false;
    }
    r.remoteAddress = remote_;
    state_ = State::Body;
    if (!parser_->HasBody()) return true;

    const std::size_t limit = server_.options.bodyLimit ? server_.options.bodyLimit(r) : kDefaultBodyLimit;
    parser_->SetBodyLimit(limit);
    const std::optional<std::uint64_t> length = parser_->ContentLength();
    if (length && *length > limit) {
      RefuseBody();
      return false;
    }
    // A chunked body may grow to the limit: it holds that much of the budget.
    if (!ReserveBody(length ? static_cast<std::size_t>(*length) : limit)) {
      AnswerError(503, "503 service unavailable");
      return false;
    }
    if (requestDeadline_ == std::chrono::steady_clock::time_point::max()) stream_.expires_never();
    else stream_.expires_at(requestDeadline_);
    if (beast::iequals(r.headers.Get("Expect"), "100-continue")) {
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->stream_.close();
                          self->Parse();
                        });
      return false;
    }
    return true;
  }

  // Takes one of the long places (see Server::Impl::longHeld) unless the connection has one; false
  // when none is free.
  bool HoldLong() {
    if (long_) return true;
    if (server_.longHeld.fetch_add(1, std::memory_order_relaxed) >= server_.longLimit) {
      server_.longHeld.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return long_ = true;
  }

  void ReleaseLong() {
    if (!long_) return;
    server_.longHeld.fetch_sub(1, std::memory_order_relaxed);
    long_ = false;
  }

  bool ReserveBody(std::size_t bytes) {
    std::lock_guard lock(server_.mutex);
    if (bytes > server_.options.bodyBudget - server_.bodyBytes) return false;
    server_.bodyBytes += bytes;
    reserved_ = bytes;
    return true;
  }

  void ReleaseBody() {
    if (reserved_ == 0) return;
    std::lock_guard lock(server_.mutex);
    server_.bodyBytes -= reserved_;
    reserved_ = 0;
  }

  void OnParseFailure(int status) {
    if (status == 413 && parser_->HeadDone()) return RefuseBody();
    AnswerError(status, status == 431 ? "431 request header fields too large" : "400 bad request");
  }

  // The client went away or stayed silent past a deadline, or the server closed the connection.
  void OnReadError(beast::error_code) { stream_.close(); }

  // Answers a request that never reached the handler, and closes the connection.
  void AnswerError(int status, std::string_view text) {
    parser_.reset();
    ReleaseBody();
    ReleaseLong();
    writer_ = ResponseWriter();
    WriteTextError(writer_, status, text);
    keep_alive_ = false;
    linger_ = true;
    head_ = false;
    WriteResponse();
  }

  // The body is over the route's limit: the handler answers from the head alone.
  void RefuseBody() {
    request_ = std::move(parser_->Get());
    parser_.reset();
    ReleaseBody();
    ReleaseLong();
    request_.body = std::string();
    request_.bodyTooLarge = true;
    keep_alive_ = false;
    linger_ = true;
    writer_ = ResponseWriter();
    state_ = State::Handling;
    RunHandler();
    OnHandled();
  }

  void OnRequest() {
    stream_.expires_never();
    ReleaseLong();
    request_ = std::move(parser_->Get());
    parser_.reset();
    writer_ = ResponseWriter([this](ResponseWriter& w) -> std::shared_ptr<Stream> {
      if (!HoldLong()) throw Error(ErrStreamSlotsFull);
      return std::make_shared<StreamImpl>(weak_from_this(), server_.gate, server_.options.streamQueueLimit,
                                          !w.headers.Has("Content-Length"));
    });
    state_ = State::Handling;
    if (server_.options.runsInline && server_.options.runsInline(request_)) {
      RunHandler();
      return OnHandled();
    }
    request_.ctx = tool::Context();
    WatchWhileHandled(request_.ctx);
    asio::post(server_.pool, [self = shared_from_this()] {
      self->RunHandler();
      if (!self->AnswerFromWorker()) asio::post(self->stream_.get_executor(), [self] { self->OnHandled(); });
    });
  }

  // While a worker handles the request: a client that goes away (end of stream, reset) ends the
  // request's context, so that what the handler waits for (a query) stops at once. The watch
  // waits until the socket is readable and peeks, taking no byte (a peeking read that finds the
  // end would keep the reads queued behind it from seeing it). It only ever ends the context it
  // was started for, so it may outlive the request: the next bytes or the close complete it. A
  // client that sends more meanwhile (a pipelined request) is there: it is no longer watched for
  // this request. The peek takes the hand-off lock: the worker may be writing its answer.
  void WatchWhileHandled(tool::Context ctx) {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), ctx = std::move(ctx)](beast::error_code ec) mutable {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        std::lock_guard lock(self->handoff_);
        char byte;
        self->stream_.socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      }
      if (ec == asio::error::would_block) return self->WatchWhileHandled(std::move(ctx));
      if (ec) ctx.Cancel();
    });
  }

  // On the worker that made the answer: sends it when the socket takes all of it at once, and
  // then waits for the next request from here, saving the trip back to a network thread. False
  // when the connection's strand must go on: a stream, or an answer to send later. An answer
  // that the socket does not take whole is finished by the strand. Strand work that may close
  // the connection meanwhile (a server stop, an eviction) waits on the hand-off lock.
  bool AnswerFromWorker() {
    if (writer_.Streaming() || Delayed()) return false;
    std::lock_guard lock(handoff_);
    if (server_.networkStopped) return true;  // past the stop's deadline: the answer is dropped with the connection
    request_ = Request();
    ReleaseBody();
    PrepareResponse();
    const beast::error_code ec = WriteNow();
    if (ec == asio::error::would_block) {
      asio::post(stream_.get_executor(), [self = shared_from_this()] { self->SendResponse(); });
      return true;
    }
    AfterResponse(ec);
    return true;
  }

  // Whatever the handler throws ends this request only.
  void RunHandler() {
    try {
      server_.handler(request_, writer_);
    } catch (...) {
      server_.logger.Error("Unable to handle a request", {{"error", ErrorText(std::current_exception())}});
      if (writer_.Streaming()) return writer_.GetStream()->Close();
      writer_ = ResponseWriter();
      WriteTextError(writer_, 500, "500 internal server error");
      keep_alive_ = false;
    }
  }

  void OnHandled() {
    request_ = Request();
    ReleaseBody();
    if (writer_.Streaming()) return StartStream();
    if (Delayed()) return DelayAnswer();
    WriteResponse();
  }

  bool Delayed() const { return writer_.notBefore > std::chrono::steady_clock::now(); }

  // The connection's timer writes the answer at its moment. Meanwhile what the client sends is
  // read and dropped (the connection closes after the answer), so that a client that goes away
  // frees the connection at once rather than when the answer was due.
  void DelayAnswer() {
    if (closing_) return CloseAfterAnswer();
    state_ = State::Delayed;
    keep_alive_ = false;
    linger_ = true;
    if (!stream_timer_) stream_timer_.emplace(stream_.get_executor());
    stream_timer_->expires_at(writer_.notBefore);
    stream_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->state_ != State::Delayed) return;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);  // ends the watch below
      self->WriteResponse();
    });
    WatchWhileDelayed();
  }

  // On the socket itself, so that it holds none of the stream's read state when the answer goes out.
  void WatchWhileDelayed() {
    stream_.socket().async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->state_ != State::Delayed) return;
      if (ec) return self->EndDelayed();
      self->WatchWhileDelayed();
    });
  }

  void EndDelayed() {
    stream_timer_->cancel();
    state_ = State::Closed;
    stream_.close();
  }

  void WriteResponse() {
    PrepareResponse();
    SendResponse();
  }

  // The answer of writer_ in response_, with its serializer.
  void PrepareResponse() {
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
    SetDate(response_);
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
    serializer_.emplace(response_);
  }

  // Writes what the socket takes at once of the prepared answer, without waiting.
  beast::error_code WriteNow() {
    beast::error_code ec;
    while (!serializer_->is_done() && !ec) bhttp::write_some(stream_.socket(), *serializer_, ec);
    return ec;
  }

  // Writes what the serializer has not written yet.
  void SendResponse() {
    bhttp::async_write(stream_, *serializer_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->AfterResponse(ec); });
  }

  void AfterResponse(beast::error_code ec) {
    serializer_.reset();
    if (ec || !response_.keep_alive()) return linger_ && !ec ? LingerClose() : CloseAfterAnswer();
    response_ = {};
    ReadRequest();
  }

  static void SetDate(bhttp::fields& fields) {
    if (fields.find(bhttp::field::date) == fields.end()) fields.set(bhttp::field::date, CurrentHttpDate());
  }

  void CloseAfterAnswer() {
    state_ = State::Closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  // After an error answer, reads and drops what the client still sends for a moment, so that
  // closing with unread bytes does not reset the connection before the client reads the answer.
  void LingerClose() {
    state_ = State::Closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closing_) return self->stream_.close();
      self->Drain();
    });
  }

  void StartStream() {
    stream_impl_ = std::static_pointer_cast<StreamImpl>(writer_.GetStream());
    stream_header_ = std::make_unique<bhttp::response<bhttp::empty_body>>();
    auto& header = *stream_header_;
    header.version(version_);
    header.result(static_cast<unsigned>(writer_.status >= 100 && writer_.status <= 999 ? writer_.status : 200));
    const bool chunked = stream_impl_->Chunked();
    for (const auto& [name, value] : writer_.headers.Fields())
      if ((!chunked || !EqualsIgnoreCase(name, "Content-Length")) && !EqualsIgnoreCase(name, "Transfer-Encoding"))
        header.insert(name, value);
    SetDate(header);
    if (chunked) header.chunked(true);
    header.keep_alive(false);  // the connection ends with the stream
    writer_ = ResponseWriter();
    stream_serializer_ = std::make_unique<bhttp::response_serializer<bhttp::empty_body>>(header);
    state_ = State::Writing;
    bhttp::async_write_header(stream_, *stream_serializer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // From here on the chunks are framed by hand: an open stream keeps no header or buffer.
      self->stream_serializer_.reset();
      self->stream_header_.reset();
      self->buffer_.clear();
      self->buffer_.shrink_to_fit();
      self->state_ = State::Streaming;
      if (ec) return self->EndStream();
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

  void WrittenOut() {
    if (out_.capacity() > kKeptStreamBuffer) std::string().swap(out_);
    else out_.clear();
  }

  void EndStream() {
    if (stream_timer_) stream_timer_->cancel();
    stream_impl_->End();
    CloseAfterAnswer();
  }

 public:
  // Strand: (re)arms the stream's one timer; when it fires, the work goes to a worker.
  void ArmStreamTimer(std::chrono::steady_clock::duration delay, std::function<void()> work,
                      const std::shared_ptr<StreamImpl>& stream) {
    if (stream->Ended()) return;
    if (!stream_timer_) stream_timer_.emplace(stream_.get_executor());
    stream_timer_->expires_after(delay);
    stream_timer_->async_wait([self = shared_from_this(), work = std::move(work), stream](beast::error_code ec) mutable {
      if (ec || stream->Ended()) return;
      std::shared_lock gate(self->server_.gate->mutex);
      if (self->server_.gate->open) asio::post(self->server_.pool, std::move(work));
    });
  }

 private:

  // Set when the connection is made; read by anyone.
  Server::Impl& server_;
  std::string remote_;

  // The hand-off lock: what the strand may meet a worker on. A worker that holds the connection
  // (the state is Handling) writes its answer and goes on reading under the lock; strand work
  // that may run meanwhile (a server stop, an eviction, the watch on a handled request's client)
  // takes it too. Other strand work runs when no worker holds the connection, and needs no lock.
  std::mutex handoff_;
  beast::tcp_stream stream_;
  State state_ = State::Idle;
  bool closing_ = false;  // the server is stopping: no keep-alive

  // The request cycle: the strand, and while the state is Handling (until its answer is written
  // or handed back) only the worker that handles the request. The strand's work that may run
  // meanwhile (above) touches none of them.
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool keep_alive_ = false;
  bool linger_ = false;   // the client may still be sending what was not read
  bool head_ = false;
  unsigned version_ = 11;
  std::chrono::steady_clock::time_point requestDeadline_;
  std::size_t reserved_ = 0;  // of the body budget
  bool long_ = false;         // holds one of the server's long places
  Request request_;
  ResponseWriter writer_;
  bhttp::response<bhttp::string_body> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  char scratch_[512];  // the bytes of reads whose data is not kept (waiting, watching, draining)

  // The strand only: streams and delayed answers, which no worker goes on with. (ForceClose
  // touches them once every thread has stopped.)
  std::shared_ptr<StreamImpl> stream_impl_;
  // Only while the header of a stream is written: a connection does not carry them otherwise.
  std::unique_ptr<bhttp::response<bhttp::empty_body>> stream_header_;
  std::unique_ptr<bhttp::response_serializer<bhttp::empty_body>> stream_serializer_;
  std::string out_;  // the chunks being written
  bool writing_chunk_ = false;
  std::optional<asio::steady_timer> stream_timer_;  // a stream's After, or the moment of a delayed answer

  // The server's mutex: the place in the server's list of idle connections.
  bool idle_ = false;
  std::list<Session*>::iterator idleAt_;
};

void StreamImpl::After(std::chrono::steady_clock::duration delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  std::shared_lock gate(gate_->mutex);
  if (!gate_->open) return;
  auto session = session_.lock();
  if (!session) return;
  auto self = shared_from_this();
  asio::post(session->Socket().get_executor(), [session, delay, work = std::move(work), self]() mutable {
    session->ArmStreamTimer(delay, std::move(work), self);
  });
}

void StreamImpl::ScheduleLocked(bool always) {
  if (scheduled_ && !always) return;
  std::shared_lock gate(gate_->mutex);
  if (!gate_->open) return;
  auto session = session_.lock();
  if (!session) return;
  scheduled_ = true;
  session->Owner().QueueFlush(std::move(session));
}

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      if (Admit(session)) session->Run();
      else session->Refuse();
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

void Server::Impl::QueueFlush(std::shared_ptr<Session> session) {
  std::lock_guard lock(flushMutex);
  flushes.push_back(std::move(session));
  if (drainPosted) return;
  drainPosted = true;
  asio::post(ioc, [this] { DrainFlushes(); });
}

// A network thread takes a batch and leaves the rest to another thread meanwhile. Dispatched
// from a network thread, a flush runs at once unless its connection is busy on another thread.
void Server::Impl::DrainFlushes() {
  constexpr std::size_t kBatch = 64;
  std::vector<std::shared_ptr<Session>> batch;
  {
    std::lock_guard lock(flushMutex);
    while (!flushes.empty() && batch.size() < kBatch) {
      batch.push_back(std::move(flushes.front()));
      flushes.pop_front();
    }
    if (flushes.empty()) drainPosted = false;
    else asio::post(ioc, [this] { DrainFlushes(); });
  }
  for (const auto& session : batch) asio::dispatch(session->Socket().get_executor(), [session] { session->FlushStream(); });
}

// At the ceiling, the connection idle for longest makes room; with none idle (or when the server
// stops), the new one is refused.
bool Server::Impl::Admit(const std::shared_ptr<Session>& session) {
  std::shared_ptr<Session> evicted;
  {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    if (sessions.size() >= maxConnections) {
      if (idle.empty()) return false;
      Session* oldest = idle.front();
      oldest->LeaveIdleLocked();
      if (const auto it = sessions.find(oldest); it != sessions.end()) evicted = it->second.lock();
    }
    sessions.emplace(session.get(), session);
  }
  if (evicted) asio::post(evicted->Socket().get_executor(), [evicted] { evicted->CloseIfIdle(); });
  return true;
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
  s.maxConnections = s.options.maxConnections > 0 ? s.options.maxConnections : ConnectionCeiling();
  s.longLimit = std::max<std::size_t>(1, s.maxConnections / 2);
  s.Accept();
  const int count = s.options.networkThreads > 0 ? s.options.networkThreads : std::max(2, CoreCount());
  for (int i = 0; i < count; ++i)
    s.threads.emplace_back([&s] {
      // Handlers catch what they can answer; anything else ends one connection, never the process.
      for (;;) {
        try {
          s.ioc.run();
          return;
        } catch (...) {
          s.logger.Error("Unexpected failure on a network thread", {{"error", ErrorText(std::current_exception())}});
        }
      }
    });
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
  s.networkStopped = true;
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
  {
    std::lock_guard lock(s.flushMutex);
    s.flushes.clear();
  }
  // No thread runs any more: what is left can be closed from here.
  s.ForEachSession([](const std::shared_ptr<Session>& session) { session->ForceClose(); });
}

}  // namespace quarvel::http
