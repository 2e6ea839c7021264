#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bench/inputs.h"

namespace vl::bench {
namespace {

// splitmix64: small, fast and identical everywhere (the standard distributions are not).
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

  private:
    std::uint64_t state_;
};

constexpr std::array<std::string_view, 64> kEnglish = {
    "the",     "model",  "answer", "could",   "please", "check",   "this",     "code",
    "why",     "does",   "it",     "fail",    "when",   "I",       "run",      "tests",
    "server",  "config", "deploy", "before",  "after",  "lunch",   "meeting",  "notes",
    "draft",   "letter", "client", "invoice", "budget", "report",  "summary",  "should",
    "we",      "use",    "a",      "cache",   "for",    "queries", "database", "latency",
    "is",      "too",    "high",   "on",      "Monday", "thanks",  "again",    "here",
    "are",     "logs",   "from",   "prod",    "can",    "you",     "rewrite",  "function",
    "without", "locks",  "and",    "explain", "memory", "usage",   "briefly",  "maybe"};

constexpr std::array<std::string_view, 48> kRussian = {
    "привет", "помоги",    "написать", "письмо",     "клиенту", "про",     "оплату",  "счёта",
    "вот",    "логи",      "сервера",  "почему",     "падает",  "сборка",  "после",   "обновления",
    "нужно",  "проверить", "код",      "функции",    "которая", "считает", "скидку",  "для",
    "заказа", "спасибо",   "большое",  "завтра",     "встреча", "в",       "офисе",   "напомни",
    "отчёт",  "по",        "продажам", "за",         "квартал", "коротко", "объясни", "разницу",
    "между",  "потоками",  "и",        "процессами", "на",      "примере", "данных",  "таблицы"};

constexpr std::array<std::string_view, 40> kSeedWords = {
    "abandon", "ability", "able",    "about",   "above",  "absent",  "absorb",  "abstract",
    "absurd",  "abuse",   "access",  "account", "accuse", "achieve", "acid",    "acoustic",
    "acquire", "across",  "act",     "action",  "actor",  "actress", "actual",  "adapt",
    "add",     "addict",  "address", "adjust",  "admit",  "adult",   "advance", "advice",
    "aerobic", "affair",  "afford",  "afraid",  "again",  "age",     "agent",   "agree"};

constexpr std::array<std::string_view, 8> kDecor = {"café", "naïve", "—", "“ok”",
                                                    "😀",    "…",     "🚀", "déjà vu"};

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class Writer {
  public:
    Writer(std::string& out, Rng& rng) : out_(out), rng_(rng) {}

    void chars(std::string_view alphabet, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            out_ += alphabet[rng_.below(alphabet.size())];
        }
    }
    void digits(std::size_t n) { chars("0123456789", n); }
    void number(std::size_t below) { out_ += std::to_string(rng_.below(below)); }

    void email() {
        constexpr std::array<std::string_view, 6> names = {"ivan",     "maria.k", "john_doe",
                                                           "a.petrov", "support", "dev+ci"};
        constexpr std::array<std::string_view, 5> domains = {"example.com", "mail.ru", "corp.io",
                                                             "yandex.ru", "uni.edu"};
        out_ += rng_.pick(names);
        number(1000);
        out_ += '@';
        out_ += rng_.pick(domains);
    }
    void phone() {
        switch (rng_.below(3)) {
            case 0:
                out_ += "+7 (9";
                digits(2);
                out_ += ") ";
                digits(3);
                out_ += '-';
                digits(2);
                out_ += '-';
                digits(2);
                break;
            case 1:
                out_ += "8 9";
                digits(2);
                out_ += ' ';
                digits(3);
                out_ += ' ';
                digits(2);
                out_ += ' ';
                digits(2);
                break;
            default:
                out_ += "89";
                digits(9);
                break;
        }
    }
    void ip() {
        const bool ten = rng_.chance(50);
        out_ += ten ? "10." : "192.168.";
        number(256);
        out_ += '.';
        number(256);
        if (ten) {
            out_ += '.';
            number(256);
        }
    }
    void password() {
        constexpr std::array<std::string_view, 5> keys = {
            "password: ", "pwd=", "пароль: ", "Password = ", "passwd:"};
        out_ += rng_.pick(keys);
        chars(kAlnum, 8 + rng_.below(8));
        out_ += '!';
    }
    void api_key() {
        switch (rng_.below(4)) {
            case 0:
                out_ += "sk-";
                chars(kAlnum, 40);
                break;
            case 1:
                out_ += "ghp_";
                chars(kAlnum, 36);
                break;
            case 2:
                out_ += "Bearer ";
                chars(kAlnum, 48);
                break;
            default:
                out_ += "xai-";
                chars(kAlnum, 32);
                break;
        }
    }
    void crypto_key() {
        out_ += "0x";
        chars(kHex, 64);
    }
    void wallet() {
        if (rng_.chance(50)) {
            out_ += "0x";
            chars(kHex, 40);
        } else if (rng_.chance(50)) {
            out_ += '1';
            chars(kBase58, 33);
        } else {
            out_ += "bc1q";
            chars("qpzry9x8gf2tvdw0s3jn54khce6mua7l", 38);
        }
    }
    void seed_phrase() {
        const std::size_t n = rng_.chance(50) ? 12 : 24;
        for (std::size_t i = 0; i < n; ++i) {
            out_ += i ? " " : "";
            out_ += rng_.pick(kSeedWords);
        }
    }
    void pem() {
        out_ += "-----BEGIN RSA PRIVATE KEY-----\n";
        for (int line = 0; line < 25; ++line) {
            chars(kBase64, 64);
            out_ += '\n';
        }
        out_ += "-----END RSA PRIVATE KEY-----";
    }

