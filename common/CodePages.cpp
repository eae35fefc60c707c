#include "CodePages.h"

#include <cctype>

namespace common {

namespace {

struct Named {
  const char* name;  // normalised: lower case, no "-", "_" or blank
  unsigned code_page;
};

constexpr Named kNames[] = {
    {"utf8", kCodePageUtf8},         {"utf16le", kCodePageUtf16Le}, {"utf16be", kCodePageUtf16Be},
    {"utf32le", kCodePageUtf32Le},   {"utf32be", kCodePageUtf32Be}, {"ascii", 20127},
    {"usascii", 20127},              {"ansix3.41968", 20127},       {"latin1", 28591},
    {"l1", 28591},                   {"latin2", 28592},             {"latin9", 28605},
    {"shiftjis", 932},               {"sjis", 932},                 {"windows31j", 932},
    {"eucjp", 20932},                {"gb2312", 936},               {"gbk", 936},
    {"gb18030", 54936},              {"big5", 950},                 {"euckr", 949},
    {"ksc56011987", 949},            {"koi8r", 20866},              {"koi8u", 21866},
    {"macintosh", 10000},            {"macroman", 10000},           {"tis620", 874},
};

// ISO-8859-n parts that Windows has a code page for.
std::optional<unsigned> iso8859(unsigned part) {
  if (part >= 1 && part <= 9) return 28590 + part;
  if (part == 13) return 28603;
  if (part == 15) return 28605;
  return std::nullopt;
}

// The number that a text of 1 to 5 digits holds, or none.
std::optional<unsigned> number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  return n;
}

}  // namespace

std::optional<unsigned> code_page_of(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const Named& n : kNames)
    if (key == n.name) return n.code_page;
  const std::string_view k = key;
  if (k.rfind("iso8859", 0) == 0) {
    auto part = number(k.substr(7));
    return part ? iso8859(*part) : std::nullopt;
  }
  for (std::string_view prefix : {"windows", "cp", "ibm", "ms"})
    if (k.rfind(prefix, 0) == 0) return number(k.substr(prefix.size()));
  return std::nullopt;
}

std::string code_page_name(unsigned code_page) {
  if (code_page == kCodePageUtf8) return "utf-8";
  return "cp" + std::to_string(code_page);
}

}  // namespace common
