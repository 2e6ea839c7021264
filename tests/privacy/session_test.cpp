/*
 * Tests the per-session tag map. placeholder_for numbers tags with one counter shared by all
 * categories and reuses a value's first tag. ValueIndex must find values after erasures and
 * reinsertions. restore_with_session replaces known tags in one pass, expands tags held inside
 * values down to kMaxRestoreDepth and leaves unknown or malformed ones alone.
 * anonymize_with_session tags detector matches, keeps tags across texts and rolls everything back
 * when a detector throws ScanError. Random texts from TextGenerator must round-trip exactly, and
 * build_tag_map pairs tags with original words by word position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "privacy/detectors.h"
#include "privacy/session.h"

namespace vl::privacy {
namespace {

TEST(PlaceholderFor, NumbersAcrossCategoriesAndReusesTagsForKnownValues) {
    SessionMap map;
    // tag_count is shared across categories, so the second email gets 3 rather than 2.
    EXPECT_EQ(placeholder_for(map, "EMAIL", "a@b.co"), "[EMAIL_1]");
    EXPECT_EQ(placeholder_for(map, "PHONE", "89123456789"), "[PHONE_2]");
    EXPECT_EQ(placeholder_for(map, "EMAIL", "c@d.co"), "[EMAIL_3]");
    // A known value keeps its first tag, whatever category finds it later.
    EXPECT_EQ(placeholder_for(map, "PASSWORD", "a@b.co"), "[EMAIL_1]");
    // The repeated value issues no new tag: the counter, placeholders and tag_by_value all stay at
    // three.
    EXPECT_EQ(map.tag_count, 3u);
    EXPECT_EQ(map.placeholders.size(), 3u);
    EXPECT_EQ(map.placeholders.at("[PHONE_2]"), "89123456789");
    EXPECT_EQ(map.tag_by_value.size(), 3u);
}

TEST(ValueIndex, FindsEveryValueLeftAfterErasures) {
    StringMap entries;
    for (int i = 0; i < 2000; ++i) {
        // Multiplying by 7919 spreads the numbers over one to eight digits, so value lengths vary.
        // The erase rule below, length not a multiple of three, picks values in no slot order.
        entries.emplace("[T_" + std::to_string(i) + "]", "value " + std::to_string(i * 7919));
    }
    ValueIndex index;
    for (const auto& entry : entries) {
        index.insert(entry);
    }
    // Erase in an order unrelated to the slots, so that clusters close up in every way.
    std::vector<std::string> erased;
    for (const auto& [tag, value] : entries) {
        if (value.size() % 3 != 0) {
            index.erase(value);
            erased.push_back(value);
        }
    }
    // Erasing a value that was never inserted must leave the size unchanged.
    index.erase("never inserted");
    EXPECT_EQ(index.size(), entries.size() - erased.size());
    for (const auto& entry : entries) {
        const bool kept = entry.second.size() % 3 == 0;
        // find returns the address of the very entry passed to insert, and nullptr for an erased
        // value.
        EXPECT_EQ(index.find(entry.second), kept ? &entry : nullptr) << entry.second;
    }
    // Reinserting every erased value must make each findable again at its own entry in entries.
    for (const std::string& value : erased) {
        index.insert(*std::find_if(entries.begin(), entries.end(),
                                   [&](const auto& e) { return e.second == value; }));
    }
    for (const auto& entry : entries) {
        EXPECT_EQ(index.find(entry.second), &entry) << entry.second;
    }
}

TEST(SessionMap, ACopyKeepsWorkingWhenTheOriginalIsGone) {
    SessionMap copy;
    {
        SessionMap original;
        EXPECT_EQ(anonymize_with_session(original, "ann@example.org 10.0.0.1"),
                  "[EMAIL_1] [IP_ADDR_2]");
        // copy is assigned while original is alive and used after original is destroyed. This
        // checks that nothing in the copy refers back into the original.
        copy = original;
    }
    EXPECT_EQ(restore_with_session(copy, "[IP_ADDR_2] [EMAIL_1]"), "10.0.0.1 ann@example.org");
    // The copy continues numbering at 3 and still recognises ann's address as [EMAIL_1].
    EXPECT_EQ(anonymize_with_session(copy, "bob@example.org ann@example.org"),
              "[EMAIL_3] [EMAIL_1]");
}

// A map with the given values, tagged in order.
SessionMap map_of(std::initializer_list<std::pair<std::string, std::string>> values) {
    SessionMap map;
    for (const auto& [category, value] : values) {
        placeholder_for(map, category, value);
    }
    return map;
}

TEST(RestoreWithSession, ReplacesKnownTagsAndLeavesEverythingElse) {
    const SessionMap map = map_of({{"EMAIL", "a@b.co"}, {"IP_ADDR", "10.0.0.1"}});
    const struct {
        const char* text;
        const char* restored;
    } cases[] = {
        {"", ""},
        {"no tags at all", "no tags at all"},
        {"[EMAIL_1], [EMAIL_1] and [EMAIL_1]", "a@b.co, a@b.co and a@b.co"},
        {"[IP_ADDR_2][EMAIL_1]", "10.0.0.1a@b.co"},
        {"unknown [EMAIL_3] fallback [EMAIL] other [PHONE_1]",
         "unknown [EMAIL_3] fallback [EMAIL] other [PHONE_1]"},
        {"[[EMAIL_1]] [EMAIL_1 [EMAIL_1x] [email_1]", "[a@b.co] [EMAIL_1 [EMAIL_1x] [email_1]"},
        {"end [EMAIL_1", "end [EMAIL_1"},
        {"ünïcödé [EMAIL_1] ✓", "ünïcödé a@b.co ✓"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restore_with_session(map, c.text), c.restored) << c.text;
    }
    // An empty map knows no tags, so the text comes back unchanged.
    EXPECT_EQ(restore_with_session(SessionMap{}, "[EMAIL_1]"), "[EMAIL_1]");
}

// Restoration as plain substring replacement, one entry after the other: the same result
// as the one pass wherever no value holds a "[".
std::string restore_entry_by_entry(const SessionMap& map, std::string text) {
    // Every occurrence of a tag is replaced in the current text before the next entry is handled.
    // A later entry's tag is therefore also replaced inside values inserted earlier.
    for (const auto& [tag, value] : map.placeholders) {
        std::string next;
        std::size_t copied = 0;
        for (std::size_t at = text.find(tag); at != std::string::npos;
             at = text.find(tag, at + tag.size())) {
            next.append(text, copied, at - copied);
            next += value;
            copied = at + tag.size();
        }
        next.append(text, copied);
        text = std::move(next);
    }
    return text;
}

// Tags of every length up to well past the look-ahead of the scan, at the ends of texts and
// among near misses: brackets, other numbers, leading zeros, long digit runs, lower case.
TEST(RestoreWithSession, FindsTagsOfEveryLengthWhereverTheyStand) {
    std::mt19937 rng(20261217);
    auto below = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 60; ++round) {
        SessionMap map;
        std::vector<std::string> tags;
        const std::size_t count = 1 + below(300);
        for (std::size_t i = 0; i < count; ++i) {
            // Most category names are 1 to 12 characters, but one draw in four allows up to 45,
            // giving tags longer than the scan's look-ahead. The front is set to K, so every tag
            // starts "[K".
            std::string category(1 + below(below(4) == 0 ? 45 : 12), 'A');
            for (char& c : category) {
                c = "ABCXYZ_9"[below(8)];
            }
            category.front() = 'K';
            // Values end in ] but never hold [, which is the condition under which
            // restore_entry_by_entry must agree with restore_with_session.
            tags.push_back(placeholder_for(map, category, "v" + std::to_string(i) + "]"));
        }
        std::string text;
        for (std::size_t piece = 0, n = below(60); piece < n; ++piece) {
            std::string tag = tags[below(tags.size())];
            // Three of the eight choices keep the tag unchanged. The rest put a stray [ before it,
            // put 0 or a 20-digit run at the start of its number, lower-case the category's K, or
            // drop the closing bracket.
            switch (below(8)) {
                case 0:
                    text += "[";
                    break;
                case 1:
                    tag.insert(tag.rfind('_') + 1, "0");
                    break;
                case 2:
                    tag.insert(tag.rfind('_') + 1, "98765432109876543210");
                    break;
                case 3:
                    tag[1] = 'k';
                    break;
                case 4:
                    tag.pop_back();
                    break;
                default:
                    break;
            }
            text += tag;
            // Zero to two copies of one of space, ], x or [ follow each tag, so tags also touch
            // each other and stray brackets.
            text += std::string(below(3), " ]x["[below(4)]);
        }
        ASSERT_EQ(restore_with_session(map, text), restore_entry_by_entry(map, text)) << text;
    }
}

TEST(RestoreWithSession, ExpandsTagsSwallowedByLaterValuesWithoutLooping) {
    // A password that swallowed an earlier key's tag comes back whole.
    const SessionMap swallowed =
        map_of({{"API_KEY", "sk-abcdefghijklmnopqrstuvwx"}, {"PASSWORD", "pwd=[API_KEY_1]"}});
    EXPECT_EQ(restore_with_session(swallowed, "use [PASSWORD_2]"),
              "use pwd=sk-abcdefghijklmnopqrstuvwx");

    // Values holding tags issued after them are left literal, so cycles end.
    const SessionMap cycle =
        map_of({{"PASSWORD", "pwd=[PASSWORD_2]"}, {"PASSWORD", "pwd=[PASSWORD_1]"}});
    // [PASSWORD_1] holds [PASSWORD_2], which was issued later, so it stays literal. [PASSWORD_2]
    // holds the earlier [PASSWORD_1], which expands once and then stops at its later tag.
    EXPECT_EQ(restore_with_session(cycle, "[PASSWORD_1]"), "pwd=[PASSWORD_2]");
    EXPECT_EQ(restore_with_session(cycle, "[PASSWORD_2]"), "pwd=pwd=[PASSWORD_2]");

    // A password whose value holds its own tag comes back once.
    SessionMap own;
    // The value gets tag 1, the same tag it holds. Restoring expands that tag once and leaves the
    // inner copy as text.
    EXPECT_EQ(anonymize_with_session(own, "pass=[PASSWORD_1]"), "[PASSWORD_1]");
    EXPECT_EQ(restore_with_session(own, "[PASSWORD_1]"), "pass=[PASSWORD_1]");
}

// Values that each hold the tag of the one before (a password that swallowed a password that
// swallowed ...): restoration follows the chain kMaxRestoreDepth values deep and leaves the
// tag below that as it is, in a small map and in a large one alike.
TEST(RestoreWithSession, FollowsChainedValuesDownToTheRestoreDepth) {
    // With 5000 fillers the password tags are numbered from 5001 onward, so deep chains are also
    // checked with long numbers in a large map.
    for (const int fillers : {0, 5000}) {
        for (const int length : {kMaxRestoreDepth + 1, kMaxRestoreDepth + 2}) {
            SessionMap map;
            for (int i = 0; i < fillers; ++i) {
                placeholder_for(map, "FILLER", "f" + std::to_string(i));
            }
            std::string tag = placeholder_for(map, "PASSWORD", "v");
            const std::string first = tag;
            std::string restored = "v";
            for (int n = 2; n <= length; ++n) {
                // Value n holds tag n-1 followed by ",n", so restoring the last tag descends
                // through every earlier value in turn.
                tag = placeholder_for(map, "PASSWORD", tag + "," + std::to_string(n));
                restored += "," + std::to_string(n);
            }
            // At kMaxRestoreDepth + 2 the chain is one value longer than restoration follows. The
            // first tag stays in the output where v would have been.
            if (length > kMaxRestoreDepth + 1) {
                restored.replace(0, 1, first);  // the first value lies too deep
            }
            EXPECT_EQ(restore_with_session(map, "<" + tag + ">"), "<" + restored + ">")
                << fillers << " " << length;
        }
    }
}

TEST(AnonymizeWithSession, NumbersInDetectorOrderAndKeepsTagsAcrossTexts) {
    SessionMap map;
    // Numbers follow detector order, not position in the text: EMAIL gets 1 before IP_ADDR gets 2,
    // although the address comes second.
    EXPECT_EQ(anonymize_with_session(map, "ip 10.1.2.3 then mail bob@example.org"),
              "ip [IP_ADDR_2] then mail [EMAIL_1]");
    EXPECT_EQ(anonymize_with_session(map, "again bob@example.org, new eve@example.org"),
              "again [EMAIL_1], new [EMAIL_3]");

    // Another session numbers from 1 with its own values.
    SessionMap other;
    EXPECT_EQ(anonymize_with_session(other, "eve@example.org"), "[EMAIL_1]");
    // [EMAIL_3] belongs to the first map, not this one, so here it stays literal.
    EXPECT_EQ(restore_with_session(other, "[EMAIL_1] [EMAIL_3]"), "eve@example.org [EMAIL_3]");
}

TEST(AnonymizeWithSession, PasswordSwallowingAKeyTagRestoresExactly) {
    SessionMap map;
    const std::string text = "pwd=sk-abcdefghijklmnopqrstuvwx";
    const std::string anonymized = anonymize_with_session(map, text);
    // The key is tagged first as [API_KEY_1]. The password match then spans pwd= plus that tag, so
    // the stored value holds the key's tag and restoration expands both.
    EXPECT_EQ(anonymized, "[PASSWORD_2]");
    EXPECT_EQ(map.placeholders.at("[PASSWORD_2]"), "pwd=[API_KEY_1]");
    EXPECT_EQ(restore_with_session(map, anonymized), text);
}

TEST(AnonymizeWithSession, EngineFailureRollsBackTheTagsOfTheFailedText) {
    SessionMap map;
    anonymize_with_session(map, "ann@example.org");
    // Snapshot after one successful text, to compare against the state after the failed text.
    const StringMap before = map.placeholders;
    {
        // EMAIL makes [EMAIL_2] and [EMAIL_3] before IP_ADDR fails.
        const ScopedDetectorFailure failing("IP_ADDR");
        EXPECT_THROW(anonymize_with_session(map, "bob@example.org eve@example.org 10.0.0.1"),
                     ScanError);
    }
    // No placeholder, value index entry or counter increment survives from the failed text.
    EXPECT_EQ(map.placeholders, before);
    EXPECT_EQ(map.tag_by_value.size(), 1u);
    EXPECT_EQ(map.tag_by_value.find("bob@example.org"), nullptr);
    EXPECT_EQ(map.tag_count, 1u);
    // The rolled-back numbers are issued again.
    EXPECT_EQ(anonymize_with_session(map, "eve@example.org ann@example.org"),
              "[EMAIL_2] [EMAIL_1]");
}

// Texts built from values of every category, adjacent and overlapping, with ordinary words,
// non-ASCII text and assorted white space between them.
class TextGenerator {
  public:
    explicit TextGenerator(unsigned seed) : rng_(seed) {}

    std::string text() {
        std::string out;
        // One to 25 pieces, each followed by a separator. A separator can be empty, so values also
        // run together.
        const int pieces = pick(1, 25);
        for (int i = 0; i < pieces; ++i) {
            out += piece();
            out += separator();
        }
        return out;
    }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <std::size_t N>
    const char* one_of(const char* const (&items)[N]) {
        return items[pick(0, static_cast<int>(N) - 1)];
    }
    std::string digits(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += static_cast<char>('0' + pick(0, 9));
        }
        return s;
    }
    std::string chars(const char* alphabet, int n) {
        const int size = static_cast<int>(std::char_traits<char>::length(alphabet));
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += alphabet[pick(0, size - 1)];
        }
        return s;
    }
    std::string seed_words(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += (i ? " " : "") + chars("abcdefghijklmnopqrstuvwxyz", pick(3, 8));
        }
        return s;
    }

    std::string piece() {
        static const char* const kWords[] = {"hello", "Привет", "мир", "the",  "key:", "値",
                                             "naïve", "Ω",      "x",   "(see", "log]", "ok."};
        static const char* const kHex = "0123456789abcdefABCDEF";
        static const char* const kBase58 =
            "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
        // Cases 0 to 10 build strings shaped like emails, dotted quads with some parts above 255,
        // phone numbers, BEGIN/END blocks with sometimes mismatched labels, word lists, prefixed
        // keys, hex runs, base58 and bc1 strings, and password assignments. The other three of
        // fourteen draws give ordinary words.
        switch (pick(0, 13)) {
            case 0:
                return chars("abcxyz._%+-", pick(1, 8)) + "@" + chars("abc.-", pick(1, 6)) + "." +
                       chars("comrgu", pick(2, 3));
            case 1:
                return std::to_string(pick(0, 300)) + "." + std::to_string(pick(0, 255)) + "." +
                       std::to_string(pick(0, 255)) + "." + std::to_string(pick(0, 300));
            case 2:
                return std::string(one_of({"+7", "8"})) + one_of({"", " ", "-"}) +
                       one_of({"(", ""}) + digits(3) + one_of({")", ""}) + one_of({"", " ", "-"}) +
                       digits(3) + one_of({"", "-"}) + digits(2) + one_of({"", " "}) + digits(2);
            case 3:
                return std::string("-----BEGIN ") + one_of({"RSA PRIVATE KEY", "CERTIFICATE"}) +
                       "-----\n" + chars("ABCabc0123+/=\n", pick(0, 60)) + "\n-----END " +
                       one_of({"RSA PRIVATE KEY", "X"}) + "-----";
            case 4:
                return seed_words(pick(10, 26));
            case 5:
                return std::string(
                           one_of({"sk-", "pk-", "api-", "Bearer ", "ghp_", "xai-", "TOKEN-"})) +
                       chars("abcXYZ019_-", pick(15, 85));
            case 6:
                // one_of picks "64" or "40", and its first character sets the run length to 64 or
                // 40 hex digits.
                return std::string(one_of({"0x", ""})) +
                       chars(kHex, one_of({"64", "40"})[0] == '6' ? 64 : 40);
            case 7:
                return "0x" + chars(kHex, 40);
            case 8:
                return std::string(one_of({"1", "3"})) + chars(kBase58, pick(24, 35));
            case 9:
                return "bc1" + chars("abcdefghijklmnopqrstuvwxyz0123456789", pick(38, 60));
            case 10:
                return std::string(one_of({"password", "PASSWD", "Пароль", "pass", "pwd"})) +
                       one_of({"=", ": ", " :", "="}) + chars("abc123!@#", pick(0, 12));
            default:
                return one_of(kWords);
        }
    }

    std::string separator() {
        static const char* const kSeparators[] = {" ",        "",   "\n",           ", ",
                                                  "\xC2\xA0", "\t", "\xE3\x80\x80", " и "};
        return one_of(kSeparators);
    }

    std::mt19937 rng_;
};

TEST(AnonymizeWithSession, RestoringAnAnonymisedTextGivesBackTheOriginal) {
    TextGenerator gen(20261217);
    SessionMap shared;  // one long session across all texts
    // Each text round-trips both in a fresh map and in one map shared by all 400 texts. The second
    // check proves restoration stays exact once earlier texts have tagged the same values.
    for (int i = 0; i < 400; ++i) {
        const std::string text = gen.text();
        SessionMap fresh;
        EXPECT_EQ(restore_with_session(fresh, anonymize_with_session(fresh, text)), text);
        EXPECT_EQ(restore_with_session(shared, anonymize_with_session(shared, text)), text);
    }
    // The shared session must have issued over 100 tags, with a placeholder kept for every number
    // issued.
    EXPECT_GT(shared.tag_count, 100u);
    EXPECT_EQ(shared.placeholders.size(), shared.tag_count);
}

TEST(BuildTagMap, PairsTagsWithTheOriginalWordsAtTheSamePosition) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* original;
        const char* anonymized;
        Map expected;
    } cases[] = {
        {"so please write bob@example.org, thanks",
         "so please write [EMAIL], thanks",
         {{"[EMAIL]", "bob@example.org"}}},
        // One word fewer before the tag: the pairing is off by one word.
        {"so please write bob@example.org, thanks",
         "so write [EMAIL], thanks",
         {{"[EMAIL]", "write"}}},
        {"a b", "[EMAIL_12]!! [KEY].", {{"[EMAIL_12]", "a"}, {"[KEY]", "b"}}},
        // Any text before the tag stays part of the key; only word ends are trimmed.
        {"(x) y", "(mail:[EMAIL]) y", {{"(mail:[EMAIL]", "(x"}}},
        // Unicode white space separates words; Unicode letters and digits are kept.
        {"звоните\xC2\xA0+7-912\xE3\x80\x80Ивану!",
         "звоните\xC2\xA0[PHONE]\xE3\x80\x80[NAME]!",
         {{"[PHONE]", "+7-912"}, {"[NAME]", "Ивану"}}},
        {"x", "[N_\xD9\xA3]", {{"[N_\xD9\xA3]", "x"}}},
        // Not tags: lower case, empty name, digits without "_".
        {"a b c", "[email] [] [A1]", {}},
        // An original word with nothing alphanumeric is skipped; a later key wins.
        {"... a b", "[X] [X] [X]", {{"[X]", "b"}}},
        {"", "", {}},
        {"only original", "", {}},
    };
    // Pairing goes by word index: the i-th anonymized word that holds a tag is paired with the
    // i-th original word. A changed word count therefore pairs a wrong word rather than failing,
    // and a repeated tag keeps its last pairing.
    for (const auto& c : cases) {
        EXPECT_EQ(build_tag_map(c.original, c.anonymized), c.expected)
            << c.original << " | " << c.anonymized;
    }
}

}  // namespace
}  // namespace vl::privacy