    // One sensitive value, the common kinds more often.
    void secret() {
        const std::size_t r = rng_.below(100);
        if (r < 28) {
            email();
        } else if (r < 46) {
            phone();
        } else if (r < 58) {
            ip();
        } else if (r < 72) {
            password();
        } else if (r < 86) {
            api_key();
        } else if (r < 92) {
            wallet();
        } else if (r < 96) {
            crypto_key();
        } else if (r < 99) {
            seed_phrase();
        } else {
            pem();
        }
    }

    template <std::size_t N>
    void sentence(const std::array<std::string_view, N>& words, bool decorate) {
        const std::size_t n = 6 + rng_.below(12);
        for (std::size_t i = 0; i < n; ++i) {
            out_ += i ? " " : "";
            out_ += rng_.pick(words);
            if (decorate && rng_.chance(3)) {
                out_ += ' ';
                out_ += rng_.pick(kDecor);
            }
        }
        if (rng_.chance(18)) {
            out_ += rng_.chance(50) ? ": " : " ";
            secret();
        }
        out_ += rng_.chance(80) ? ". " : "? ";
    }

    void chat(bool russian) {
        const std::size_t n = 2 + rng_.below(6);
        for (std::size_t i = 0; i < n; ++i) {
            if (russian) {
                sentence(kRussian, false);
            } else {
                sentence(kEnglish, true);
            }
        }
        out_ += "\n\n";
    }

    void code() {
        out_ += "```python\nimport os\n\ndef connect(host, retries=3):\n";
        out_ += "    # TODO: move secrets out of the source\n";
        out_ += "    client = Client(host=host, timeout=30)\n";
        if (rng_.chance(40)) {
            out_ += "    client.auth(api_key=\"";
            api_key();
            out_ += "\")\n";
        }
        if (rng_.chance(25)) {
            out_ += "    db = connect_db(\"postgres://app@";
            ip();
            out_ += "/main\", ";
            password();
            out_ += ")\n";
        }
        out_ += "    for attempt in range(retries):\n        if client.ping():\n";
        out_ += "            return client\n        time.sleep(2 ** attempt)\n";
        out_ += "    raise RuntimeError(f\"cannot reach {host}\")\n```\n\n";
    }

    void logs() {
        const std::size_t n = 4 + rng_.below(8);
        for (std::size_t i = 0; i < n; ++i) {
            out_ += "2024-05-";
            number(28);
            out_ += "T12:";
            digits(2);
            out_ += ":";
            digits(2);
            out_ += "Z INFO [worker-";
            number(16);
            out_ += "] GET /api/v1/orders/";
            number(100000);
            out_ += " from ";
            ip();
            if (rng_.chance(35)) {
                out_ += " user=";
                email();
            }
            out_ += " status=200 took=";
            number(900);
            out_ += "ms\n";
        }
        out_ += '\n';
    }

    void json() {
        out_ += "{\"id\": ";
        number(1000000);
        out_ += ", \"name\": \"Иван Петров\", \"email\": \"";
        email();
        out_ += "\", \"phone\": \"";
        phone();
        out_ += "\", \"last_ip\": \"";
        ip();
        out_ += "\", \"tags\": [\"vip\", \"клиент\"], \"note\": \"";
        sentence(kRussian, false);
        out_ += "\"";
        if (rng_.chance(20)) {
            out_ += ", \"token\": \"";
            api_key();
            out_ += "\"";
        }
        out_ += "}\n\n";
    }

  private:
    std::string& out_;
    Rng& rng_;
};

}  // namespace

std::string make_corpus(std::size_t bytes, std::uint64_t seed) {
    std::string out;
    out.reserve(bytes + 4096);
    Rng rng(seed);
    Writer writer(out, rng);
    while (out.size() < bytes) {
        const std::size_t r = rng.below(100);
        if (r < 47) {
            writer.chat(false);
        } else if (r < 58) {
            writer.chat(true);
        } else if (r < 72) {
            writer.code();
        } else if (r < 86) {
            writer.logs();
        } else {
            writer.json();
        }
    }
    return out;
}

double non_ascii_share(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += static_cast<unsigned char>(c) >= 0x80;
    }
    return text.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(text.size());
}

}  // namespace vl::bench
