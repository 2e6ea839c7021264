#!/usr/bin/env python3
"""Writes a mixed text of the kind users point vantoric-redact at.

Chat in English, Russian, German and Chinese, source code and configuration files, server and
application logs, and JSON records, with sensitive values of every category at the density
such texts have. The same size and seed give the same bytes everywhere.

    make_corpus.py OUT [--bytes N] [--seed S]
"""
import argparse
import random

ENGLISH = (
    "the model answer could please check this code why does it fail when I run tests server "
    "config deploy before after lunch meeting notes draft letter client invoice budget report "
    "summary should we use a cache for queries database latency is too high on Monday thanks "
    "again here are logs from prod can you rewrite function without locks and explain memory"
).split()
RUSSIAN = (
    "привет помоги написать письмо клиенту про оплату счёта вот логи сервера почему падает "
    "сборка после обновления нужно проверить код функции которая считает скидку для заказа "
    "спасибо большое завтра встреча в офисе напомни отчёт по продажам за квартал коротко"
).split()
GERMAN = (
    "bitte prüfe die Änderungen im Büro morgen früh Größe der Datei überschreitet das Maß "
    "für die Übertragung wir müssen schnell eine Lösung finden danke schön"
).split()
CHINESE = ["请", "帮我", "检查", "这段", "代码", "为什么", "服务器", "日志", "显示", "错误", "谢谢", "明天", "会议"]
SEED_WORDS = (
    "abandon ability able about above absent absorb abstract absurd abuse access account "
    "accuse achieve acid acoustic acquire across act action actor actress actual adapt add "
    "addict address adjust admit adult advance advice aerobic affair afford afraid again"
).split()
DECOR = ["café", "naïve", "—", "«ok»", "😀", "…", "🚀", "→", "✓"]
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


class Writer:
    def __init__(self, rng):
        self.rng = rng
        self.parts = []
        self.size = 0

    def put(self, text):
        self.parts.append(text)
        self.size += len(text.encode())

    def chars(self, alphabet, n):
        return "".join(self.rng.choice(alphabet) for _ in range(n))

    def secret(self):
        r = self.rng.random()
        c = self.chars
        if r < 0.25:
            return f"{self.rng.choice(['anna', 'i.petrov', 'dev-ops', 'k.schmidt'])}{self.rng.randrange(1000)}@{self.rng.choice(['example.com', 'mail.ru', 'firma.de', 'corp.io'])}"
        if r < 0.40:
            return self.rng.choice([f"+7 (9{c('0123456789', 2)}) {c('0123456789', 3)}-{c('0123456789', 2)}-{c('0123456789', 2)}", f"89{c('0123456789', 9)}"])
        if r < 0.55:
            return ".".join(str(self.rng.randrange(256)) for _ in range(4))
        if r < 0.67:
            return f"{self.rng.choice(['password=', 'passwd: ', 'Пароль: ', 'pwd = '])}{c(ALNUM, 12)}"
        if r < 0.80:
            return self.rng.choice(["sk-", "ghp_", "Bearer ", "api-", "xai-"]) + c(ALNUM, 40)
        if r < 0.88:
            return self.rng.choice(["0x" + c("0123456789abcdef", 40), "1" + c(BASE58, 33), "bc1q" + c("qpzry9x8gf2tvdw0s3jn54khce6mua7l", 38)])
        if r < 0.93:
            return "0x" + c("0123456789abcdef", 64)
        if r < 0.98:
            return " ".join(self.rng.choice(SEED_WORDS) for _ in range(self.rng.choice([12, 24])))
        body = "\n".join(c(ALNUM + "+/", 64) for _ in range(20))
        return f"-----BEGIN OPENSSH PRIVATE KEY-----\n{body}\n-----END OPENSSH PRIVATE KEY-----"

    def sentence(self, words, joiner=" "):
        n = self.rng.randrange(5, 16)
        out = joiner.join(self.rng.choice(words) for _ in range(n))
        if self.rng.random() < 0.1:
            out += " " + self.rng.choice(DECOR)
        if self.rng.random() < 0.15:
            out += ": " + self.secret()
        return out + self.rng.choice([". ", "? ", "! "])

    def chat(self):
        lang = self.rng.choice([ENGLISH, ENGLISH, RUSSIAN, RUSSIAN, GERMAN, CHINESE])
        joiner = "" if lang is CHINESE else " "
        who = self.rng.choice(["user", "assistant"])
        self.put(f"{who}: " + "".join(self.sentence(lang, joiner) for _ in range(self.rng.randrange(1, 5))) + "\n\n")

    def code(self):
        key = self.secret() if self.rng.random() < 0.4 else "os.environ['TOKEN']"
        self.put(
            "```js\n// подключение к серверу / connect to the server\n"
            f"const client = new Client({{ host: '{self.secret() if self.rng.random() < 0.3 else 'db.internal'}', retries: 3 }});\n"
            f"client.auth('{key}');\n"
            "for (let i = 0; i < rows.length; i++) {\n  if (rows[i].total > limit) { throw new Error(`превышен лимит: ${rows[i].id}`); }\n}\n```\n\n"
        )
        if self.rng.random() < 0.3:
            self.put(f"```yaml\ndatabase:\n  host: {self.secret()}\n  user: app\n  {self.secret()}\n  pool: 16\n```\n\n")

    def logs(self):
        for _ in range(self.rng.randrange(3, 10)):
            kind = self.rng.random()
            ip = ".".join(str(self.rng.randrange(256)) for _ in range(4))
            if kind < 0.5:
                self.put(f'{ip} - - [12/Mar/2025:10:{self.rng.randrange(60):02d}:{self.rng.randrange(60):02d} +0300] "GET /api/v2/items/{self.rng.randrange(99999)} HTTP/1.1" 200 {self.rng.randrange(9999)} "-" "Mozilla/5.0"\n')
            elif kind < 0.8:
                self.put(f'{{"ts":"2025-03-12T10:{self.rng.randrange(60):02d}:00Z","level":"warn","msg":"повторная попытка","user":"{self.secret() if self.rng.random() < 0.3 else "anonymous"}","latency_ms":{self.rng.randrange(900)}}}\n')
            else:
                self.put(f"Mar 12 10:{self.rng.randrange(60):02d}:11 host sshd[{self.rng.randrange(9999)}]: Accepted publickey for deploy from {ip} port {self.rng.randrange(65535)}\n")
        self.put("\n")

    def record(self):
        self.put(
            f'{{"id": {self.rng.randrange(10**6)}, "имя": "Мария Иванова", "city": "München", '
            f'"contact": "{self.secret()}", "note": "{self.sentence(RUSSIAN).strip()}", '
            f'"tags": ["клиент", "vip", "重要"]}}\n'
        )


def make(size, seed):
    rng = random.Random(seed)
    w = Writer(rng)
    while w.size < size:
        r = rng.random()
        if r < 0.45:
            w.chat()
        elif r < 0.6:
            w.code()
        elif r < 0.8:
            w.logs()
        else:
            w.record()
    return "".join(w.parts).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--bytes", type=int, default=8_400_000)
    parser.add_argument("--seed", type=int, default=20250312)
    args = parser.parse_args()
    data = make(args.bytes, args.seed)
    with open(args.out, "wb") as f:
        f.write(data)
    non_ascii = sum(b >= 0x80 for b in data) / len(data)
    print(f"{args.out}: {len(data)} bytes, {non_ascii:.0%} non-ASCII")


if __name__ == "__main__":
    main()
