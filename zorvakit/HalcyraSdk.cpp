/*
 * Finds the SDK versions installed under a folder, asks a web API for the published tags, and
 * offers helpers to quote shell text and to find programs on the PATH. query_tags runs in stages:
 * check the CA bundle, set up the request, transfer, sort out a failure, then check the HTTP
 * status, the encoding and the JSON. A stage that fails returns at once with a status and an error
 * text in the TagQuery. The libcurl callbacks collect body and status line in one Received object
 * on the stack of query_tags, and the progress callback ends the transfer when an interrupt is
 * pending.
 */
#include "HalcyraSdk.h"

#include <curl/curl.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstring>
#include <cerrno>
#include <cctype>

#include "FsPath.h"
#include "Interrupt.h"

namespace fs = std::filesystem;

namespace nrv::halcyra {

const std::string GITHUB_API = std::string(ZK_SDK_API_URL) + "/repos/Norvale/halcyra/tags";
const std::string GITHUB_URL = std::string(ZK_SDK_CLONE_URL) + "/Norvale/halcyra.git";
const std::string INTERNAL_URL =
    std::string(ZK_INTERNAL_MANIFEST_URL) + "/prj/digital/db/zephyrproject-rtos/apps-internal.git";

// installed_versions undoes this mapping, so the two must change together.
std::string dir_name(const std::string& version) {
  if (version == "internal") return INTERNAL_DIR;
  return DIR_PREFIX + "-" + version;
}

std::set<std::string> installed_versions(const std::string& zorva_path) {
  // The set sorts versions as text, which puts 1.10.0 before 1.9.0.
  std::set<std::string> found;
  std::error_code ec;
  if (zorva_path.empty() || !fs::is_directory(common::fs_path(zorva_path), ec)) return found;
  const std::string prefix = DIR_PREFIX + "-";
  for (const auto& entry : fs::directory_iterator(common::fs_path(zorva_path))) {
    std::string name = common::path_text(entry.path().filename());
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code dec;
    // Only folders count; a plain file whose name has the prefix is passed over.
    if (fs::is_directory(entry.path(), dec)) found.insert(name.substr(prefix.size()));
  }
  if (fs::is_directory(common::fs_path(zorva_path) / INTERNAL_DIR, ec)) found.insert("internal");
  return found;
}

namespace {

// Owns the handle and the header list, so each early return of query_tags frees both. libcurl does
// not copy the list, which therefore has to live until the transfer is over.
struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

struct Received {
  std::string body;
  std::string status_line;  // of the last response
};

// The data has no closing null, so its length is passed on. Returning anything but the full size
// would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Received*>(user)->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  // With redirects the header lines of each response arrive here, so a later status line replaces
  // the earlier one.
  if (line.compare(0, 5, "HTTP/") == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<Received*>(user)->status_line = line;
  }
  return size * n;
}

// The reason phrase of "HTTP/1.1 404 Not Found".
std::string reason_of(const std::string& status_line) {
  // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, and the phrase starts at 13. A line
  // without a second blank gives an empty reason.
  auto first = status_line.find(' ');
  if (first == std::string::npos) return "";
  auto second = status_line.find(' ', first + 1);
  return second == std::string::npos ? "" : status_line.substr(second + 1);
}

int progress_cb(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// The first byte gives the length and the top bits, and each further byte adds six bits: C3 A9
// gives 3 * 64 + 0x29 = 0xE9.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) { ++i; continue; }
    int len;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses values written with more bytes than they need (C0 80 would decode to 0), those above
    // 0x10FFFF, and the surrogates, which UTF-8 may not encode.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// A bundle we carry must be a readable PEM file holding a certificate.
std::optional<std::string> bundle_problem(const std::string& path) {
  std::ifstream in(common::fs_path(path), std::ios::binary);
  if (!in) return "cannot load CA bundle " + path + ": " + std::strerror(errno);
  std::stringstream ss;
  ss << in.rdbuf();
  // Looks just for the marker line; the certificate itself is not decoded here.
  if (ss.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return "cannot load CA bundle " + path + ": no PEM certificate in it";
  return std::nullopt;
}

}  // namespace

TagQuery query_tags(const std::string& url, const std::optional<std::string>& cacert,
                    long net_timeout) {
  static const bool init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  TagQuery q;
  if (cacert) {
    if (auto problem = bundle_problem(*cacert)) {
      q.status = TagQuery::Status::ParseFailed;
      q.error = *problem;
      return q;
    }
  }
  CurlHandle c;
  if (!init || !c.h) {
    q.status = TagQuery::Status::FetchFailed;
    q.error = "cannot start the HTTP client";
    return q;
  }
  Received rx;
  // Starts out empty so that a failure without details can be told apart and gets the general text
  // of its code instead.
  char errbuf[CURL_ERROR_SIZE] = {0};
  c.headers = curl_slist_append(c.headers, "Accept: application/vnd.github+json");
  c.headers = curl_slist_append(c.headers, "User-Agent: zorvakit");
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  // An error status ends the transfer once its headers are in: a body that
  // then stalls or breaks off must not turn it into a read failure.
  curl_easy_setopt(c.h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 10L);
  // Plain http is refused for the first request and for redirects alike.
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, net_timeout);
  // There is no limit on the total time: a transfer is given up when it stays below one byte per
  // second for net_timeout seconds, so a slow but steady answer gets through.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, net_timeout);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (cacert) {
    curl_easy_setopt(c.h, CURLOPT_CAINFO, cacert->c_str());
    // Clears the default certificate folder, so that only the given bundle counts.
    curl_easy_setopt(c.h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  // libcurl calls the progress function only with this option at 0; without it a pending interrupt
  // would not end the transfer.
  curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &rx);
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &rx);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c.h);
  // The progress callback asks to stop only for a pending interrupt, so that is handled before the
  // code is read as a network failure.
  if (rc == CURLE_ABORTED_BY_CALLBACK) common::check_interrupt();
  // An HTTP error status is let through to the status check below, which builds its text from the
  // code and the reason phrase.
  if (rc != CURLE_OK && rc != CURLE_HTTP_RETURNED_ERROR) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Connected (and through TLS) means the request went out: a failure
    // after that point is a failure of reading the answer.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(c.h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    bool sent = pretransfer > 0;
    // A timeout while connecting counts as a failed fetch, the same timeout in the middle of the
    // body as a failed read. The listed codes are failed fetches even after a request went out,
    // for example when a redirect leads to a host that cannot be resolved.
    bool url_level = !sent || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                     rc == CURLE_COULDNT_CONNECT || rc == CURLE_PEER_FAILED_VERIFICATION ||
                     rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_TOO_MANY_REDIRECTS ||
                     rc == CURLE_UNSUPPORTED_PROTOCOL;  // a redirect we do not follow
    // A bundle that libcurl rejects gets the same status as one that bundle_problem rejects,
    // although nothing was sent.
    if (rc == CURLE_SSL_CACERT_BADFILE) url_level = false;
    q.status = url_level ? TagQuery::Status::FetchFailed : TagQuery::Status::ParseFailed;
    q.error = text;
    return q;
  }
  long code = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &code);
  // This also catches a 3xx answer that names no new location, which libcurl reports as a success.
  if (code < 200 || code > 299) {
    q.status = TagQuery::Status::FetchFailed;
    std::string reason = reason_of(rx.status_line);
    q.error = "HTTP Error " + std::to_string(code) + (reason.empty() ? "" : ": " + reason);
    return q;
  }
  if (!valid_utf8(rx.body)) {
    q.status = TagQuery::Status::ParseFailed;
    q.error = "the answer is not valid UTF-8";
    return q;
  }
  try {
    q.body = nlohmann::ordered_json::parse(rx.body);
  } catch (const nlohmann::json::exception& e) {
    q.status = TagQuery::Status::ParseFailed;
    q.error = e.what();
  }
  return q;
}

