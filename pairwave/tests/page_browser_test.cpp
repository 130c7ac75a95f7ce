// The phone page in a real browser: headless Chromium opens the page from the phone server,
// follows its event stream, and its document is dumped for the test to read.
#include <gtest/gtest.h>

#include <atomic>

#include "pairwave/pages.h"
#include "pairwave/tests/link_fixture.h"
#include "support/http/event_stream.h"
#include "support/http/server.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace pairwave {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::LinkFixture;

// The document as the browser holds it after `budget` of page time; empty when no browser ran.
std::string dump_dom(const std::string& url, const std::filesystem::path& profile, int budget_ms) {
  const auto result = support::run_process(
      {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
       "--user-data-dir=" + profile.string(), "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom", url},
      {.timeout = 60s});
  return result.started ? result.out : "";
}

bool have_chromium() { return support::run_process({"chromium", "--version"}, {.timeout = 30s}).started; }

TEST(PhonePageBrowser, LinesHoldingMarkupShowAsText) {
  if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/packages/pairwave.txt)";
  LinkFixture f;
  f.engine.set_names({"Ana <i>", "Ben"});
  f.engine.set_call({{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 1}});
  f.engine.add_line(testing::line_row(4, "<b>bold</b> & <img src=x onerror=alert(1)> \"q\"", 61, 0));
  Json translated = testing::line_row(9, "Hola ¿Qué tal? <script>x()</script>", 62, 1);
  translated["translation"] = "Hello <u>there</u>";
  translated["terms"] = Json::array({Json{{"es", "¿qué TAL?"}, {"en", "how <em>are</em> you"}}});
  f.engine.add_line(translated);
  f.engine.add_line(testing::line_row(6, "a < b && c > d", 61.5, 5));  // a speaker without a name
  auto link = f.make();
  link->start();
  const std::string url = "http://127.0.0.1:" + std::to_string(link->bound_port()) + "/p/" + link->token();

  // The browser's page time stands still while a request is open, so every stream ends after
  // its snapshot (as when the program stops); the page keeps its rows and reconnects.
  f.engine.set_stopping(true);
  const std::string dom = dump_dom(url, f.dir / "profile", 2000);
  ASSERT_FALSE(dom.empty());

  // Every text arrives as text: its markup characters are escaped in the serialised document.
  EXPECT_NE(dom.find("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=x onerror=alert(1)&gt; \"q\""), std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<b>bold</b>"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<u>there"), std::string::npos);
  EXPECT_NE(dom.find("Hello &lt;u&gt;there&lt;/u&gt;"), std::string::npos);
  EXPECT_NE(dom.find("Ana &lt;i&gt;"), std::string::npos);  // a speaker name too
  EXPECT_NE(dom.find("how &lt;em&gt;are&lt;/em&gt; you"), std::string::npos);
  // The term is marked where the text says it, without its question marks, in any case.
  EXPECT_NE(dom.find("Hola ¿<mark>Qué tal</mark>? &lt;script&gt;x()&lt;/script&gt;"), std::string::npos) << dom;
  // Rows stay in sequence order.
  const auto at4 = dom.find("data-seq=\"4\"");
  const auto at6 = dom.find("data-seq=\"6\"");
  const auto at9 = dom.find("data-seq=\"9\"");
  ASSERT_NE(at6, std::string::npos) << dom;
  EXPECT_LT(at4, at6);
  EXPECT_LT(at6, at9);
  EXPECT_NE(dom.find("a &lt; b &amp;&amp; c &gt; d"), std::string::npos);
}

