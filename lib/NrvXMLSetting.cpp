/*
 * Loads an XML file into a pugixml tree, refuses several things the parser itself lets through,
 * and answers child-path queries on the tree. The constructor converts the bytes to UTF-8 when the
 * declaration names an encoding foreign to the parser, parses them, and checks the encoding, the
 * top-level content and duplicate attributes before it stores the root. Queries go through Impl,
 * where find_all resolves a path and the other lookups build on it. set_value changes the tree and
 * then rewrites the whole file from it.
 */
#include "NrvXMLSetting.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "FsPath.h"
#include "Charset.h"
#include "PyText.h"
#include "Utf8.h"
#include "FileError.h"

namespace nrv {

namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// Parsed as a fragment so that text outside the root element is kept and can
// be refused (a document parse drops it without a word).
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;

bool is_text_node(const pugi::xml_node& n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// The parsed text as UTF-8, for locating errors: the parser reports offsets
// into its own UTF-8 copy (byte-order mark included) when the file was in
// another encoding.
std::string as_utf8(const std::string& data, pugi::xml_encoding enc) {
  const char* from = nullptr;
  switch (enc) {
    case pugi::encoding_utf16_le: from = "UTF-16LE"; break;
    case pugi::encoding_utf16_be: from = "UTF-16BE"; break;
    case pugi::encoding_utf32_le: from = "UTF-32LE"; break;
    case pugi::encoding_utf32_be: from = "UTF-32BE"; break;
    case pugi::encoding_latin1: from = "ISO-8859-1"; break;
    default: return data;
  }
  std::size_t bad = 0;
  return common::convert_charset(data, from, "UTF-8", bad).value_or(data);
}

[[noreturn]] void parse_error(const std::string& filename, const std::string& what,
                              std::string_view text, std::size_t pos) {
  constexpr std::string_view kBom = "\xef\xbb\xbf";
  if (text.substr(0, kBom.size()) == kBom && pos >= kBom.size()) {
    text.remove_prefix(kBom.size());
    pos -= kBom.size();
  }
  auto [line, column] = common::line_column(text, pos);
  throw XmlError(fmt::format("not well-formed XML in {}: {}: line {}, column {}", filename, what,
                             line, column));
}

// The node after `n` in document order inside `top`'s subtree (null at its
// end); with `descend` false, `n`'s own children are passed over. Trees are
// walked with this rather than by recursion, so any depth fits the stack.
pugi::xml_node next_in(pugi::xml_node n, const pugi::xml_node& top, bool descend = true) {
  if (descend && n.first_child()) return n.first_child();
  // Climbs until a node has a next sibling. With a holding b and d, and b holding c, the node
  // after c is found by climbing to b and taking d. Stopping at top keeps the walk from running
  // into top's own siblings.
  for (; n && n != top; n = n.parent())
    if (pugi::xml_node sibling = n.next_sibling()) return sibling;
  return {};
}

// The name of an attribute that `el` carries twice, or null.
const char* duplicate_attribute(const pugi::xml_node& el) {
  // pugixml accepts repeated attributes, so they are looked for here. Sorting brings equal names
  // together: b, a, b becomes a, b, b and the pair is found. The returned pointer leads to the
  // name held by the document, so it outlives these local vectors.
  std::vector<std::string_view> seen;
  for (const pugi::xml_attribute& a : el.attributes()) seen.emplace_back(a.name());
  if (seen.size() < 2) return nullptr;
  std::vector<std::string_view> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  const auto dup = std::adjacent_find(sorted.begin(), sorted.end());
  return dup == sorted.end() ? nullptr : dup->data();
}

// Drops text nodes that hold nothing, so that "no character data" and
// "absent text" are the same thing after parsing.
void drop_empty_text(const pugi::xml_node& root) {
  for (pugi::xml_node n = root; n;) {
    if (is_text_node(n) && *n.value() == '\0') {
      // The successor has to be taken before the removal, since a removed node no longer leads
      // anywhere.
      pugi::xml_node next = next_in(n, root, false);
      n.parent().remove_child(n);
      n = next;
    } else {
      n = next_in(n, root);
    }
  }
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding that the XML declaration of an 8-bit file names, with the
// offset of the name, when it is one the parser does not read by itself (it
// knows UTF-8, UTF-16, UTF-32 and ISO-8859-1).
struct DeclaredEncoding {
  std::string name;
  std::size_t at;
};

std::optional<DeclaredEncoding> foreign_encoding(std::string_view data) {
  // Only a file that starts with these plain bytes qualifies; one with a byte-order mark or in
  // UTF-16 fails the test and is left to the parser's own detection.
  if (data.size() < 6 || data.substr(0, 5) != "<?xml" || !is_xml_space(data[5])) return {};
  const std::string_view decl = data.substr(0, data.find("?>"));
  std::size_t k = decl.find("encoding");
  if (k == std::string_view::npos) return {};
  // Steps past the 8 letters of the word. When version="1.0" encoding="cp1251" follows the opening
  // and one space, the word is found at 20, the equals sign at 28, and the result is cp1251 with
  // offset 30.
  k += 8;
  while (k < decl.size() && is_xml_space(decl[k])) ++k;
  if (k >= decl.size() || decl[k] != '=') return {};
  ++k;
  while (k < decl.size() && is_xml_space(decl[k])) ++k;
  if (k >= decl.size() || (decl[k] != '"' && decl[k] != '\'')) return {};
  const std::size_t start = k + 1;
  const std::size_t end = decl.find(decl[k], start);
  if (end == std::string_view::npos) return {};
  DeclaredEncoding out{std::string(decl.substr(start, end - start)), start};
  std::string lower = out.name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"utf-8", "utf8", "iso-8859-1", "latin1", "us-ascii", "ascii"})
    if (lower == known) return {};
  // Searching backwards from position 0 is a prefix test, so utf-16le is covered by utf-16.
  for (const char* wide : {"utf-16", "utf-32", "ucs"})
    if (lower.rfind(wide, 0) == 0) return {};
  return out;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp;
      // A character beyond ASCII becomes a decimal reference, é for instance &#233;, so text and
      // attribute values do not depend on the encoding the file had. A byte that cannot be decoded
      // is written by its own value and stepped over, so the loop moves on.
      if (common::utf8_next(text, i, cp)) {
        fmt::format_to(std::back_inserter(out), "&#{};", static_cast<unsigned>(cp));
      } else {
        fmt::format_to(std::back_inserter(out), "&#{};", static_cast<unsigned>(c));
        ++i;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (attribute) {
      // A parser turns raw newlines and tabs in an attribute value into spaces, so they are
      // written as references that survive the next load; a raw double quote would end the value.
      switch (c) {
        case '"': out += "&quot;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        case '\t': out += "&#09;"; continue;
        default: break;
      }
    }
    if (c == '\n')
      out += kLineEnd;
    else
      out += static_cast<char>(c);
  }
}

// Writes the start tag of `el`; an element with neither text nor children
// is closed at once (true when its content and end tag are still to come).
bool write_start_tag(std::string& out, const pugi::xml_node& el) {
  out += '<';
  append_escaped(out, el.name(), false);
  for (const pugi::xml_attribute& a : el.attributes()) {
    out += ' ';
    append_escaped(out, a.name(), false);
    out += "=\"";
    append_escaped(out, a.value(), true);
    out += '"';
  }
  bool has_content = false;
  for (const pugi::xml_node& child : el.children())
    if (child.type() == pugi::node_element || (is_text_node(child) && *child.value()))
      has_content = true;
  out += has_content ? ">" : " />";
  return has_content;
}

void write_end_tag(std::string& out, const pugi::xml_node& el) {
  out += "</";
  append_escaped(out, el.name(), false);
  out += '>';
}

// An element with content is entered at its first child, and its end tag is written when the climb
// returns to it. The root test therefore ends the walk in two cases: at once for a root closed in
// its start tag, and after the root's end tag otherwise.
void write_element(std::string& out, const pugi::xml_node& root) {
  for (pugi::xml_node n = root;;) {
    if (n.type() == pugi::node_element && write_start_tag(out, n)) {
      n = n.first_child();
      continue;
    }
    if (is_text_node(n)) append_escaped(out, n.value(), false);
    // On to the next sibling, closing every element whose content ends here.
    for (;;) {
      if (n == root) return;
      if (pugi::xml_node sibling = n.next_sibling()) {
        n = sibling;
        break;
      }
      n = n.parent();
      write_end_tag(out, n);
    }
  }
}

std::vector<std::string> split_path(const std::string& tag) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = tag.find('/', start);
    // For the last part slash is npos, and the oversized count makes substr run to the end.
    // Toolchain/OS gives Toolchain and OS; a doubled slash gives an empty part, which matches no
    // element.
    parts.push_back(tag.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The text of an element: its character data before the first child element.
std::optional<std::string> text_of(const pugi::xml_node& el) {
  std::optional<std::string> text;
  for (const pugi::xml_node& child : el.children()) {
    if (child.type() == pugi::node_element) break;
    // The text may be spread over several text and CDATA nodes, which are joined. The result is
    // absent only when there is no such node; one holding empty text gives a present, empty value.
    if (is_text_node(child)) text = text.value_or("") + child.value();
  }
  return text;
}

void walk(const pugi::xml_node& el, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node n = el; n; n = next_in(n, el))
    if (n.type() == pugi::node_element) out.push_back(n);
}

}  // namespace

