#include "MemberPath.h"

#include <fmt/format.h>

#include <string_view>

#include "Placement.h"

namespace nrv_assist {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::vector<std::string> split_any(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (is_separator(c)) {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

}  // namespace

std::string refusal(const std::string& member, const std::string& why) {
  return fmt::format("refused member '{}': {}", member, why);
}

std::vector<std::string> split_member(const std::string& member) {
  if (member.empty()) throw ExtractError(refusal(member, "empty name"));
  if (member.find('\0') != std::string::npos) throw ExtractError(refusal(member, "name holds a NUL byte"));
  if (is_separator(member[0])) throw ExtractError(refusal(member, "absolute path"));
  if (has_drive(member)) throw ExtractError(refusal(member, "path carries a drive"));
  std::vector<std::string> out;
  for (auto& part : split_any(member)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") throw ExtractError(refusal(member, "path has a '..' component"));
    out.push_back(std::move(part));
  }
  return out;
}

std::string join_components(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

std::vector<std::string> link_destination(const std::vector<std::string>& link_dir,
                                          const std::string& target, const std::string& member) {
  auto refuse = [&](const std::string& why) {
    return ExtractError(refusal(member, fmt::format("link target '{}' {}", target, why)));
  };
  if (target.empty()) throw refuse("is empty");
  if (target.find('\0') != std::string::npos) throw refuse("holds a NUL byte");
  if (is_separator(target[0]) || has_drive(target)) throw refuse("is absolute");
  std::vector<std::string> at = link_dir;
  bool named = false;
  for (const auto& part : split_any(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) throw refuse("climbs after a name");
      if (at.empty()) throw refuse("leads outside the destination");
      at.pop_back();
    } else {
      named = true;
      at.push_back(part);
    }
  }
  return at;
}

std::optional<std::string> windows_name_problem(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20) return std::string("name holds a control character");
    if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return fmt::format("name holds '{}', which Windows does not allow in names", static_cast<char>(c));
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return std::string("name ends with a dot or a blank, which Windows drops");
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool device = false;
  for (const char* d : kDevices) device = device || base == d;
  if ((base.size() == 4 || base.size() == 5) && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    const std::string digit = base.substr(3);
    // COM1-COM9, and the superscript digits one to three that Windows takes for them.
    device = device || (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" ||
             digit == "\xc2\xb2" || digit == "\xc2\xb3";
  }
  if (device) return fmt::format("'{}' names a device on Windows", name);
  return std::nullopt;
}

void check_windows_names(const std::vector<std::string>& components, const std::string& member) {
  for (const auto& c : components)
    if (auto why = windows_name_problem(c)) throw ExtractError(refusal(member, *why));
}

}  // namespace nrv_assist