// Serves the page and, once, a stream of scripted events; afterwards the stream address (and,
// when `gone`, the page address too) answers 404, so the page keeps what the script left.
class ScriptedPage {
 public:
  ScriptedPage(std::vector<Json> events, bool gone) : events_(std::move(events)), gone_(gone) {
    support::http::ServerOptions options;
    options.name = "scripted-page";
    server_ = std::make_unique<support::http::Server>(options, [this](support::http::Exchange& ex) {
      const std::string& target = ex.request().target;
      if (target == "/p/code/events" && !streamed_.exchange(true)) {
        auto stream = ex.event_stream();
        for (const Json& ev : events_) stream.send(ev);
        return;
      }
      if (target == "/p/code" && !(gone_ && streamed_)) return ex.send(200, "text/html; charset=utf-8", PAGE);
      ex.error(404);
    });
    server_->start();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/p/code"; }

 private:
  std::vector<Json> events_;
  bool gone_;
  std::atomic<bool> streamed_{false};
  std::unique_ptr<support::http::Server> server_;
};

// The rows' visible texts in order, each as "seq|label|time|main|said|terms" (absent parts empty).
std::string rows_of(const std::string& dom) {
  const auto from = dom.find("<div id=\"rows\">");
  const auto to = dom.find("<div id=\"empty\"");
  return from == std::string::npos || to == std::string::npos ? "" : dom.substr(from, to - from);
}

Json line_event(int seq, int speaker, const std::string& text, const std::string& translation = "",
                const std::string& error = "") {
  return {{"type", "line"},
          {"seq", seq},
          {"speaker", speaker},
          {"lang", "es"},
          {"text", text},
          {"translation", translation},
          {"target", "en"},
          {"terms", Json::array()},
          {"t", "00:00:0" + std::to_string(seq % 10)},
          {"error", error}};
}

TEST(PhonePageBrowser, EventsBuildTheRows) {
  if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/packages/pairwave.txt)";
  const Json names = {{"type", "names"}, {"names", {"Ana", "Ben"}}, {"screen", "en"}};
  const Json call_on = {{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 1}};
  struct Case {
    const char* what;
    std::vector<Json> events;
    std::vector<std::string> present;  // in this order
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"rows keep sequence order; a line replaces its pending row; a drop removes one; live rows go with the stream",
       {names,
        call_on,
        line_event(9, 0, "nueve"),
        line_event(5, 0, "cinco"),
        {{"type", "pending"}, {"seq", 7}},
        line_event(7, 1, "siete"),
        line_event(7, 1, "siete otra vez", "seven"),
        {{"type", "pending"}, {"seq", 8}},
        {{"type", "drop"}, {"seq", 8}},
        {{"type", "drop"}, {"seq", 42}},
        {{"type", "pending"}, {"seq", 10}}},
       {"data-seq=\"5\"", ">Ana<", "cinco", "data-seq=\"7\"", ">Ben<", ">seven<", "siete otra vez", "data-seq=\"9\"",
        "nueve"},
       {"data-seq=\"8\"", ">siete<", "data-seq=\"10\""}},
      {"errors: a model still coming shows the text, another error replaces it; error rows say ?",
       {names,
        call_on,
        line_event(1, 0, "uno", "", "getting the translation model"),
        line_event(2, 0, "dos", "", "translation failed"),
        {{"type", "error"}, {"seq", 3}, {"text", "no <ear>"}},
        {{"type", "names"}, {"names", {"Carla"}}}},
       {">Carla<", "main\">uno<", "main err\">translation failed<", ">?<", "main err\">no &lt;ear&gt;<"},
       {"getting the", ">Ana<"}},
      {"a call ending clears the feed; a new call's name clears it again",
       {names,
        call_on,
        line_event(1, 0, "uno"),
        {{"type", "call"}, {"active", false}, {"name", ""}},
        line_event(2, 0, "dos"),
        call_on,
        line_event(3, 0, "tres"),
        call_on,
        {{"type", "call"}, {"active", true}, {"name", "c2"}},
        line_event(4, 0, "cuatro")},
       {"cuatro"},
       {">uno<", ">dos<", ">tres<"}},
  };
  for (const auto& c : cases) {
    ScriptedPage page(c.events, false);
    support::testing::TempDir profile;
    const std::string rows = rows_of(dump_dom(page.url(), profile.path(), 2000));
    std::size_t at = 0;
    for (const auto& want : c.present) {
      const auto found = rows.find(want, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << want << " in " << rows;
      if (found != std::string::npos) at = found;
    }
    for (const auto& unwanted : c.absent)
      EXPECT_EQ(rows.find(unwanted), std::string::npos) << c.what << ": " << unwanted;
  }
}

TEST(PhonePageBrowser, AnOutdatedLinkSaysSoAndStopsAsking) {
  if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/packages/pairwave.txt)";
  ScriptedPage page({{{"type", "names"}, {"names", Json::array()}},
                     {{"type", "call"}, {"active", true}, {"name", "c1"}},
                     line_event(1, 0, "uno")},
                    true);
  support::testing::TempDir profile;
  const std::string dom = dump_dom(page.url(), profile.path(), 8000);
  EXPECT_NE(dom.find("<span id=\"status\">Link turned off</span>"), std::string::npos) << dom.substr(0, 4000);
  EXPECT_NE(dom.find(">uno<"), std::string::npos);  // final rows stay
}

}  // namespace
}  // namespace pairwave
