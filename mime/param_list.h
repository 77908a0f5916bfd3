// The parameter list of a MIME entity: the Content-Type parameters it
// holds, in a plain vector.
#ifndef PELKO_MIME_PARAM_LIST_H
#define PELKO_MIME_PARAM_LIST_H

#include <optional>
#include <string>
#include <vector>

namespace pelko {

// One Content-Type parameter: a name and a value, either of which may be
// absent.  Setting either replaces it with a fresh copy.
class MimeParam {
public:
    void SetName(const std::string& name) { name_ = name; }
    void SetValue(const std::string& value) { value_ = value; }
    const std::optional<std::string>& Name() const { return name_; }
    const std::optional<std::string>& Value() const { return value_; }

private:
    std::optional<std::string> name_;
    std::optional<std::string> value_;
};

// The Content-Type parameters of an entity, in the order written.
using ParamList = std::vector<MimeParam>;

}  // namespace pelko

#endif