struct NrvXMLSetting::Impl {
  pugi::xml_document doc;
  pugi::xml_node root;

  std::vector<pugi::xml_node> find_all(const std::string& tag) const {
    // The search starts at the root, whose own name is not part of the path, and each round
    // replaces the set with its matching children. With two Toolchain elements of one OS each,
    // Toolchain/OS goes from 1 node to 2 and then to those 2 OS elements, in document order.
    std::vector<pugi::xml_node> current{root};
    for (const std::string& name : split_path(tag)) {
      std::vector<pugi::xml_node> next;
      for (const pugi::xml_node& n : current)
        for (const pugi::xml_node& child : n.children())
          if (child.type() == pugi::node_element && name == child.name()) next.push_back(child);
      current = std::move(next);
    }
    return current;
  }

  pugi::xml_node find_first(const std::string& tag) const {
    auto all = find_all(tag);
    if (all.empty()) throw XmlError(fmt::format("no element matches the path {}", common::repr_str(tag)));
    return all.front();
  }

  // The subtree elements of every match with the given name attribute,
  // whose own tag is sub_tag.
  std::vector<pugi::xml_node> named_sub_elements(const std::string& tag, const std::string& tag_name,
                                                 const std::string& sub_tag) const {
    std::vector<pugi::xml_node> out;
    for (const pugi::xml_node& e : find_all(tag)) {
      const pugi::xml_attribute name = e.attribute("name");
      if (!name || tag_name != name.value()) continue;
      // walk lists the match itself too, so it is returned when its own tag equals sub_tag.
      // Matches of one path lie at the same depth, so their subtrees do not overlap and no element
      // comes twice.
      std::vector<pugi::xml_node> sub;
      walk(e, sub);
      for (const pugi::xml_node& s : sub)
        if (sub_tag == s.name()) out.push_back(s);
    }
    return out;
  }
};

