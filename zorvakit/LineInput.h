// Plain line input from standard input for the prompt and the update
// question: no line editing, completion or history.
#pragma once

#include <stdexcept>
#include <string>

namespace nrv {

// Standard input ended before a line could be read.
class EndOfInput : public std::runtime_error {
 public:
  EndOfInput() : std::runtime_error("end of input while waiting for a line") {}
};

class LineInput {
 public:
  LineInput() = delete;

  // Writes `prompt` without a line end (to standard error when standard
  // input and output are both terminals, else to standard output), then
  // reads one line from standard input and returns it without its line end.
  // Throws EndOfInput when the input ends before any character, and
  // common::Interrupted on Ctrl-C (the part of the line read so far is lost).
  static std::string read_line(const std::string& prompt);

  // Where the prompt goes: true for standard error.
  static bool prompt_to_stderr();
};

}  // namespace nrv
