// A thin reader (and writer) of XML settings files: one parsed file and
// plain child-path queries ("Toolchain/OS") below its root element.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nrv {

// Parse errors name the line and column; a path with no match is an error
// for get_value / set_value.
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NrvXMLSetting {
 public:
  // Throws FileError (FileError.h) or XmlError.
  explicit NrvXMLSetting(const std::string& filename);
  ~NrvXMLSetting();

  void set_value(const std::string& tag, const std::string& value);
  std::optional<std::string> get_value(const std::string& tag) const;
  std::string get_tag_value(const std::string& tag, const std::string& tag_name,
                            const std::string& sub_tag) const;
  std::vector<std::string> get_all_tag_value(const std::string& tag, const std::string& tag_name,
                                             const std::string& sub_tag) const;
  std::vector<std::optional<std::string>> get_all_tag_name(const std::string& tag) const;

  const std::string& filename() const { return filename_; }

 private:
  struct Impl;
  std::string filename_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv
