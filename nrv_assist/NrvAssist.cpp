#include "NrvAssist.h"

#include <optional>

#include "Extract.h"
#include "Interrupt.h"
#include "Subprocess.h"
#include "Utf8.h"

namespace nrv_assist {
namespace {

bool is_python_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// curl's error text: decoded as UTF-8 with U+FFFD for invalid sequences,
// white space stripped at both ends.
std::string clean_error_text(const std::string& raw) {
  std::u32string text;
  size_t i = 0;
  while (i < raw.size()) {
    char32_t cp;
    if (common::utf8_next(raw, i, cp)) {
      text += cp;
      continue;
    }
    auto bad = common::utf8_check(std::string_view(raw).substr(i));
    text += U'\uFFFD';
    i += bad ? std::max<size_t>(bad->end, 1) : 1;
  }
  size_t b = 0, e = text.size();
  while (b < e && is_python_space(text[b])) ++b;
  while (e > b && is_python_space(text[e - 1])) --e;
  std::string out;
  for (size_t k = b; k < e; ++k) common::utf8_append(out, text[k]);
  return out;
}

}  // namespace

std::unique_ptr<common::ArgumentParser> build_parser() {
  auto parser = std::make_unique<common::ArgumentParser>(
      "nrv_assist", "Norvale helper utility for file download and extraction.");
  common::Argument& actions = parser->add_subparsers("action", true);

  common::ArgumentParser& download = actions.add_parser("download", "Download a URL to a local file using curl.");
  download.add_argument({"--url"}).required().metavar("URL").help("Remote URL to download.");
  download.add_argument({"--dst"}).required().metavar("FILE").help("Local destination file path.");
  download.add_argument({"--retry"})
      .type_int()
      .default_value(std::int64_t{2})
      .metavar("N")
      .help("Number of retry attempts on failure (default: 2).");
  download.add_argument({"--timeout"})
      .type_int()
      .default_value(std::int64_t{1800})
      .metavar("SECS")
      .help("Per-attempt timeout in seconds (default: 1800).");

  common::ArgumentParser& extract =
      actions.add_parser("extract", "Extract a zip / tar.gz / tar.bz2 / tar.xz / 7z archive.");
  extract.add_argument({"--src"}).required().metavar("ARCHIVE").help("Path to the source archive file.");
  extract.add_argument({"--dst"}).required().metavar("DIR").help("Destination directory for extracted contents.");
  return parser;
}

int cmd_download(const std::string& url, const std::string& dst, std::int64_t retry, std::int64_t timeout,
                 std::ostream& out, std::ostream& err) {
  const std::vector<std::string> argv = {"curl", "-L", "-f", "-o", dst, url};
  common::SpawnOptions options;
  options.stdout_mode = common::Stream::Pipe;
  options.stderr_mode = common::Stream::Pipe;

  for (std::int64_t attempt = 1; attempt <= retry; ++attempt) {
    const std::string which = std::to_string(attempt) + "/" + std::to_string(retry);
    std::unique_ptr<common::Process> curl;
    try {
      curl = common::Process::start(argv, options);
      // A limit of zero or less has expired as soon as curl is running.
      bool ended = false;
      try {
        if (timeout > 0) ended = curl->wait(static_cast<double>(timeout));
      } catch (const common::Interrupted&) {
        // We are going down: do not leave curl writing into dst behind us.
        curl->terminate();
        curl->close_pipes();
        curl->wait();
        throw;
      }
      if (!ended) {
        curl->terminate();
        // What curl wrote is dropped; a process it left behind must not hold
        // the wait open through the inherited pipes.
        curl->close_pipes();
        curl->wait();
        err << "[nrv_assist] Download attempt " << which << " timed out after " << timeout << "s.\n";
        err.flush();
        continue;
      }
      if (curl->returncode() == 0) {
        out << dst << "\n";
        out.flush();
        return 0;
      }
      std::string text = clean_error_text(curl->err());
      err << "[nrv_assist] Download attempt " << which << " failed: curl exited " << curl->returncode();
      if (!text.empty()) err << "\n" << text;
      err << "\n";
      err.flush();
    } catch (const common::ProgramNotFound&) {
      err << "[nrv_assist] curl not found. Please install curl and ensure it is in PATH.\n";
      err.flush();
      return 1;
    } catch (const common::OSError& e) {
      if (curl) {
        try {
          curl->terminate();
        } catch (const std::exception&) {
        }
      }
      err << "[nrv_assist] OS error during download: " << e.what() << "\n";
      err.flush();
      return 1;
    }
  }
  err << "[nrv_assist] Download from " << url << " failed after " << retry << " attempt(s).\n";
  err.flush();
  return 1;
}

int run(const std::vector<std::string>& args) {
  auto parser = build_parser();
  common::ParseOutcome parsed = parser->parse(args);
  if (!parsed.args) return parsed.status;
  const common::ArgRecord& a = *parsed.args;
  if (a.text("action") == "download")
    return cmd_download(a.text("url"), a.text("dst"), a.integer("retry"), a.integer("timeout"));
  return cmd_extract(a.text("src"), a.text("dst"));
}

}  // namespace nrv_assist
