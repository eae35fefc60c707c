// The Windows code page of a character-set name as XML declarations, locale
// names and our own callers spell it ("windows-1252", "ISO-8859-1",
// "Shift_JIS", "cp437", "UTF-16LE"...), and the name we give a code page.
// Pure text work, built on every platform; the Windows conversion uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Code pages that MultiByteToWideChar cannot convert: we do these ourselves.
constexpr unsigned kCodePageUtf16Le = 1200;
constexpr unsigned kCodePageUtf16Be = 1201;
constexpr unsigned kCodePageUtf32Le = 12000;
constexpr unsigned kCodePageUtf32Be = 12001;
constexpr unsigned kCodePageUtf8 = 65001;

// The code page of `name` (letter case, "-", "_" and blanks ignored), or none
// for a name we do not know.
std::optional<unsigned> code_page_of(std::string_view name);

// The character-set name of a code page as a scripting language reports the
// ANSI code page: "utf-8" for 65001, "cp" and the number otherwise.
std::string code_page_name(unsigned code_page);

// Whether byte `b` stands for no character in the single-byte code page
// `code_page`, as the strict codec (glibc's iconv) has it. Windows maps most
// of these bytes to control characters; false for every byte of a code page
// that is not single-byte or has no gaps.
bool code_page_byte_undefined(unsigned code_page, unsigned char b);

}  // namespace common
