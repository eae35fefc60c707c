// Name rules for archive members: splitting a stored name into checked
// components and checking where a symbolic link's target leads. Pure text
// work, shared by every platform's Placement.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// What a walk along a link's way finds at one name.
struct WayStep {
  enum Kind { Name, Link, Refuse } kind = Name;
  std::string text;  // a link's own target text
};

// Follows the way to the link text `target`, read in the folder `dir`
// (components below the destination), through the links that exist on it:
// the components it leads to, or none when it climbs above the destination,
// takes more than 40 links, or `look` refuses a name. Link texts are split
// on each of `separators`. `look(at, name)` tells what `name` in the folder
// `at` is (`at` holds only plain names); `climb()` is called when the way
// leaves the folder it reached for its parent.
std::optional<std::vector<std::string>> follow_link_way(
    const std::vector<std::string>& dir, const std::string& target, std::string_view separators,
    const std::function<WayStep(const std::vector<std::string>& at, const std::string& name)>& look,
    const std::function<void(const std::vector<std::string>& at)>& climb = [](const std::vector<std::string>&) {});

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
