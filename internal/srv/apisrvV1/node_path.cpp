// The file browser on SSH nodes, for administrators who are not demo users, and the download of
// a file through its short-lived link, which needs no token: the link id alone grants it.
#include <algorithm>

#include "internal/http/file_response.h"
#include "internal/service/node_path.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/sshManager/sftp_client.h"
#include "internal/tool/http_client.h"
#include "internal/tool/tool.h"

namespace quarvel::apisrvV1 {
namespace {

// A path on the node as padded base64url ("Lg==" is "."); none when it does not decode.
std::optional<std::string> DecodePath(std::string_view encoded) {
  // The two characters of the standard alphabet are refused up front. After the replacement below
  // they would decode as well, and one path would have two accepted spellings.
  if (encoded.find_first_of("+/") != std::string_view::npos) return std::nullopt;
  std::string standard(encoded);
  // The decoder takes the standard alphabet, so the two URL-safe characters are mapped back:
  // "-_8=" becomes "+/8=", the bytes FB FF.
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  try {
    // Malformed text, such as "Lg" without its padding, ends as no value, which the handlers
    // answer as an invalid request.
    return tool::Base64Decode(standard);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Node path answers may show file names and contents: never cached, never sniffed.
void NoStore(http::ResponseWriter& w) {
  // The headers have to be set before the answer is written, so callers run this ahead of
  // WriteJsonResponse or ServeContent.
  w.headers.Set("Cache-Control", "no-store");
  w.headers.Set("X-Content-Type-Options", "nosniff");
}

// The role check comes first here, unlike in WithDecodedPath: a caller without the role gets the
// role refusal even when the path does not decode.
void readNodePathReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const std::optional<std::string> path = DecodePath(r.Var("encodedPath"));
  if (!path) return apiErrorCodeResponse(w, model::InvalidRequestErrorCode);
  const auto filter = ReadBody<model::NodePathReportFilter>(r);
  NoStore(w);
  // The service is given the link store because the report of a file carries the id of a download
  // link.
  WriteJsonResponse(w, 200,
                    service::ReadNodePathReport(api.service, api.fileLinks, r.ctx, std::string(r.Var("nodeId")), *path, filter));
}

// PUT and DELETE refuse a path that does not decode before the role checks.
template <class Operation>
void WithDecodedPath(ApiServer& api, http::Request& r, http::ResponseWriter& w, Operation operation) {
  // The operation runs only after both checks have passed, and it always receives a decoded path.
  const std::optional<std::string> path = DecodePath(r.Var("encodedPath"));
  if (!path) return apiErrorCodeResponse(w, model::InvalidRequestErrorCode);
  if (!api.CheckAdminWriter(r, w)) return;
  NoStore(w);
  operation(*path);
}

// The lambda may capture by reference because WithDecodedPath calls it before returning. The body
// is read inside it, so a bad path or a missing role is answered before the body is parsed.
void updateNodePath(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WithDecodedPath(api, r, w, [&](const std::string& path) {
    const auto edit = ReadBody<model::NodePathEdit>(r);
    WriteJsonResponse(w, 200, service::UpdateNodePath(api.service, r.ctx, std::string(r.Var("nodeId")), path, edit));
  });
}

// Shares the checks and their order with updateNodePath, but reads no body.
void deleteNodePath(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WithDecodedPath(api, r, w, [&](const std::string& path) {
    WriteJsonResponse(w, 200, service::DeleteNodePath(api.service, r.ctx, std::string(r.Var("nodeId")), path));
  });
}

// A linked file over SFTP; it keeps the session and the connection until the answer is sent.
class SftpSource final : public http::ByteSource {
 public:
  explicit SftpSource(service::FileDownload download) : download_(std::move(download)) {}
  const std::string& Name() const { return download_.name; }
  std::uint32_t ModTs() const { return download_.file->Attributes().modTs; }
  // SFTP attributes may lack a size; such a file counts as empty.
  std::size_t Size() const override { return download_.file->Attributes().size.value_or(0); }
  void ReadAt(std::size_t offset, std::size_t length, std::string& out) override {
    // The bytes are appended, and what out already holds is kept: with 10 bytes in it and a length
    // of 512, it grows to 522 and is filled from position 10.
    const std::size_t start = out.size();
    out.resize(start + length);
    // An SFTP read may return fewer bytes than asked. If 300 of 512 arrive, the next round asks
    // for the remaining 212 at offset + 300.
    for (std::size_t done = 0; done < length;) {
      const std::size_t n = download_.file->ReadAt(offset + done, out.data() + start + done, length - done);
      // Zero bytes mean the end of the file before the requested length. Without the throw the
      // loop would never end.
      if (n == 0) throw Error("Unable to read the file: it became shorter");
      done += n;
    }
  }

 private:
  // Owning the download here is what keeps the file open for as long as the source lives.
  service::FileDownload download_;
};

// The content type from the first bytes: a few well-known signatures, else text when they hold
// no NUL byte, else binary.
std::string_view SniffContentType(std::string_view head) {
  // Each signature is measured up to its first NUL, so one that contains a NUL byte would need an
  // explicit length. The literal before "ELF" is split because E would otherwise be read as part
  // of the hex escape.
  const struct {
    std::string_view magic;
    std::string_view type;
  } kSignatures[] = {
      {"%PDF-", "application/pdf"},         {"\x89PNG\r\n\x1a\n", "image/png"}, {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},              {"GIF89a", "image/gif"},           {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b", "application/gzip"},     {"\x7f" "ELF", "application/octet-stream"},
  };
  // Signatures go before the NUL test, so a PDF whose first bytes hold no NUL is not taken for
  // text.
  for (const auto& s : kSignatures)
    if (head.starts_with(s.magic)) return s.type;
  // An empty file has no NUL byte either and is therefore text.
  if (head.find('\0') == std::string_view::npos) return "text/plain";
  return "application/octet-stream";
}

// There is no role check, and the route is marked public. The link is opened before any header is
// set, so an unknown id or an unreachable node fails before the download's answer is begun.
void readFileLink(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  auto source = std::make_shared<SftpSource>(service::OpenFileLink(api.service, api.fileLinks, r.ctx, std::string(r.Var("fileLinkId"))));
  std::string head;
  // Asking for no more than the size matters, since ReadAt throws at an early end: a file of 5
  // bytes is read for 5, not 512.
  source->ReadAt(0, std::min<std::size_t>(source->Size(), 512), head);
  NoStore(w);
  // The name is percent-encoded as UTF-8, so spaces, quotes and non-ASCII letters cannot break the
  // header; "é" is sent as %C3%A9. "attachment" makes a browser save the file instead of showing
  // it.
  w.headers.Set("Content-Disposition", "attachment; filename*=UTF-8''" + tool::UrlPathEscape(source->Name()));
  // The file's modification time is in seconds since the Unix epoch.
  const std::chrono::system_clock::time_point modTime{std::chrono::seconds(source->ModTs())};
  http::ServeContent(r, w, source, SniffContentType(head), modTime);
}

}  // namespace

std::vector<ApiRoute> NodePathRoutes() {
  using namespace serviceerror;
  // Only the report takes paging values, so only this list has ErrNegativePaging.
  const std::vector<const Sentinel*> read = {&ErrItemNotFound, &ErrNodeDoesNotUseSSHConnectionProtocol, &ErrPermissionDenied,
                                             &ErrNodeUnreachable, &ErrDecryptSecret, &service::ErrNegativePaging};
  const std::vector<const Sentinel*> write = {&ErrItemNotFound, &ErrNodeDoesNotUseSSHConnectionProtocol, &ErrNodeUnreachable,
                                              &ErrDecryptSecret};
  // The download is the one route here marked isPublic; the other three check the role in their
  // handlers.
  return {
      {.method = "GET", .path = "/nodes/{nodeId}/pathReports/{encodedPath}", .operation = "read node path report",
       .handler = readNodePathReport, .list = true, .errors = read, .body = "NodePathReportFilter",
       .answer = "NodePathReport"},
      {.method = "PUT", .path = "/nodes/{nodeId}/paths/{encodedPath}", .operation = "update node path",
       .handler = updateNodePath, .errors = write, .body = "NodePathEdit", .answer = "NodePath"},
      {.method = "DELETE", .path = "/nodes/{nodeId}/paths/{encodedPath}", .operation = "delete node path",
       .handler = deleteNodePath, .errors = write, .answer = "NodePath"},
      {.method = "GET", .path = "/fileLinks/{fileLinkId}", .operation = "download node file", .handler = readFileLink,
       .isPublic = true,
       .errors = {&ErrItemNotFound, &ErrPermissionDenied, &ErrNodeUnreachable, &ErrDecryptSecret},
       .answer = "application/octet-stream"},
  };
}

}  // namespace quarvel::apisrvV1
