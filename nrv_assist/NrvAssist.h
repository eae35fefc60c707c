// The command line of nrv_assist and its download sub-command.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ArgParse.h"

namespace nrv_assist {

// The program's parser: sub-commands "download" and "extract", stored in
// `action`.
std::unique_ptr<common::ArgumentParser> build_parser();

// Runs curl ("curl -L -f -o dst url") up to `retry` times, each run limited
// to `timeout` seconds. Prints `dst` on `out` after the first successful run
// and returns 0; returns 1 after the last failed attempt, when curl cannot be
// found or on an operating-system error (messages on `err`).
int cmd_download(const std::string& url, const std::string& dst, std::int64_t retry, std::int64_t timeout,
                 std::ostream& out = std::cout, std::ostream& err = std::cerr);

// Parses `args` (the words after the program name) and runs the chosen
// sub-command. Returns the exit status: the sub-command's, 0 after help,
// 2 after a command-line error.
int run(const std::vector<std::string>& args);

}  // namespace nrv_assist
