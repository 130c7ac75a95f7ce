// Blanking a key in what a cloud service sends back, at the largest answer the cloud recogniser
// accepts (8 MiB): plain text, a JSON answer's text with its escapes, and escapes nested deep,
// which shows the work stays bounded by the text's length.
#include <benchmark/benchmark.h>

#include <string>

#include "support/secrets.h"

namespace {

const std::string KEY = "AIzaSyD-0123/456789abcdef0123456789ABC";
constexpr std::size_t ANSWER_BYTES = 8 << 20;

std::string repeated(const std::string& piece) {
  std::string out;
  out.reserve(ANSWER_BYTES + piece.size());
  while (out.size() < ANSWER_BYTES) out += piece;
  return out;
}

void blank(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(support::without_secret(text, KEY));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PlainText(benchmark::State& state) {
  blank(state, repeated("The patient said the prescription was ready at the pharmacy. "));
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond);

void BM_JsonAnswerText(benchmark::State& state) {
  blank(state, repeated(R"({\"spanish\": \"Necesito la receta, se\u00f1or.\",\n \"english\": \"I need it.\"}\n)"));
}
BENCHMARK(BM_JsonAnswerText)->Unit(benchmark::kMillisecond);

// A URL escape encoded again twenty times, a JSON escape written in JSON again ten times, and each
// key character escaped both ways at once.
void BM_NestedEscapes(benchmark::State& state) {
  std::string percent = "%";
  for (int i = 0; i < 20; ++i) percent += "25";
  blank(state, repeated(percent + "41 " + std::string(1024, '\\') + "u0041 %5Cu0041 \\u002541 "));
}
BENCHMARK(BM_NestedEscapes)->Unit(benchmark::kMillisecond);

}  // namespace
