// The phone page in a real browser: headless Chromium opens the page from the phone server,
// follows its event stream, and its document is dumped for the test to read.
#include <gtest/gtest.h>

#include "pairwave/tests/link_fixture.h"
#include "support/process.h"

namespace pairwave {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::LinkFixture;

// The document as the browser holds it after `budget` of page time; empty when no browser ran.
std::string dump_dom(const std::string& url, const std::filesystem::path& profile, int budget_ms) {
  const auto result = support::run_process(
      {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
       "--user-data-dir=" + profile.string(), "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom",
       url},
      {.timeout = 60s});
  return result.started ? result.out : "";
}

PhoneLine line_of(std::int64_t seq, int speaker, const std::string& text, double start) {
  PhoneLine line;
  line.seq = seq;
  line.speaker = speaker;
  line.text = text;
  line.start = start;
  return line;
}

bool have_chromium() { return support::run_process({"chromium", "--version"}, {.timeout = 30s}).started; }

TEST(PhonePageBrowser, LinesHoldingMarkupShowAsText) {
  if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/packages/pairwave.txt)";
  LinkFixture f;
  f.engine.set_names({"Ana <i>", "Ben"});
  f.engine.set_call({{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 1}});
  f.engine.add_line(line_of(4, 0, "<b>bold</b> & <img src=x onerror=alert(1)> \"q\"", 61));
  PhoneLine translated = line_of(9, 1, "Hola ¿Qué tal? <script>x()</script>", 62);
  translated.translation = "Hello <u>there</u>";
  translated.terms = Json::array({Json{{"es", "¿qué TAL?"}, {"en", "how <em>are</em> you"}}});
  f.engine.add_line(translated);
  f.engine.add_line(line_of(6, 5, "a < b && c > d", 61.5));  // a speaker without a name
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

}  // namespace
}  // namespace pairwave
