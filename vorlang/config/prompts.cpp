/*
 * Builds the Prompts: task instructions, the Spanish/English ones prefixed with the user's context
 * from context.txt, JSON schemas for the answers, and word lists for spotting languages and junk
 * phrases. build_module calls make_prompts with the program folder's context.txt, and prompts()
 * hands out the loaded module's copy. The two any-language templates carry no context and keep
 * {src} and {tgt} as literal text.
 */
#include "vorlang/config/prompts.h"

#include <fstream>
#include <sstream>
#include "support/files.h"
#include "support/text.h"
#include "vorlang/config/module.h"
#include "support/utf8.h"

namespace vorlang {
namespace {

using support::Json;

// Begins with a space because it is appended straight to CONTEXT, which read_context strips of
// trailing blanks; the next three instructions start the same way for the same reason.
const char* const HEAR_INSTRUCTIONS =
    " You are the rirazozadez's assistant.\n"
    "\n"
    "You receive one short audio clip (a phrase, possibly cut mid-sentence) plus the recent\n"
    "transcript for context. Return JSON:\n"
    "- language: \"es\" if the clip is Spanish, \"en\" if English, \"none\" if no intelligible speech.\n"
    "- spanish: exact transcription of what was said (Spanish clips; \"\" otherwise).\n"
    "- english: natural English meaning. For an English clip, the English transcription.\n"
    "- terms: 0-3 words/phrases from THIS clip an intermediate Spanish learner may not know \u2014\n"
    "  medical, legal, workplace, regional slang, idioms. Skip common words. Each has\n"
    "  es (as said), en (short meaning), note (optional: formal equivalent or regional usage).\n"
    "Do not invent words that weren't spoken. If a part is unclear, write [inaudible].";

const char* const TRANSLATE_ES_INSTRUCTIONS =
    " You are the rirazozadez's assistant.\n"
    "\n"
    "You receive one Spanish line as heard by speech recognition, possibly cut mid-sentence,\n"
    "plus the recent transcript for context. Recognition sometimes mishears a word; translate\n"
    "the most plausible meaning given the context, and write [unclear] for a stretch that makes\n"
    "no sense rather than guessing at it. Return:\n"
    "- translation: natural English meaning of THIS line only. The transcript is there so you\n"
    "  understand it; do not translate it again.\n"
    "- terms: 0-3 words/phrases from THIS line an intermediate Spanish learner may not know \u2014\n"
    "  medical, legal, workplace, regional slang, idioms. Skip common words. Each has\n"
    "  es (as said), en (short meaning), note (\"\" or a formal equivalent / regional usage).";

const char* const TRANSLATE_EN_INSTRUCTIONS =
    " You are the rirazozadez's assistant.\n"
    "\n"
    "You receive one English line as heard by speech recognition, plus the recent transcript\n"
    "for context. Return:\n"
    "- translation: the line in natural, respectful \"usted\" Spanish that a listener with\n"
    "  little schooling understands.\n"
    "- terms: 0-3 key Spanish words you used that an intermediate learner may not know, each\n"
    "  with es, en (short meaning), note (\"\" or a regional equivalent).";

const char* const REPLY_INSTRUCTIONS =
    " You help the English speaker answer in Spanish. Turn the\n"
    "English message into Spanish they will READ ALOUD:\n"
    "- formal: respectful \"usted\" Spanish, warm and professional, plain words a listener with\n"
    "  little schooling understands. Short sentences. Explain technical terms in plain Spanish.\n"
    "- simple: the same message even shorter and easier to pronounce.\n"
    "- terms: 0-4 key Spanish words used, with the English meaning, to help them learn them.\n"
    "Never add facts, promises, or advice that are not in the English message.";

// Not prefixed with CONTEXT in make_prompts, unlike the four instructions above; its {src} and
// {tgt} stay as literal braces in the stored prompt.
const char* const TRANSLATE_ANY =
    "This is a live conversation, often a phone call on a lossy\n"
    "speakerphone. You are the rirazozadez's assistant. You receive one {src} line as heard by speech\n"
    "recognition, possibly cut mid-sentence, plus the recent transcript for context.\n"
    "Recognition sometimes mishears a word; translate the most plausible meaning, and write\n"
    "[unclear] for a stretch that makes no sense rather than guessing. Return:\n"
    "- translation: natural {tgt} for THIS line only (the transcript is only context).\n"
    "- terms: 0-3 {src} words/phrases from THIS line a learner may not know, each with es (the\n"
    "  word as said), en (a short {tgt} meaning), note (\"\" or a regional/formal note).";

const char* const REPLY_ANY =
    "You help someone answer the other person on a call. Turn the {src} message into {tgt} they will READ ALOUD:\n"
    "- formal: respectful, warm, professional {tgt}; plain words, short sentences.\n"
    "- simple: the same message even shorter and easier to pronounce.\n"
    "- terms: 0-4 key {tgt} words used, with a short {src} meaning.\n"
    "Never add facts, promises, or advice that are not in the message.";

// Becomes ES_HINTS and also the "es" entry of HINTS; EN_WORDS below plays the same part for
// English.
const char* const ES_WORDS =
    "que de el la los las y en se no por es con para una un unos unas me lo le les\n"
    "pero como ya s\u00ed si est\u00e1 esta este eso esto tengo tiene tienen usted ustedes qu\u00e9 cu\u00e1ndo\n"
    "d\u00f3nde c\u00f3mo porque muy bien bueno pues entonces trabajo mi mis su sus del al m\u00e1s hay fue\n"
    "ser estoy estaba soy son era nos yo ella \u00e9l ellos tambi\u00e9n cuando donde sin sobre hasta\n"
    "desde todo nada algo ahora despu\u00e9s antes aqu\u00ed all\u00ed ah\u00ed vamos voy va puede quiero necesito\n"
    "dijo dijeron gracias se\u00f1or se\u00f1ora";

const char* const EN_WORDS =
    "the and to of is you it that i in for on have has had what okay yeah yes we\n"
    "they this with are was were be been do does did not can could will would should your my\n"
    "so just but if at there me he she him her them our their from about when where how why\n"
    "who which an or by any some all get got going know think want need call called said\n"
    "report work right well thanks thank please sorry";

// A set, so a word repeated in the list counts once and the words come out sorted.
std::set<std::string> word_set(const std::string& text) {
  std::vector<std::string> words = support::text::split_words(text);
  return {words.begin(), words.end()};
}

// Line ends of any kind become one line feed.
std::string normalise_line_ends(const std::string& text) {
  // Treats CRLF, lone CR and LF alike: "a\r\nb\rc" becomes "a\nb\nc"; skipping the LF after a CR
  // keeps a CRLF from giving two line feeds.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string read_context(const std::filesystem::path& file) {
  std::error_code error;
  // A missing path, a folder, or an error while checking all fall back to DEFAULT_CONTEXT; nothing
  // is thrown.
  if (!std::filesystem::is_regular_file(file, error)) return DEFAULT_CONTEXT;
  std::optional<std::string> bytes = support::read_file(file);
  // A file that is not UTF-8 text is treated like an unreadable one.
  if (!bytes || !support::utf8::valid(*bytes)) return DEFAULT_CONTEXT;
  // Line ends are unified before stripping, so a file holding only blank lines counts as empty and
  // also gives DEFAULT_CONTEXT.
  std::string text = support::text::strip(normalise_line_ends(*bytes));
  return text.empty() ? std::string(DEFAULT_CONTEXT) : text;
}

// The one shape of every terms list: an array of objects whose es and en are required strings and
// note an optional one, as the LineData terms comment describes.
Json terms_schema() {
  Json item = Json::object();
  item["type"] = "object";
  item["properties"] = {{"es", {{"type", "string"}}}, {"en", {{"type", "string"}}}, {"note", {{"type", "string"}}}};
  item["required"] = Json::array({"es", "en"});
  Json schema = Json::object();
  schema["type"] = "array";
  schema["items"] = item;
  return schema;
}

}  // namespace

// CONTEXT is read first because every context-based prompt is CONTEXT followed directly by its
// instruction, with no separator beyond the instruction's own leading space.
Prompts make_prompts(const std::filesystem::path& context_file) {
  Prompts p;
  p.CONTEXT = read_context(context_file);
  p.HEAR_PROMPT = p.CONTEXT + HEAR_INSTRUCTIONS;
  p.TRANSLATE_ES_PROMPT = p.CONTEXT + TRANSLATE_ES_INSTRUCTIONS;
  p.TRANSLATE_EN_PROMPT = p.CONTEXT + TRANSLATE_EN_INSTRUCTIONS;
  p.REPLY_PROMPT = p.CONTEXT + REPLY_INSTRUCTIONS;
  p.TRANSLATE_ANY_PROMPT = TRANSLATE_ANY;
  p.REPLY_ANY_PROMPT = REPLY_ANY;

  // Built once and placed into all three answer schemas, so the hear, translate and reply answers
  // share one terms shape.
  p.TERMS_SCHEMA = terms_schema();
  p.HEAR_SCHEMA = Json::object();
  p.HEAR_SCHEMA["type"] = "object";
  Json hear_properties = Json::object();
  // language is limited to es, en or none, the three answers HEAR_INSTRUCTIONS asks for.
  hear_properties["language"] = {{"type", "string"}, {"enum", Json::array({"es", "en", "none"})}};
  hear_properties["spanish"] = {{"type", "string"}};
  hear_properties["english"] = {{"type", "string"}};
  hear_properties["terms"] = p.TERMS_SCHEMA;
  p.HEAR_SCHEMA["properties"] = hear_properties;
  // All four fields are required, so an English clip still carries a spanish field, empty as the
  // instruction text says.
  p.HEAR_SCHEMA["required"] = Json::array({"language", "spanish", "english", "terms"});

  p.TRANSLATE_SCHEMA = Json::object();
  p.TRANSLATE_SCHEMA["type"] = "object";
  Json translate_properties = Json::object();
  translate_properties["translation"] = {{"type", "string"}};
  translate_properties["terms"] = p.TERMS_SCHEMA;
  p.TRANSLATE_SCHEMA["properties"] = translate_properties;
  // Only translation and terms, the two fields that TRANSLATE_ES, TRANSLATE_EN and TRANSLATE_ANY
  // all ask for.
  p.TRANSLATE_SCHEMA["required"] = Json::array({"translation", "terms"});

  p.REPLY_SCHEMA = Json::object();
  p.REPLY_SCHEMA["type"] = "object";
  Json reply_properties = Json::object();
  reply_properties["formal"] = {{"type", "string"}};
  reply_properties["simple"] = {{"type", "string"}};
  reply_properties["terms"] = p.TERMS_SCHEMA;
  p.REPLY_SCHEMA["properties"] = reply_properties;
  // formal, simple and terms, as both REPLY_INSTRUCTIONS and REPLY_ANY ask for.
  p.REPLY_SCHEMA["required"] = Json::array({"formal", "simple", "terms"});

  // Entries are lower case; accented and unaccented spellings are different strings, which is why
  // subtítulos is listed both ways.
  p.WHISPER_JUNK = {"amara.org",       "subt\u00edtulos",       "subtitulos",
                    "suscr\u00edbete", "gracias por ver",       "thanks for watching",
                    "thank you for watching", "like and subscribe", "se\u00f1or presidente",
                    "gracias por su atenci\u00f3n"};
  // Short sign-offs written without punctuation: "i ll see you" keeps a space where the apostrophe
  // was.
  p.SILENCE_PHRASES = {"thank you", "thanks", "thank you very much", "gracias", "you", "bye", "okay", "ok",
                       "adi\u00f3s", "gracias adi\u00f3s", "see you", "bye bye", "bye see you", "i ll see you",
                       "okay i ll see you", "see you later"};
  // ES_HINTS and EN_HINTS are also reused as the es and en entries of HINTS below, so the two
  // views cannot differ.
  p.ES_HINTS = word_set(ES_WORDS);
  p.EN_HINTS = word_set(EN_WORDS);
  // Includes one-letter entries such as i, a, y and o, which are also ordinary words.
  p.FILLERS = {"um", "uh", "umm", "uhm", "mm", "mmm", "hmm", "mhm", "eh", "em", "este", "i", "a", "y", "o", "ah", "oh"};
  // Maps a language code to a small set of its common words; Spanish and English get the long
  // lists above, the others one line each.
  p.HINTS = {
      {"es", p.ES_HINTS},
      {"en", p.EN_HINTS},
      {"fr", word_set("le la les de des du un une et est que qui pas pour dans avec je vous nous il elle ce cette "
                      "mais sur au aux ne tr\u00e8s bien")},
      {"de", word_set("der die das und ist nicht ich sie wir ein eine zu mit den dem auf f\u00fcr es auch sich "
                      "haben habe war")},
      {"pt", word_set("o a os as de do da que n\u00e3o \u00e9 um uma para com eu voc\u00ea n\u00f3s em no na mas "
                      "tamb\u00e9m est\u00e1 obrigado")},
      {"it", word_set("il lo la gli le di che non \u00e8 un una per con io lei noi del della sono anche ma grazie")},
      {"nl", word_set("de het een en is niet ik je wij van dat met voor op zijn ook maar")},
      {"pl", word_set("i w nie si\u0119 na \u017ce to jest z do jak ale tak czy co")},
      {"ro", word_set("\u0219i este nu de la \u00een cu c\u0103 pe un o eu dar sunt")},
      {"tl", word_set("ang ng sa mga ay na hindi ko ako ikaw siya po opo")},
      {"sw", word_set("na ya wa ni kwa za la katika hii hapana ndiyo mimi wewe")},
      {"so", word_set("iyo waa ku ka oo ma aan si waxa")},
  };
  // Each entry pairs a language code with two bounds, the lower first; none of these six codes has
  // an entry in HINTS.
  p.SCRIPTS = {{"ko", 0xAC00, 0xD7AF}, {"ja", 0x3040, 0x30FF}, {"zh", 0x4E00, 0x9FFF},
               {"hi", 0x0900, 0x097F}, {"ar", 0x0600, 0x06FF}, {"ru", 0x0400, 0x04FF}};
  return p;
}

// Throws std::logic_error through module() when called before load().
const Prompts& prompts() { return *module().prompts; }

}  // namespace vorlang
