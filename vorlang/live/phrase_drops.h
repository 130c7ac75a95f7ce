// The "drop" event: the pages were told of a phrase (a "pending" event) that ends without a
// line. Every announced phrase ends with a line, an error or a drop.
//
//   drop_phrase(bus, seq);   // a phrase heard as nothing
//   drop_live(bus, input);   // the phrase under way on an input, if any, ends unheard
//
// Thread rules: none of their own; the input's live phrase number is taken in one atomic step,
// so two threads never both drop it.
#pragma once

#include <cstdint>

#include "vorlang/audio/input.h"
#include "vorlang/config/bus.h"

namespace vorlang::live {

void drop_phrase(Bus& bus, int64_t seq);
void drop_live(Bus& bus, Input& inp);

}  // namespace vorlang::live
