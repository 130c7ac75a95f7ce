"""An independent transcription of the Ukrainian number words and text normaliser in Python's own
re and unicodedata, with the same two mends as the C++ (a number too large for words is read digit
by digit; zeros after a decimal mark are spoken). It writes a corpus of mixed texts and what this
transcription makes of each, for the C++ test to compare with.

usage: reference_text.py OUTPUT.json
"""

import json
import os
import random
import re
import sys
import unicodedata

ONES = ["нуль", "один", "два", "три", "чотири", "п'ять", "шість", "сім", "вісім", "дев'ять", "десять",
        "одинадцять", "дванадцять", "тринадцять", "чотирнадцять", "п'ятнадцять", "шістнадцять", "сімнадцять",
        "вісімнадцять", "дев'ятнадцять"]
ORD = ["", "першого", "другого", "третього", "четвертого", "п'ятого", "шостого", "сьомого", "восьмого",
       "дев'ятого", "десятого", "одинадцятого", "дванадцятого", "тринадцятого", "чотирнадцятого",
       "п'ятнадцятого", "шістнадцятого", "сімнадцятого", "вісімнадцятого", "дев'ятнадцятого"]
TENS = ["", "", "двадцять", "тридцять", "сорок", "п'ятдесят", "шістдесят", "сімдесят", "вісімдесят", "дев'яносто"]
ORD_TENS = ["", "", "двадцятого", "тридцятого", "сорокового", "п'ятдесятого", "шістдесятого", "сімдесятого",
            "вісімдесятого", "дев'яностого"]
HUNDREDS = ["", "сто", "двісті", "триста", "чотириста", "п'ятсот", "шістсот", "сімсот", "вісімсот", "дев'ятсот"]
ORD_HUNDREDS = ["", "сотого", "двохсотого", "трьохсотого", "чотирьохсотого", "п'ятисотого", "шестисотого",
                "семисотого", "восьмисотого", "дев'ятисотого"]
SCALES = [(10 ** 9, ("мільярд", "мільярди", "мільярдів"), False), (10 ** 6, ("мільйон", "мільйони", "мільйонів"), False),
          (1000, ("тисяча", "тисячі", "тисяч"), True)]
DOLLAR, EURO, HRYVNIA = ("долар", "долари", "доларів"), ("євро", "євро", "євро"), ("гривня", "гривні", "гривень")


class TooLarge(Exception):
    pass


def plural(n, one, few, many):
    if n % 10 == 1 and n % 100 != 11:
        return one
    if n % 10 in (2, 3, 4) and n % 100 not in (12, 13, 14):
        return few
    return many