namespace {
// A nonzero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int progress_cb(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return common::interrupt_pending() ? 1 : 0;
}
}  // namespace

// Text made up of harmless ASCII characters is returned as it is; anything else goes into single
// quotes, and empty text becomes ''. A quote inside closes the quoting, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  static const std::string safe = "@%+=:,./-_";
  bool plain = !text.empty();
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) && c < 0x80) && safe.find(ch) == std::string::npos) plain = false;
  }
  if (plain) return text;
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

bool is_executable_file(const std::string& path) {
#ifdef _WIN32
  // Files carry no execute permission here: an existing file is enough.
  std::error_code ec;
  return fs::is_regular_file(common::fs_path(path), ec);
#else
  struct stat st;
  // The check for a regular file is needed because a folder that may be entered passes the X_OK
  // test too.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
#endif
}

#ifdef _WIN32
std::optional<std::string> find_on_path(const std::string& name) {
  // The folders of PATH, each with the name as given and with every
  // executable extension of PATHEXT (west.exe for west).
  const std::optional<std::string> env = common::get_env("PATH");
  const std::optional<std::string> pathext = common::get_env("PATHEXT");
  // The empty extension comes first, so within a folder the name as given wins over the name with
  // an extension added.
  std::vector<std::string> exts = {""};
  for (std::string list = pathext ? *pathext : ".COM;.EXE;.BAT;.CMD"; !list.empty();) {
    auto semi = list.find(';');
    if (std::string ext = list.substr(0, semi); !ext.empty()) exts.push_back(ext);
    list = semi == std::string::npos ? "" : list.substr(semi + 1);
  }
  std::string path = env ? *env : "";
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t semi = path.find(';', start);
    std::string dir = path.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!dir.empty())
      for (const auto& ext : exts)
        if (auto candidate = common::path_text(common::fs_path(dir) / common::fs_path(name + ext)); is_executable_file(candidate))
          return common::path_text(fs::absolute(common::fs_path(candidate)));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return std::nullopt;
}
#else
std::optional<std::string> find_on_path(const std::string& name) {
  // No PATH at all: the system's default folders; an empty one: none.
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/bin:/usr/bin";
  if (path.empty()) return std::nullopt;
  std::size_t start = 0;
  // start may equal the length: "/bin:" ends in an empty entry, which means the current folder and
  // still has to be searched.
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) {
      if (dir.front() == '/') return candidate;
      // The program runs in another working folder: a relative entry must
      // keep naming what was found here.
      std::error_code ec;
      const fs::path here = fs::current_path(ec);
      if (ec) return candidate;
      return ((dir == ".") ? here / name : here / dir / name).string();
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

#endif

}  // namespace nrv::halcyra
