// Closes a JSON schema before it is sent to a cloud model: every object node requires all its
// properties and allows no others, so an answer carries exactly the keys the program reads.
//
//   support::Json closed = strict(prompts.TRANSLATE_SCHEMA);   // the constant stays as it is
#pragma once

#include "support/json.h"

namespace vorlang {

// A copy of `schema` in which every node whose "type" is "object" has "additionalProperties"
// false and "required" listing the keys of its "properties" (an empty list when it has none).
support::Json strict(const support::Json& schema);

}  // namespace vorlang