def under_1000(n, fem=False):
    words = []
    if n >= 100:
        words.append(HUNDREDS[n // 100])
        n %= 100
    if n >= 20:
        words.append(TENS[n // 10])
        n %= 10
    if n:
        words.append({1: "одна", 2: "дві"}[n] if fem and n in (1, 2) else ONES[n])
    return words


def number(n):
    if n == 0:
        return "нуль"
    if abs(n) >= 10 ** 12:
        raise TooLarge(n)
    if n < 0:
        return "мінус " + number(-n)
    words = []
    for div, forms, fem in SCALES:
        if n >= div:
            k = n // div
            words += under_1000(k, fem) + [plural(k, *forms)]
            n %= div
    return " ".join(words + under_1000(n))


def ordinal(n):
    if n <= 0 or n >= 10 ** 6:
        return number(n)
    lead = []
    if n >= 1000:
        if n % 1000 == 0:
            k = n // 1000
            prefix = "" if k == 1 else {2: "двох", 3: "трьох", 4: "чотирьох"}.get(k) or number(k)
            return prefix + "тисячного"
        lead = number(n - n % 1000).split()
        n %= 1000
    if n >= 100 and n % 100 == 0:
        return " ".join(lead + [ORD_HUNDREDS[n // 100]])
    if n >= 100:
        lead.append(HUNDREDS[n // 100])
        n %= 100
    if n < 20:
        return " ".join(lead + [ORD[n]])
    if n % 10 == 0:
        return " ".join(lead + [ORD_TENS[n // 10]])
    return " ".join(lead + [TENS[n // 10], ORD[n % 10]])


def neuter(text):
    words = text.split()
    last = words[-1]
    words[-1] = last[:-4] + "є" if last.endswith("ього") else last[:-3] + "е"
    return " ".join(words)


def value(digits):
    return int("".join(str(unicodedata.decimal(c)) for c in digits)) if digits else 0


def money(amount, unit):
    amount = amount.replace(" ", "").replace("\u00a0", "").replace(",", ".")
    whole, _, fraction = amount.partition(".")
    n = value(whole)
    out = number(n) + " " + plural(n, *unit)
    if fraction:
        if not all(unicodedata.decimal(c, None) is not None for c in fraction):
            raise ValueError(amount)
        if any(unicodedata.decimal(c) for c in fraction):
            c = value((fraction[:2] + "0")[:2])
            out += " " + number(c) + " " + plural(c, "цент", "центи", "центів")
    return out


def say(digits):
    try:
        return number(value(digits))
    except TooLarge:
        return " ".join(ONES[unicodedata.decimal(c)] for c in digits)


def say_ordinal(digits):
    try:
        return ordinal(value(digits))
    except TooLarge:
        return " ".join(ONES[unicodedata.decimal(c)] for c in digits)


def say_fraction(digits):
    zeros = 0
    while zeros < len(digits) and unicodedata.decimal(digits[zeros]) == 0:
        zeros += 1
    words = ["нуль"] * zeros
    if zeros < len(digits):
        words.append(say(digits[zeros:]))
    return " ".join(words)


def say_money(m, amount, unit):
    try:
        return money(amount, unit)
    except (TooLarge, ValueError):
        return m.group(0)


MONTHS = "січня|лютого|березня|квітня|травня|червня|липня|серпня|вересня|жовтня|листопада|грудня"
NUM = r"\d{1,3}(?:[ \u00a0]\d{3})+|\d+"
SYMBOLS = [("%", " відсотків "), ("№", " номер "), ("+", " плюс "), ("=", " дорівнює "), ("&", " і "),
           ("°", " градусів "), ("@", " ет ")]
LATIN = {"sh": "ш", "ch": "ч", "zh": "ж", "kh": "х", "th": "т", "ph": "ф", "ts": "ц", "a": "а", "b": "б", "c": "к",
         "d": "д", "e": "е", "f": "ф", "g": "г", "h": "х", "i": "і", "j": "дж", "k": "к", "l": "л", "m": "м",
         "n": "н", "o": "о", "p": "п", "q": "к", "r": "р", "s": "с", "t": "т", "u": "у", "v": "в", "w": "в",
         "x": "кс", "y": "і", "z": "з"}


def latin(word):
    out, i = [], 0
    while i < len(word):
        if word[i:i + 2] in LATIN and len(word[i:i + 2]) == 2:
            out.append(LATIN[word[i:i + 2]])
            i += 2
        else:
            out.append(LATIN.get(word[i], ""))
            i += 1
    return "".join(out)


def uk_text(text):
    text = unicodedata.normalize("NFC", text)
    for mark in "\u2019\u02bc`\u00b4":
        text = text.replace(mark, "'")
    text = text.replace("–", "—").replace("…", ".")

    def dollar(m):
        amount = m.group(1)
        if re.search(r",\d{3}", amount):
            amount = amount.replace(",", "")
        return say_money(m, amount, DOLLAR)

    text = re.sub(r"\$\s?(" + NUM + r"(?:[.,]\d+)*)", dollar, text)
    text = re.sub("€\\s?(" + NUM + r"(?:[.,]\d+)?)", lambda m: say_money(m, m.group(1), EURO), text)
    text = re.sub("(" + NUM + r"(?:[.,]\d+)?)\s?\$", lambda m: say_money(m, m.group(1), DOLLAR), text)
    text = re.sub("(" + NUM + r"(?:[.,]\d+)?)\s?(?:грн\.?|₴)", lambda m: say_money(m, m.group(1), HRYVNIA), text)
    text = re.sub(r"\b(на|по)\s+(\d{1,2})(?:-?е)?\s+(" + MONTHS + ")",
                  lambda m: m.group(1) + " " + neuter(ordinal(value(m.group(2)))) + " " + m.group(3), text,
                  flags=re.IGNORECASE)
    text = re.sub(r"\b(\d{1,2})(?:-?го)?\s+(" + MONTHS + ")",
                  lambda m: ordinal(value(m.group(1))) + " " + m.group(2), text, flags=re.IGNORECASE)
    months = MONTHS.split("|")

    def date(m):
        month = value(m.group(2))
        if not 1 <= month <= 12:
            return m.group(0)
        return ordinal(value(m.group(1))) + " " + months[month - 1] + " " + ordinal(value(m.group(3))) + " року"

    text = re.sub(r"\b(\d{1,2})\.(\d{1,2})\.(\d{4})\b", date, text)
    text = re.sub(r"\b(\d{4})\s*(?:року|р\.)", lambda m: ordinal(value(m.group(1))) + " року", text)
    text = re.sub(r"\b(\d+)-(?:го|й|а|е|ї)\b", lambda m: say_ordinal(m.group(1)), text)
    text = re.sub(r"\b\d{3}[-. ]\d{3}[-. ]\d{4}\b",
                  lambda m: ", ".join(" ".join(ONES[unicodedata.decimal(c)] for c in g)
                                      for g in re.split(r"[-. ]", m.group(0))), text)
    text = re.sub(r"\b(\d{1,2}):(\d{2})\b",
                  lambda m: number(value(m.group(1))) + " " +
                  ("нуль нуль" if m.group(2) == "00" else number(value(m.group(2)))), text)
    text = re.sub(r"\b(\d+)[.,](\d+)\b", lambda m: say(m.group(1)) + " кома " + say_fraction(m.group(2)), text)
    text = re.sub(r"\b\d{1,3}(?:[ \u00a0]\d{3})+\b", lambda m: say(re.sub(r"\D", "", m.group(0))), text)
    text = re.sub(r"\d+", lambda m: " " + say(m.group(0)) + " ", text)
    for symbol, words in SYMBOLS:
        text = text.replace(symbol, words)
    text = text.lower()
    text = re.sub(r"[a-z]+", lambda m: latin(m.group(0)), text)
    text = re.sub(r"[«»\"„“”()\[\]{}<>/\\*_#|~^]", " ", text)
    text = re.sub(r"\s+([.,!?;:])", r"\1", text)
    return re.sub(r"\s+", " ", text).strip()


FRAGMENTS = ["5 травня", "на 12 Грудня", "по 3-е травня", "21-го", "5-й", "1-а", "05.03.2024", "31.13.2024", "1999 р.",
             "2024 року", "у 2024 році", "10:00", "9:05", "23:59", "3,14", "3,05", "0.007", "50%", "$1,234,567.89",
             "$1,50", "$ 7", "12$", "12,50 грн", "1 000 грн", "1\u00a0500 ₴", "€1,234", "€ 3", "$1 000.50",
             "067-123-4567", "050.555.1234", "1 000 000", "5км", "07", "Wi-Fi", "The Chat", "«Так» (ні) [x]",
             "café", "SHCH", "№5", "2+2=4", "A&B", "30°", "ім'я@пошта", "рахунок 12345678901234", "$1.234,56",
             "\u0664\u0662", "Привіт!", "Як справи?", "x — y", "a…b", "it\u2019s", "12:5", "1.2.3", "99 999",
             "100-го", "2000-й", "мінус", "ТИСЯЧА", "\t", "  ", ".", "1,2,3", "4 травня 2024 р."]


def corpus():
    rng = random.Random(20261213)
    texts = list(FRAGMENTS)
    for _ in range(400):
        texts.append(" ".join(rng.choice(FRAGMENTS) for _ in range(rng.randint(1, 5))))
    for _ in range(200):
        texts.append(" ".join(str(rng.randint(0, 10 ** rng.randint(1, 13))) + rng.choice(["", ",", ".", " ", ":", "-го"])
                              for _ in range(rng.randint(1, 4))))
    return texts


def main():
    texts = corpus()
    with open(sys.argv[1] + ".tmp", "w", encoding="utf-8") as f:
        json.dump([{"text": t, "spoken": uk_text(t)} for t in texts], f, ensure_ascii=False)
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
