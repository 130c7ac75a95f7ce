"""Checks the golden corpus of the text rules against an independent reading written with
Python's own Unicode regular expressions, whose semantics the rules are stated in.

usage: golden_reference.py GOLDEN_FOLDER   (exit status 1 and a report on any disagreement)
"""
import json
import os
import re
import sys

JUNK = ["amara.org", "subtítulos", "subtitulos", "suscríbete", "gracias por ver", "thanks for watching",
        "thank you for watching", "like and subscribe", "señor presidente", "gracias por su atención"]
FILLERS = set("um uh umm uhm mm mmm hmm mhm eh em este i a y o ah oh".split())
HINTS = {
    "es": set("""que de el la los las y en se no por es con para una un unos unas me lo le les pero como ya sí si
        está esta este eso esto tengo tiene tienen usted ustedes qué cuándo dónde cómo porque muy bien bueno pues
        entonces trabajo mi mis su sus del al más hay fue ser estoy estaba soy son era nos yo ella él ellos también
        cuando donde sin sobre hasta desde todo nada algo ahora después antes aquí allí ahí vamos voy va puede quiero
        necesito dijo dijeron gracias señor señora""".split()),
    "en": set("""the and to of is you it that i in for on have has had what okay yeah yes we they this with are was
        were be been do does did not can could will would should your my so just but if at there me he she him her
        them our their from about when where how why who which an or by any some all get got going know think want
        need call called said report work right well thanks thank please sorry""".split()),
    "fr": set("le la les de des du un une et est que qui pas pour dans avec je vous nous il elle ce cette mais sur "
              "au aux ne très bien".split()),
    "de": set("der die das und ist nicht ich sie wir ein eine zu mit den dem auf für es auch sich haben habe war".split()),
    "pt": set("o a os as de do da que não é um uma para com eu você nós em no na mas também está obrigado".split()),
    "it": set("il lo la gli le di che non è un una per con io lei noi del della sono anche ma grazie".split()),
    "nl": set("de het een en is niet ik je wij van dat met voor op zijn ook maar".split()),
    "pl": set("i w nie się na że to jest z do jak ale tak czy co".split()),
    "ro": set("și este nu de la în cu că pe un o eu dar sunt".split()),
    "tl": set("ang ng sa mga ay na hindi ko ako ikaw siya po opo".split()),
    "sw": set("na ya wa ni kwa za la katika hii hapana ndiyo mimi wewe".split()),
    "so": set("iyo waa ku ka oo ma aan si waxa".split()),
}
SCRIPTS = [("ko", "[\uac00-\ud7af]"), ("ja", "[\u3040-\u30ff]"), ("zh", "[\u4e00-\u9fff]"),
           ("hi", "[\u0900-\u097f]"), ("ar", "[\u0600-\u06ff]"), ("ru", "[\u0400-\u04ff]")]


def clean_text(text):
    text = text.strip()
    low = text.lower()
    words = re.sub(r"[^\w\s]", " ", low).split()
    if not words or all(w in FILLERS for w in words):
        return ""
    if any(j in low for j in JUNK):
        return ""
    return text


def guess_lang(text, usual, allowed=None):
    if not allowed:
        allowed = ["es", "en"]
    if len(allowed) == 1:
        return allowed[0]
    low = text.lower()
    for code, pattern in SCRIPTS:
        if re.search(pattern, low):
            if code == "ru" and "uk" in allowed and re.search("[іїєґ]", low):
                return "uk"
            if code == "ar" and "fa" in allowed and ("ar" not in allowed or re.search("[پچژگ]", low)):
                return "fa"
            if code in allowed:
                return code
    words = re.findall(r"[^\W\d_]+", low)
    score = {code: sum(w in HINTS.get(code, ()) for w in words) for code in dict.fromkeys(allowed)}
    if "es" in score:
        score["es"] += 2 * len(re.findall("[ñ¿¡]", low)) + len(re.findall("[áéíóú]", low))
    if "en" in score:
        score["en"] += 2 * len(re.findall(r"\b\w+'(?:t|s|re|ll|ve|m|d)\b", low))
    best = max(score, key=score.get)
    if score[best] > 0 and list(score.values()).count(score[best]) == 1:
        return best
    return usual if usual in allowed else allowed[0]


def cases(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.strip() and not line.startswith("#"):
                yield number, json.loads(line)


def main():
    folder = sys.argv[1]
    wrong = 0
    for number, (text, expected) in cases(os.path.join(folder, "clean_text.jsonl")):
        if clean_text(text) != expected:
            wrong += 1
            print("clean_text.jsonl:%d: %r gives %r" % (number, text, clean_text(text)))
    for number, (text, usual, allowed, expected) in cases(os.path.join(folder, "guess_lang.jsonl")):
        got = guess_lang(text, usual, allowed)
        if got != expected:
            wrong += 1
            print("guess_lang.jsonl:%d: %r gives %r" % (number, text, got))
    sys.exit(1 if wrong else 0)


main()
