// Translating one version of a line, or parking it until its model has been fetched.
#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/live/delivery.h"
#include "vorlang/live/line_terms.h"

namespace vorlang::live {

void LineDelivery::translate(const LinePtr& ln, int version, const std::shared_ptr<Translator>& tr,
                             const std::vector<std::string>& context, const std::shared_ptr<Call>& call) {
  const LineData d = ln->snapshot();
  const std::string target = host_.target_for(d.lang);
  // The translator supports the pair, but its model is not ready. The line shows a progress
  // message in error, is parked with its call, the fetch starts in the background, and the line is
  // sent so the page shows the message.
  if (tr->can(d.lang, target) && !tr->ready(d.lang, target)) {
    ln->update([&](LineData& x) {
      x.error = "getting the " + lang_name(d.lang) + " \u2192 " + lang_name(target) + " model (first time only)\u2026";
      x.target = target;
    });
    host_.park(ln, call);
    host_.fetch_async(tr, d.lang, target);
    send_line(ln, call);
    return;
  }
  std::string out, err;
  std::vector<Term> terms;
  try {
    Translation t = tr->translate(d.text, d.lang, target, context);
    out = std::move(t.text);
    terms = std::move(t.terms);
  } catch (const std::exception& e) {
    support::log::warning("translation failed: %s", std::string(e.what()));
    // An exception with an empty message still leaves a non-empty error, so the line shows that it
    // failed.
    err = *e.what() ? e.what() : "translation failed";
  }
  // The result lands only if the line is still at the version this translation started from.
  // Otherwise it is dropped and nothing is sent.
  const bool current = ln->update_if_version(version, [&](LineData& x) {
    x.translation = out;
    x.error = err;
    x.target = target;
    // On failure the translations map is empty. On success it holds only this target.
    x.translations = out.empty() ? support::Json::object() : support::Json::object({{target, out}});
    x.terms = merged_terms(x.terms, terms);
  });
  if (current) send_line(ln, call);
}

}  // namespace vorlang::live
