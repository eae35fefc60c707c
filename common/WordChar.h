// Word characters of any script, as the \w of a Unicode regular expression
// reads them: ASCII letters, digits and "_", and every other letter or
// character with a numeric value.
#pragma once

namespace common {

bool is_word_char(char32_t c);

}  // namespace common
