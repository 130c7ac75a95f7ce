#include "vorlang/translation/strict_schema.h"

namespace vorlang {
namespace {

constexpr int MAX_DEPTH = 64;  // the program's own schemas are a few levels deep

void close(support::Json& node, int depth) {
  if (depth > MAX_DEPTH) throw std::invalid_argument("schema nested too deeply");
  if (node.is_object()) {
    const auto type = node.find("type");
    if (type != node.end() && type->is_string() && type->get<std::string>() == "object") {
      node["additionalProperties"] = false;
      support::Json required = support::Json::array();
      const auto properties = node.find("properties");
      if (properties != node.end() && properties->is_object())
        for (const auto& item : properties->items()) required.push_back(item.key());
      node["required"] = std::move(required);
    }
    for (auto& item : node.items()) close(item.value(), depth + 1);
  } else if (node.is_array()) {
    for (auto& element : node) close(element, depth + 1);
  }
}

}  // namespace

support::Json strict(const support::Json& schema) {
  support::Json copy = schema;
  close(copy, 0);
  return copy;
}

}  // namespace vorlang