NrvXMLSetting::NrvXMLSetting(const std::string& filename)
    : filename_(filename), impl_(std::make_unique<Impl>()) {
  std::string data = read_file_bytes(filename);
  pugi::xml_encoding encoding = pugi::encoding_auto;
  if (auto declared = foreign_encoding(data)) {
    std::size_t bad = 0;
    auto converted = common::convert_charset(data, declared->name.c_str(), "UTF-8", bad);
    // An offset of npos marks an encoding name the converter does not know; otherwise the offset
    // tells where the conversion failed, and the part before it is converted alone to find the
    // position in UTF-8 text.
    if (!converted && bad == std::string_view::npos)
      parse_error(filename, fmt::format("unknown encoding {}", common::repr_str(declared->name)),
                  data, declared->at);
    if (!converted) {
      const std::string before =
          common::convert_charset(std::string_view(data).substr(0, bad), declared->name.c_str(),
                                  "UTF-8", bad)
              .value_or("");
      parse_error(filename, fmt::format("not valid {}", declared->name), before, before.size());
    }
    data = std::move(*converted);
    // Set by hand because the declaration in the converted text still names the old encoding.
    encoding = pugi::encoding_utf8;
  }
  pugi::xml_parse_result res =
      impl_->doc.load_buffer(data.data(), data.size(), kParseOptions, encoding);
  if (!res)
    parse_error(filename, res.description(), as_utf8(data, res.encoding),
                static_cast<std::size_t>(res.offset));
  if (res.encoding == pugi::encoding_utf8) {
    // pugixml does not check that its input is valid UTF-8, so this is done here.
    if (auto bad = common::utf8_check(data))
      parse_error(filename, "not valid UTF-8", data, bad->start);
  }
  // Offsets of nodes point into the parsed (UTF-8) text: an element's at its
  // name, a text's at its first character, a CDATA section's past "<![CDATA[".
  auto offset = [](const pugi::xml_node& n, std::ptrdiff_t back) {
    const std::ptrdiff_t at = n.offset_debug();
    // back leads from the node to the start of its markup: 1 for the opening angle bracket, 9 for
    // the CDATA opener. A negative offset, which pugixml gives when it has none, becomes 0.
    return static_cast<std::size_t>(at >= back ? at - back : 0);
  };
  pugi::xml_node root;
  for (const pugi::xml_node& n : impl_->doc.children()) {
    if (n.type() == pugi::node_element) {
      if (root)
        parse_error(filename, "junk after document element", as_utf8(data, res.encoding),
                    offset(n, 1));
      root = n;
    } else if (n.type() == pugi::node_cdata) {
      parse_error(filename, "text outside the document element", as_utf8(data, res.encoding),
                  offset(n, 9));
    } else if (n.type() == pugi::node_pcdata) {
      const std::string_view value = n.value();
      if (std::all_of(value.begin(), value.end(), is_xml_space)) continue;
      const std::string text = as_utf8(data, res.encoding);
      std::size_t at = offset(n, 0);
      while (at < text.size() && is_xml_space(text[at])) ++at;
      parse_error(filename, "text outside the document element", text, at);
    }
  }
  // A fragment parse does not fail on a file without a root element, so that is refused here, with
  // the end of the text as its position.
  if (!root) {
    const std::string text = as_utf8(data, res.encoding);
    parse_error(filename, "no element found", text, text.size());
  }
  for (pugi::xml_node n = root; n; n = next_in(n, root)) {
    if (n.type() != pugi::node_element) continue;
    if (const char* name = duplicate_attribute(n))
      parse_error(filename, fmt::format("duplicate attribute {}", common::repr_str(name)),
                  as_utf8(data, res.encoding), offset(n, 1));
  }
  drop_empty_text(root);
  impl_->root = root;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
NrvXMLSetting::~NrvXMLSetting() = default;

std::optional<std::string> NrvXMLSetting::get_value(const std::string& tag) const {
  return text_of(impl_->find_first(tag));
}

void NrvXMLSetting::set_value(const std::string& tag, const std::string& value) {
  pugi::xml_node el = impl_->find_first(tag);
  // Removes the same stretch that text_of reads, up to the first child element, so get_value gives
  // back the new value; text after a child element stays.
  for (pugi::xml_node child = el.first_child(); child && child.type() != pugi::node_element;) {
    pugi::xml_node next = child.next_sibling();
    if (is_text_node(child)) el.remove_child(child);
    child = next;
  }
  el.prepend_child(pugi::node_pcdata).set_value(value.c_str());

  // Only what the tree holds is written: kParseOptions does not keep the declaration, comments or
  // processing instructions, and a CDATA section comes out as escaped text.
  std::string out;
  write_element(out, impl_->root);
  std::FILE* f = common::open_file(filename_, "wb");
  if (!f) throw FileError::from_errno(errno, filename_);
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // errno is saved before fclose can change it. fclose is checked as well, because buffered data
  // may fail to be written only then.
  const int write_err = ok ? 0 : errno;
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) throw FileError::from_errno(ok ? errno : write_err, filename_);
}

