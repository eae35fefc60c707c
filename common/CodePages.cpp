/*
 * Turns a character-set spelling into a Windows code-page number by text work alone, and tells
 * which bytes of a code page have no character. code_page_of() normalises the name, looks it up
 * whole in a table, then tries the ISO-8859 family and last a prefix followed by a number. Both
 * tables are constant, so the functions share no changing state and need no order of calls. A
 * number behind a prefix is only range-checked: a result does not prove that the system has that
 * code page.
 */
#include "CodePages.h"

#include <cctype>
#include <string_view>

namespace common {

namespace {

struct Named {
  const char* name;  // normalised: lower case, no "-", "_" or blank
  unsigned code_page;
};

// Compared whole with the normalised key, so an entry holding a capital, "-", "_" or blank would
// never match. Other punctuation stays: "ANSI_X3.4-1968" becomes "ansix3.41968".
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

// The bytes of single-byte code pages that iconv refuses to decode; a
// single-byte code page not listed here has a character for every byte.
struct Gaps {
  unsigned code_page;
  // Read up to its terminating NUL, so a gap at byte 0x00 could not be listed here.
  const char* bytes;  // each byte one character of the text
};

constexpr Gaps kGaps[] = {
    {874, "\x81\x82\x83\x84\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f"
          "\xdb\xdc\xdd\xde\xfc\xfd\xfe\xff"},
    {1250, "\x81\x83\x88\x90\x98"},
    {1251, "\x98"},
    {1252, "\x81\x8d\x8f\x90\x9d"},
    {1253, "\x81\x88\x8a\x8c\x8d\x8e\x8f\x90\x98\x9a\x9c\x9d\x9e\x9f\xaa\xd2\xff"},
    {1254, "\x81\x8d\x8e\x8f\x90\x9d\x9e"},
    {1255, "\x81\x8a\x8c\x8d\x8e\x8f\x90\x9a\x9c\x9d\x9e\x9f\xca\xd9\xda\xdb\xdc\xdd\xde\xdf\xfb\xfc\xff"},
    {1257, "\x81\x83\x88\x8a\x8c\x90\x98\x9a\x9c\x9f\xa1\xa5"},
    {1258, "\x81\x8a\x8d\x8e\x8f\x90\x9a\x9d\x9e"},
    {28593, "\xa5\xae\xbe\xc3\xd0\xe3\xf0"},
    {28596, "\xa1\xa2\xa3\xa5\xa6\xa7\xa8\xa9\xaa\xab\xae\xaf\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba"
            "\xbc\xbd\xbe\xc0\xdb\xdc\xdd\xde\xdf\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff"},
    {28597, "\xae\xd2\xff"},
    {28598, "\xa1\xbf\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf\xd0\xd1\xd2\xd3\xd4"
            "\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xfb\xfc\xff"},
    {857, "\xd5\xe7\xf2"},
    {864, "\x9b\x9c\x9f\xa6\xa7\xff"},
    {869, "\x80\x81\x82\x83\x84\x85\x87\x93\x94"},
};

// ISO-8859-n parts that Windows has a code page for.
std::optional<unsigned> iso8859(unsigned part) {
  // Part 1 gives 28591 and part 9 gives 28599; parts such as 10 or 14 end in none.
  if (part >= 1 && part <= 9) return 28590 + part;
  if (part == 13) return 28603;
  if (part == 15) return 28605;
  return std::nullopt;
}

// The number that a text of 1 to 5 digits holds, or none.
std::optional<unsigned> number(std::string_view digits) {
  // Five digits keep n at or below 99999, so it cannot overflow before the range check.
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
    // The cast matters: tolower() of a negative char is undefined behaviour.
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The table comes before the prefixes: "windows-31j" is found here as 932, while the prefix rule
  // would reject "31j" as a number.
  for (const Named& n : kNames)
    if (key == n.name) return n.code_page;
  const std::string_view k = key;
  // "ISO-8859-15" is now "iso885915"; the text after the seven characters is "15", which gives
  // 28605. A name that starts this way never reaches the prefixes.
  if (k.rfind("iso8859", 0) == 0) {
    auto part = number(k.substr(7));
    return part ? iso8859(*part) : std::nullopt;
  }
  for (std::string_view prefix : {"windows", "cp", "ibm", "ms"})
    if (k.rfind(prefix, 0) == 0) return number(k.substr(prefix.size()));
  return std::nullopt;
}

bool code_page_byte_undefined(unsigned code_page, unsigned char b) {
  if (code_page == 20127) return b >= 0x80;  // US-ASCII
  for (const Gaps& g : kGaps)
    if (g.code_page == code_page) return std::string_view(g.bytes).find(static_cast<char>(b)) != std::string_view::npos;
  return false;
}

std::string code_page_name(unsigned code_page) {
  if (code_page == kCodePageUtf8) return "utf-8";
  return "cp" + std::to_string(code_page);
}

}  // namespace common
