// Name rules for archive members: splitting a stored name into checked
// components and checking where a symbolic link's target leads. Pure text
// work, shared by every platform's Placement.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nrv_assist {

// The components of a member's stored name, split on "/" and "\", with empty
// and "." components dropped. Throws ExtractError naming the member when the
// name is empty, holds a NUL, is absolute ("/x", "\x"), carries a drive
// ("C:") or has a ".." component. An empty result names the destination.
std::vector<std::string> split_member(const std::string& member);

// "a/b/c" from components.
std::string join_components(const std::vector<std::string>& components);

// The components (relative to the destination) that the symbolic link
// `target`, stored in the folder `link_dir`, leads to, judged on the text
// alone. Throws ExtractError naming `member` when the target is empty,
// absolute or carries a drive, climbs above the destination, or has a ".."
// after a name (such a target could leave the destination once a name on
// its way becomes a link). Both "/" and "\" count as separators here, which
// only ever refuses more.
std::vector<std::string> link_destination(const std::vector<std::string>& link_dir,
                                          const std::string& target, const std::string& member);

// Why Windows cannot hold `name` as one component of a path, or none: a
// control character or one of <>:"|?* (a colon would also name a data
// stream), a trailing dot or blank (Windows drops them, so the name would
// mean another file), or a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$, with any extension: "nul.txt" is the device too).
std::optional<std::string> windows_name_problem(const std::string& name);

// Throws ExtractError naming `member` for the first of `components` that
// Windows cannot hold.
void check_windows_names(const std::vector<std::string>& components, const std::string& member);

// Error text for a refused member: "refused member '{member}': {why}".
std::string refusal(const std::string& member, const std::string& why);

}  // namespace nrv_assist