std::string NrvXMLSetting::get_tag_value(const std::string& tag, const std::string& tag_name,
                                         const std::string& sub_tag) const {
  for (const pugi::xml_node& s : impl_->named_sub_elements(tag, tag_name, sub_tag))
    if (auto text = text_of(s)) return *text;
  return "";
}

std::vector<std::string> NrvXMLSetting::get_all_tag_value(const std::string& tag,
                                                          const std::string& tag_name,
                                                          const std::string& sub_tag) const {
  std::vector<std::string> out;
  // Text can be present but empty after set_value with an empty value; such entries are left out,
  // as are elements without text.
  for (const pugi::xml_node& s : impl_->named_sub_elements(tag, tag_name, sub_tag))
    if (auto text = text_of(s); text && !text->empty()) out.push_back(*text);
  return out;
}

std::vector<std::optional<std::string>> NrvXMLSetting::get_all_tag_name(
    const std::string& tag) const {
  std::vector<std::optional<std::string>> out;
  for (const pugi::xml_node& e : impl_->find_all(tag)) {
    const pugi::xml_attribute name = e.attribute("name");
    // A match without the attribute keeps its place as nullopt, so positions in the result line up
    // with the matched elements.
    out.push_back(name ? std::optional<std::string>(name.value()) : std::nullopt);
  }
  return out;
}

}  // namespace nrv
