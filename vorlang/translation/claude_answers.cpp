/*
 * Turns a Messages answer into typed records. answer_value checks the stop reason and parses the
 * JSON written in the first text block, and translation_answer or reply_answer then reads that
 * value. Every failure of shape is thrown as MalformedAnswer.
 */
#include "vorlang/translation/claude_answers.h"

namespace vorlang {
namespace {

const support::Json* member(const support::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const support::Json& object, const char* key, bool required) {
  const support::Json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  // An optional member may be missing or null and then reads as "". Any other non-text value
  // throws, even when the member is optional.
  if (!required && (!value || value->is_null())) return "";
  throw MalformedAnswer(std::string("no text \"") + key + "\"");
}

}  // namespace

std::vector<Term> terms_answer(const support::Json* value) {
  std::vector<Term> terms;
  if (!value || value->is_null()) return terms;
  if (!value->is_array()) throw MalformedAnswer("\"terms\" is not a list");
  for (const auto& item : *value) {
    const support::Json* es = member(item, "es");
    const support::Json* en = member(item, "en");
    // Items lacking text "es" or "en" are skipped rather than failing the whole answer.
    if (!es || !es->is_string() || !en || !en->is_string()) continue;
    const support::Json* note = member(item, "note");
    terms.push_back({es->get<std::string>(), en->get<std::string>(),
                     note && note->is_string() ? note->get<std::string>() : std::string()});
  }
  return terms;
}

Translation translation_answer(const support::Json& answer) {
  if (!answer.is_object()) throw MalformedAnswer("not an object");
  return {text_member(answer, "translation", true), terms_answer(member(answer, "terms"))};
}

ReplyDraft reply_answer(const support::Json& answer) {
  if (!answer.is_object()) throw MalformedAnswer("not an object");
  return {text_member(answer, "formal", true), text_member(answer, "simple", false), terms_answer(member(answer, "terms"))};
}

support::Json answer_value(const std::string& body) {
  const auto answer = support::parse_json(body);
  if (!answer || !answer->is_object()) throw MalformedAnswer("not a JSON object");
  const support::Json* stop = member(*answer, "stop_reason");
  if (!stop || !stop->is_string()) throw MalformedAnswer("no stop reason");
  // Any stop reason other than "end_turn" is thrown as a plain runtime error, not as a malformed
  // answer.
  if (stop->get<std::string>() != "end_turn")
    throw std::runtime_error("Claude stopped early (" + stop->get<std::string>() + ")");
  const support::Json* content = member(*answer, "content");
  if (!content || !content->is_array()) throw MalformedAnswer("no content");
  for (const auto& block : *content) {
    const support::Json* type = member(block, "type");
    // Blocks of other types are skipped and only the first text block is read. If its text is not
    // JSON, the call throws without trying later blocks.
    if (!type || *type != "text") continue;
    const auto value = support::parse_json(text_member(block, "text", true));
    if (!value) throw MalformedAnswer("the text is not JSON");
    return *value;
  }
  throw MalformedAnswer("no text block");
}

}  // namespace vorlang
