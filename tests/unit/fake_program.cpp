// A stand-in for the outside programs the tests start (curl, nrv_assist, the
// driver installers, cmd, a sleeping or failing tool): one small executable
// that behaves the same on every platform, with no shell involved.
//
// It runs a list of actions. When a file named like this executable plus
// ".fake" lies beside it (a copy placed under another name by the test), the
// actions are that file's lines, one token a line, and the arguments are only
// recorded; otherwise the arguments themselves are the actions:
//
//   out TEXT | err TEXT      write TEXT to standard output / error
//   fill out|err N CHAR      write N times CHAR
//   cat                      copy standard input to standard output
//   closeout                 close standard output
//   write FILE TEXT          write a file (parent folders made); like every
//                            file this program writes, it appears complete
//   copy SRC DST             copy a file; DST appears at once, complete
//   record FILE              write arguments, working folder and environment
//   pidfile FILE             write this process's id
//   child PIDFILE SECONDS    start a copy of this program that sleeps, sharing
//                            our standard streams; its id goes to PIDFILE
//   sleep SECONDS
//   firstrun FILE            when FILE exists, end with status 0; else make
//                            it and go on (a program that fails only once)
//   interrupt                Ctrl-C for the parent (SIGINT; on Windows a
//                            console Ctrl-C event, which this program ignores)
//   signal TERM|KILL|INT     POSIX: end by that signal
//   exit N                   end with status N (0 after the last action)
//
// TEXT and CHAR take the escapes \n \r \t \\ \0 and \xHH (paths take none,
// so that Windows paths keep their backslashes); in every argument "{dir}"
// stands for the folder of this executable.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
fs::path to_path(const std::string& s) { return fs::path(widen(s)); }
std::string from_path(const fs::path& p) { return narrow(p.wstring()); }
std::string self_path() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return narrow(buf);
}
#else
fs::path to_path(const std::string& s) { return fs::path(s); }
std::string from_path(const fs::path& p) { return p.string(); }
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }
#endif

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fake_program: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(125);
}

std::string expand_dir(const std::string& s, const std::string& dir) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 5, "{dir}") == 0) {
      out += dir;
      i += 4;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x':
          if (i + 2 >= s.size()) fail("bad \\x escape");
          out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
          break;
        default: out += c; break;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string escape_line(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

void write_all(FILE* f, const std::string& data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) fail("write failed");
  std::fflush(f);
}

void write_file(const std::string& name, const std::string& data) {
  const fs::path p = to_path(name);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // Written aside and renamed, so that a reader never sees it half done.
  fs::path tmp = p;
  tmp += ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush()) fail("cannot write " + name);
  }
  fs::rename(tmp, p);
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1)
    if (*e != L'=') env.push_back(narrow(e));
  FreeEnvironmentStringsW(block);
#else
  for (char** e = environ; *e; ++e) env.push_back(*e);
#endif
  return env;
}

int current_pid() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

// Starts this program again with `sleep SECONDS`, sharing our standard streams.
int start_sleeper(const std::string& seconds) {
  const std::string self = self_path();
#ifdef _WIN32
  // A copy beside a script would read that script: run the plain program.
  std::wstring cmd = L"\"" + widen(self) + L"\" sleep " + widen(seconds);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  SetEnvironmentVariableW(L"ZK_FAKE_PLAIN", L"1");
  const BOOL ok = CreateProcessW(widen(self).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"ZK_FAKE_PLAIN", nullptr);
  if (!ok) fail("cannot start a child");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
#else
  std::string a0 = self, a1 = "sleep", a2 = seconds;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::vector<std::string> env_s = environment();
  env_s.push_back("ZK_FAKE_PLAIN=1");
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) fail("cannot start a child");
  return static_cast<int>(pid);
#endif
}

void interrupt_parent() {
#ifdef _WIN32
  SetConsoleCtrlHandler(nullptr, TRUE);  // the event reaches us as well: ignore it
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) fail("GenerateConsoleCtrlEvent failed");
#else
  kill(getppid(), SIGINT);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Arguments as the system holds them (UTF-16), not the ANSI forms.
  std::vector<std::string> args;
  {
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; i < n; ++i) args.push_back(narrow(w[i]));
    LocalFree(w);
  }
  (void)argc;
  (void)argv;
#else
  std::vector<std::string> args(argv, argv + argc);
#endif
  const std::string self = self_path();
  const std::string dir = from_path(to_path(self).parent_path());

  std::vector<std::string> tokens;
  const fs::path script = to_path(self + ".fake");
  const char* plain = std::getenv("ZK_FAKE_PLAIN");
  if (!(plain && *plain) && fs::exists(script)) {
    std::ifstream in(script, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      tokens.push_back(line);
    }
  } else {
    tokens.assign(args.begin() + (args.empty() ? 0 : 1), args.end());
  }

  std::size_t at = 0;
  auto next = [&]() -> std::string {  // a path or a number
    if (at >= tokens.size()) fail("missing argument after '" + tokens[at - 1] + "'");
    return expand_dir(tokens[at++], dir);
  };
  auto text = [&]() -> std::string { return unescape(next()); };
  while (at < tokens.size()) {
    const std::string verb = tokens[at++];
    if (verb.empty()) continue;
    if (verb == "out") {
      write_all(stdout, text());
    } else if (verb == "err") {
      write_all(stderr, text());
    } else if (verb == "fill") {
      const std::string stream = next();
      const std::size_t n = std::stoull(next());
      const std::string c = text();
      write_all(stream == "err" ? stderr : stdout, std::string(n, c.empty() ? '\0' : c[0]));
    } else if (verb == "cat") {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) write_all(stdout, std::string(buf, n));
    } else if (verb == "closeout") {
      std::fflush(stdout);
      std::fclose(stdout);
    } else if (verb == "write") {
      const std::string file = next();
      write_file(file, text());
    } else if (verb == "copy") {
      const fs::path src = to_path(next()), dst = to_path(next());
      if (dst.has_parent_path()) fs::create_directories(dst.parent_path());
      fs::path tmp = dst;
      tmp += ".part";
      fs::copy_file(src, tmp, fs::copy_options::overwrite_existing);
      fs::rename(tmp, dst);
    } else if (verb == "record") {
      std::ostringstream rec;
      for (std::size_t i = 1; i < args.size(); ++i) rec << "arg " << escape_line(args[i]) << "\n";
      rec << "cwd " << escape_line(from_path(fs::current_path())) << "\n";
      for (const std::string& e : environment()) rec << "env " << escape_line(e) << "\n";
      write_file(next(), rec.str());
    } else if (verb == "pidfile") {
      write_file(next(), std::to_string(current_pid()));
    } else if (verb == "child") {
      const std::string pidfile = next();
      write_file(pidfile, std::to_string(start_sleeper(next())));
    } else if (verb == "firstrun") {
      const std::string file = next();
      if (fs::exists(to_path(file))) {
        std::fflush(nullptr);
        std::exit(0);
      }
      write_file(file, "");
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(next())));
    } else if (verb == "interrupt") {
      interrupt_parent();
    } else if (verb == "signal") {
      const std::string name = next();
#ifdef _WIN32
      fail("no signals on Windows: " + name);
#else
      std::fflush(nullptr);
      kill(getpid(), name == "KILL" ? SIGKILL : name == "INT" ? SIGINT : SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(10));
#endif
    } else if (verb == "exit") {
      const int code = std::stoi(next());
      std::fflush(nullptr);
      std::exit(code);
    } else {
      fail("unknown action '" + verb + "'");
    }
  }
  return 0;
}
