/*
 * Builds WS-Management SOAP requests, posts them and reads the answers, so that commands can run
 * in a remote Windows shell. Each operation fills a Message with the common header, adds its own
 * options and body, and hands the text to Post; answers are searched by local element name, since
 * a node may choose its own prefixes. The constructor comes first because it obtains the shell id
 * that later requests carry, and StartCommand gives the command id that Receive and Terminate
 * need. Receive is a single poll, to be repeated until it gives an exit code. Failures are thrown,
 * wrapped in the operation's own wording.
 */
#include "internal/winrmManager/wsman.h"

#include <pugixml.hpp>

#include <charconv>
#include <chrono>
#include <cstring>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::winrmManager {
namespace {

constexpr const char* kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kWsman = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd";
constexpr const char* kMsWsman = "http://schemas.microsoft.com/wbem/wsman/1/wsman.xsd";
// Also the base of the resource URI and of the Command, Receive and Signal actions, so a change
// here alters more than the rsp prefix.
constexpr const char* kShell = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell";
constexpr const char* kTransfer = "http://schemas.xmlsoap.org/ws/2004/09/transfer";
constexpr const char* kAnonymous = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

// Shorter than the 60 seconds the envelope grants the node, so a silent poll normally ends on this
// side first; Receive treats both endings alike.
constexpr auto kResponseTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxEnvelopeSize = 153600;  // what the node may answer at most, asked in each request
// 1,048,576 bytes, well above the 153,600 asked of the node: a bound on memory should the node
// ignore the request.
constexpr std::size_t kMaxResponseSize = 1 << 20;
// The fault of a Receive that the node's operation timeout ended without output.
constexpr std::string_view kTimedOutFaultCode = "2150858793";

// Refusal attaches this to the fault and Receive looks for it after Post has wrapped the error, so
// wrapping must keep the cause reachable.
const Sentinel ErrOperationTimedOut{"WinRM operation timed out"};

// Sixteen random bytes become 32 hex digits, cut 8-4-4-4-12 into a UUID, so each request has its
// own id.
std::string NewMessageId() {
  std::string bytes = tool::RandomBytes(16);
  // Keeps the low four bits and forces the high ones: 0xab becomes 0x4b, so the third group starts
  // with 4.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Forces the top two bits to 10: 0xff becomes 0xbf, so the fourth group starts with 8, 9, a or
  // b.
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // variant 1
  const std::string hex = tool::HexEncode(bytes);
  return "uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Returns the new node so that calls can nest. Empty text adds no text node, and the copy into a
// string supplies the terminating null that a string_view does not promise.
pugi::xml_node Child(pugi::xml_node parent, const char* name, std::string_view text = {}) {
  pugi::xml_node node = parent.append_child(name);
  if (!text.empty()) node.text().set(std::string(text).c_str());
  return node;
}

// In SOAP, "true" obliges the receiver to fault when it cannot honour the header, while "false"
// lets it ignore it. The s prefix must be declared on the envelope.
void MustUnderstand(pugi::xml_node node, bool must) { node.append_attribute("s:mustUnderstand") = must ? "true" : "false"; }

// One request: the header every operation sends, and an empty body for the caller to fill.
struct Message {
  pugi::xml_document doc;
  pugi::xml_node header;
  pugi::xml_node body;

  Message(const Endpoint& endpoint, const std::string& action, const std::string& shellId) {
    pugi::xml_node envelope = doc.append_child("s:Envelope");
    envelope.append_attribute("xmlns:s") = kSoap;
    envelope.append_attribute("xmlns:a") = kAddressing;
    envelope.append_attribute("xmlns:w") = kWsman;
    envelope.append_attribute("xmlns:p") = kMsWsman;
    envelope.append_attribute("xmlns:rsp") = kShell;
    header = Child(envelope, "s:Header");
    Child(header, "a:To", endpoint.url);
    MustUnderstand(Child(Child(header, "a:ReplyTo"), "a:Address", kAnonymous), true);
    MustUnderstand(Child(header, "w:MaxEnvelopeSize", std::to_string(kMaxEnvelopeSize)), true);
    Child(header, "a:MessageID", NewMessageId());
    for (const char* name : {"w:Locale", "p:DataLocale"}) {
      pugi::xml_node locale = Child(header, name);
      locale.append_attribute("xml:lang") = "en-US";
      MustUnderstand(locale, false);
    }
    // An ISO 8601 duration of 60 seconds, after which the node itself ends the operation with a
    // fault.
    Child(header, "w:OperationTimeout", "PT60S");
    MustUnderstand(Child(header, "w:ResourceURI", std::string(kShell) + "/cmd"), true);
    MustUnderstand(Child(header, "a:Action", action), true);
    // Create passes an empty id because no shell exists yet; the other operations address their
    // shell through this selector.
    if (!shellId.empty()) Child(Child(header, "w:SelectorSet"), "w:Selector", shellId).append_attribute("Name") = "ShellId";
    body = Child(envelope, "s:Body");
  }

  // Can run after the body exists because it appends to the stored header node. Each call adds a
  // whole OptionSet, so pass all options of a message at once.
  void Options(std::initializer_list<std::pair<const char*, const char*>> options) {
    pugi::xml_node set = Child(header, "w:OptionSet");
    for (const auto& [name, value] : options) Child(set, "w:Option", value).append_attribute("Name") = name;
  }

  std::string Text() const {
    struct Writer : pugi::xml_writer {
      std::string out;
      void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    // Raw format adds no indentation or line breaks, and UTF-8 matches the charset that Post
    // declares.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.out);
  }
};

// "rsp:Stream" gives "Stream", and a name without a colon comes back whole. The view points into
// the argument, which must outlive it.
std::string_view LocalName(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

// The first element of that local name in the subtree, whatever its prefix.
pugi::xml_node Find(pugi::xml_node root, std::string_view local) {
  // Gives a null node when nothing matches. Searching a null node finds nothing and its
  // child_value is "", so lookups can be chained without checks.
  return root.find_node([&](pugi::xml_node n) { return n.type() == pugi::node_element && LocalName(n.name()) == local; });
}

pugi::xml_document Parse(const std::string& body, const std::string& what) {
  pugi::xml_document doc;
  // load_buffer copies the bytes, so the document stays valid after a temporary body is gone.
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) throw Error(what + ": the node's answer is not XML: " + parsed.description());
  return doc;
}

// The node's answer to a failed request: its fault's message when it sent one.
Error Refusal(const tool::HttpResponse& response) {
  if (response.status == 401)
    return Error("the node refused the login (HTTP 401 Unauthorized): wrong user name or password, or an authentication "
                 "type the node does not accept");
  pugi::xml_document doc;
  if (doc.load_buffer(response.body.data(), response.body.size())) {
    const pugi::xml_node fault = Find(doc, "Fault");
    const pugi::xml_node detail = Find(fault, "WSManFault");
    const std::string_view message = tool::TrimSpace(Find(detail, "Message").child_value());
    // The WSManFault message is preferred; the SOAP Reason text is used only when that is missing
    // or blank.
    const std::string text(message.empty() ? tool::TrimSpace(Find(Find(fault, "Reason"), "Text").child_value()) : message);
    if (!text.empty()) {
      if (detail.attribute("Code").value() == kTimedOutFaultCode) return Error(ErrOperationTimedOut, text);
      return Error(text);
    }
  }
  // Reached when the body is not XML or has no fault text, giving for example "HTTP 500".
  return Error("HTTP " + std::to_string(response.status));
}

}  // namespace

// Only a reference to the endpoint is kept and every Post reads it, so the caller's object must
// outlive the shell.
WsmanShell::WsmanShell(const tool::Context& ctx, const Endpoint& endpoint) : endpoint_(endpoint) {
  Message m(endpoint_, std::string(kTransfer) + "/Create", "");
  // Code page 65001 is UTF-8, which sets the encoding of the console output that Receive passes on
  // as bytes.
  m.Options({{"WINRS_NOPROFILE", "FALSE"}, {"WINRS_CODEPAGE", "65001"}});
  pugi::xml_node shell = Child(m.body, "rsp:Shell");
  Child(shell, "rsp:InputStreams", "stdin");
  Child(shell, "rsp:OutputStreams", "stdout stderr");
  const std::string what = "Unable to open a remote shell";
  const pugi::xml_document answer = Parse(Post(ctx, m.Text(), what), what);
  // The id is taken from the selector named ShellId, or else from an element of that name.
  const pugi::xml_node selector = answer.find_node([](pugi::xml_node n) {
    return LocalName(n.name()) == "Selector" && std::string_view(n.attribute("Name").value()) == "ShellId";
  });
  shellId_ = tool::TrimSpace(selector ? selector.child_value() : Find(answer, "ShellId").child_value());
  // Without this check later requests would silently go out with no selector, since Message leaves
  // out an empty id.
  if (shellId_.empty()) throw Error(what + ": the node's answer has no shell id");
}

std::string WsmanShell::StartCommand(const tool::Context& ctx, const std::string& commandLine) {
  Message m(endpoint_, std::string(kShell) + "/Command", shellId_);
  // With the skip option at FALSE the line runs through cmd.exe, so its quoting rules and built-in
  // commands apply.
  m.Options({{"WINRS_CONSOLEMODE_STDIN", "TRUE"}, {"WINRS_SKIP_CMD_SHELL", "FALSE"}});
  Child(Child(m.body, "rsp:CommandLine"), "rsp:Command", commandLine);
  const std::string what = "Unable to start the command";
  const pugi::xml_document answer = Parse(Post(ctx, m.Text(), what), what);
  std::string id(tool::TrimSpace(Find(answer, "CommandId").child_value()));
  if (id.empty()) throw Error(what + ": the node's answer has no command id");
  return id;
}

std::optional<std::int64_t> WsmanShell::Receive(const tool::Context& ctx, const std::string& commandId, const OutputSink& sink) {
  Message m(endpoint_, std::string(kShell) + "/Receive", shellId_);
  m.Options({{"WSMAN_CMDSHELL_OPTION_KEEPALIVE", "TRUE"}});
  pugi::xml_node desired = Child(Child(m.body, "rsp:Receive"), "rsp:DesiredStream", "stdout stderr");
  desired.append_attribute("CommandId") = commandId.c_str();
  const std::string what = "Unable to read the command's output";
  std::string body;
  try {
    body = Post(ctx, m.Text(), what);
  } catch (const std::exception& e) {
    // The context is checked first: once it has ended, a timeout must reach the caller instead of
    // looking like an empty poll to be repeated.
    if (!ctx.Done() && (Is(e, ErrOperationTimedOut) || Is(e, tool::ErrHttpTimeout))) return std::nullopt;
    throw;
  }
  const pugi::xml_document answer = Parse(body, what);
  std::optional<std::int64_t> exitCode;
  // Children are handled in document order, which keeps stdout and stderr chunks in the order the
  // node sent them. Without a ReceiveResponse the loop does not run and the result is empty.
  for (pugi::xml_node n = Find(answer, "ReceiveResponse").first_child(); n; n = n.next_sibling()) {
    const std::string_view local = LocalName(n.name());
    if (local == "Stream") {
      const std::string_view text = tool::TrimSpace(n.child_value());
      if (text.empty()) continue;
      std::string bytes;
      try {
        // Only the decoding is inside the try, so an exception thrown by the sink is not reported
        // as bad base64.
        bytes = tool::Base64Decode(text);
      } catch (const std::exception&) {
        throw Error(what + ": the node's answer holds output that is not base64");
      }
      sink(std::string_view(n.attribute("Name").value()) == "stderr" ? Stream::Stderr : Stream::Stdout, bytes);
    } else if (local == "CommandState" && std::string_view(n.attribute("State").value()).ends_with("/CommandState/Done")) {
      const std::string_view code = tool::TrimSpace(Find(n, "ExitCode").child_value());
      std::int64_t value = 0;
      // The whole text must be a number: "12x" stops at the x and is refused. 64 bits hold both
      // negative codes and unsigned 32-bit ones such as 4294967295.
      const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
      if (code.empty() || error != std::errc() || end != code.data() + code.size())
        throw Error(what + ": the node's answer has no readable exit code");
      // No early return, so streams listed after the state still reach the sink.
      exitCode = value;
    }
  }
  return exitCode;
}

void WsmanShell::Terminate(const tool::Context& ctx, const std::string& commandId) {
  Message m(endpoint_, std::string(kShell) + "/Signal", shellId_);
  pugi::xml_node signal = Child(m.body, "rsp:Signal");
  signal.append_attribute("CommandId") = commandId.c_str();
  Child(signal, "rsp:Code", std::string(kShell) + "/signal/terminate");
  // The answer's body is not read; a refusal still throws.
  Post(ctx, m.Text(), "Unable to stop the command");
}

// The body stays empty, as the selector in the header already names the shell to delete.
void WsmanShell::Delete(const tool::Context& ctx) {
  Message m(endpoint_, std::string(kTransfer) + "/Delete", shellId_);
  Post(ctx, m.Text(), "Unable to close the remote shell");
}

std::string WsmanShell::Post(const tool::Context& ctx, const std::string& envelope, const std::string& what) {
  tool::HttpRequest request{.method = "POST",
                            .url = endpoint_.url,
                            .headers = {{"Content-Type", "application/soap+xml;charset=UTF-8"}},
                            .body = envelope,
                            .timeout = kResponseTimeout,
                            .connectTimeout = kResponseTimeout,
                            .ignoreSslCert = endpoint_.ignoreSslCert,
                            .followRedirects = false,
                            .maxBodySize = kMaxResponseSize};
  request.authType = endpoint_.authType;
  request.username = endpoint_.username;
  request.password = endpoint_.password;
  // The same cache serves every request of this shell, so a connection that has logged in can be
  // used again.
  request.connections = &connections_;
  tool::HttpResponse response;
  try {
    response = tool::SendHttpRequest(ctx, request);
  } catch (const std::exception&) {
    throw Wrap(what);
  }
  // Anything but 200 is a refusal, redirects included, because they are not followed.
  if (response.status == 200) return std::move(response.body);
  // No exception is being handled here, unlike in the catch above, so the cause is passed
  // explicitly.
  throw Wrap(what, std::make_exception_ptr(Refusal(response)));
}

}  // namespace quarvel::winrmManager
