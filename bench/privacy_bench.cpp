// Throughput of the detector chain on a realistic corpus, its cost on hostile inputs and
// how that cost grows with the input, and the cost of restoring tags.
//
//   bench_privacy                                  everything
//   bench_privacy --benchmark_filter=corpus        the realistic corpus only
//   bench_privacy --benchmark_filter=adversarial   hostile inputs, then the growth table

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/inputs.h"
#include "privacy/detectors.h"
#include "privacy/own_rules.h"
#include "privacy/session.h"

namespace {

using vl::privacy::SessionMap;

constexpr std::size_t kCorpusBytes = 8u << 20;
constexpr std::uint64_t kCorpusSeed = 20240611;

const std::string& corpus() {
    static const std::string text = vl::bench::make_corpus(kCorpusBytes, kCorpusSeed);
    return text;
}

std::string bracket(std::string_view category) {
    std::string tag;
    tag.reserve(category.size() + 2);
    tag += '[';
    tag += category;
    tag += ']';
    return tag;
}

void set_corpus_counters(benchmark::State& state, const std::string& text, std::size_t tags) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["non_ascii"] = vl::bench::non_ascii_share(text);
    state.counters["tags"] = static_cast<double>(tags);
}

// One run of the detector chain with a trivial tagger; returns the number of values tagged.
std::size_t run_chain(const std::string& text) {
    std::size_t tags = 0;
    std::string out =
        vl::privacy::apply_detectors(text, [&tags](std::string_view category, std::string_view) {
            ++tags;
            return bracket(category);
        });
    benchmark::DoNotOptimize(out);
    return tags;
}

void corpus_apply_detectors(benchmark::State& state) {
    const std::string& text = corpus();
    std::size_t tags = 0;
    for (auto _ : state) {
        tags = run_chain(text);
    }
    set_corpus_counters(state, text, tags);
}

// A new session per run. With `teardown`, freeing the session map (what clear_session does
// later) is timed too; without it, only the anonymisation is.
void corpus_anonymize_with_session(benchmark::State& state, bool teardown) {
    const std::string& text = corpus();
    std::size_t tags = 0;
    for (auto _ : state) {
        auto map = std::make_unique<SessionMap>();
        std::string out = vl::privacy::anonymize_with_session(*map, text);
        benchmark::DoNotOptimize(out);
        tags = map->placeholders.size();
        if (!teardown) {
            state.PauseTiming();
        }
        map.reset();
        out = std::string();
        if (!teardown) {
            state.ResumeTiming();
        }
    }
    set_corpus_counters(state, text, tags);
}

void corpus_anonymize_regex(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        std::string out = vl::privacy::anonymize_regex(text);
        benchmark::DoNotOptimize(out);
    }
    set_corpus_counters(state, text, 0);
}

BENCHMARK(corpus_apply_detectors)->Name("corpus/apply_detectors")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(corpus_anonymize_with_session, teardown, true)
    ->Name("corpus/anonymize_with_session")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(corpus_anonymize_with_session, no_teardown, false)
    ->Name("corpus/anonymize_with_session/without_teardown")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(corpus_anonymize_regex)->Name("corpus/anonymize_regex")->Unit(benchmark::kMillisecond);

// The user's own terms: n names (people, companies, projects; Latin and Cyrillic, sharing
// prefixes as real lists do), of which two are words the corpus holds often, so that the
// terms' tags are made and written too.
std::vector<std::string> own_terms(std::size_t n) {
    static constexpr std::array<std::string_view, 16> kFirst = {
        "Anna",  "Boris",  "Clara",  "Dmitri", "Elena", "Felix", "Galina", "Hugo",
        "Ирина", "Кирилл", "Лариса", "Максим", "Нина",  "Олег",  "Полина", "Руслан"};
    static constexpr std::array<std::string_view, 16> kLast = {
        "Adler",   "Berg",    "Castell",  "Dorn",    "Engel",    "Falk",  "Gross",   "Hart",
        "Иванова", "Ковалёв", "Лебедева", "Морозов", "Новикова", "Орлов", "Павлова", "Соколов"};
    static constexpr std::array<std::string_view, 8> kFirm = {
        "Corp", "GmbH", "Labs", "Holding", "Group", "ООО", "Systems", "Partners"};
    std::vector<std::string> terms;
    if (n == 0) {
        return terms;
    }
    terms = {"invoice", "квартал"};
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; terms.size() < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::string term(kFirst[x % 16]);
        term += ' ';
        term += kLast[(x >> 8) % 16];
        if (i % 3 == 0) {
            term += ' ';
            term += kFirm[(x >> 16) % 8];
        }
        term += ' ';
        term += std::to_string(i);
        terms.push_back(std::move(term));
    }
    return terms;
}

// The session chain with 0, 100 and 10 000 own terms; freeing the map is not timed.
void corpus_own_terms(benchmark::State& state) {
    const std::string& text = corpus();
    vl::privacy::OwnRulesSource source;
    for (std::string& term : own_terms(static_cast<std::size_t>(state.range(0)))) {
        source.terms.push_back({std::move(term), "CLIENT"});
    }
    const auto started = std::chrono::steady_clock::now();
    const vl::privacy::CompiledOwnRules compiled = vl::privacy::compile_own_rules(source);
    const std::chrono::duration<double, std::milli> compile_time =
        std::chrono::steady_clock::now() - started;
    if (!compiled.error.empty()) {
        state.SkipWithError(compiled.error.c_str());
        return;
    }
    const vl::privacy::OwnRules* rules = source.terms.empty() ? nullptr : compiled.rules.get();
    std::size_t tags = 0;
    std::size_t own_tags = 0;
    for (auto _ : state) {
        auto map = std::make_unique<SessionMap>();
        std::string out = vl::privacy::anonymize_owned_with_session(*map, std::string(text), rules);
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        tags = map->placeholders.size();
        own_tags = static_cast<std::size_t>(
            std::count_if(map->placeholders.begin(), map->placeholders.end(),
                          [](const auto& entry) { return entry.first.starts_with("[CLIENT_"); }));
        map.reset();
        out = std::string();
        state.ResumeTiming();
    }
    set_corpus_counters(state, text, tags);
    state.counters["own_tags"] = static_cast<double>(own_tags);
    state.counters["compile_ms"] = compile_time.count();
}
BENCHMARK(corpus_own_terms)
    ->Name("corpus/anonymize_with_session/own_terms")
    ->Arg(0)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// restore_with_session: a session of N e-mail tags, and 1 MB of answer text that cites them
// (one tag about every 64 bytes, drawn across the whole session) between ordinary words
// and bracketed text that is not a tag.
void restore(benchmark::State& state) {
    const auto tag_count = static_cast<std::size_t>(state.range(0));
    SessionMap map;
    std::vector<std::string> tags;
    tags.reserve(tag_count);
    for (std::size_t i = 0; i < tag_count; ++i) {
        tags.push_back(vl::privacy::placeholder_for(map, "EMAIL",
                                                    "user" + std::to_string(i) + "@example.com"));
    }
    std::string text;
    text.reserve((1u << 20) + 128);
    std::uint64_t x = 88172645463325252ULL;
    std::size_t cited = 0;
    while (text.size() < (1u << 20)) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        text += "the answer refers to ";
        text += tags[x % tags.size()];
        text += (x >> 32) % 4 == 0 ? " and [1] and [EMAIL] as well; " : " as agreed earlier, ok. ";
        ++cited;
    }
    std::size_t out_size = 0;
    for (auto _ : state) {
        std::string out = vl::privacy::restore_with_session(map, text);
        out_size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["cited"] = static_cast<double>(cited);
    state.counters["out_MB"] = static_cast<double>(out_size) / 1e6;
}
BENCHMARK(restore)
    ->Name("restore_with_session/tags")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

struct Size {
    const char* label;
    std::size_t bytes;
};
constexpr Size kSizes[] = {{"64K", 64u << 10}, {"1M", 1u << 20}, {"4M", 4u << 20}};

// Each hostile input is built when its first benchmark runs, so that a run filtered to other
// benchmarks starts at once.
void register_adversarial() {
    for (const vl::bench::AdversarialInput& input : vl::bench::adversarial_inputs()) {
        for (const Size& size : kSizes) {
            auto built = std::make_shared<std::string>();
            auto make = [built, make = input.make, bytes = size.bytes]() -> const std::string& {
                if (built->empty()) {
                    *built = make(bytes);
                }
                return *built;
            };
            benchmark::RegisterBenchmark(
                ("adversarial/apply_detectors/" + input.name + "/" + size.label).c_str(),
                [make](benchmark::State& state) {
                    const std::string& text = make();
                    std::size_t tags = 0;
                    for (auto _ : state) {
                        tags = run_chain(text);
                    }
                    state.counters["tags"] = static_cast<double>(tags);
                })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("adversarial/anonymize_regex/" + input.name + "/" + size.label).c_str(),
                [make](benchmark::State& state) {
                    const std::string& text = make();
                    for (auto _ : state) {
                        std::string out = vl::privacy::anonymize_regex(text);
                        benchmark::DoNotOptimize(out);
                    }
                })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// The console report, followed by a table of each hostile input's time at 64 KiB, 1 MiB and
// 4 MiB with the growth from one size to the next (16 and 4 for linear growth).
class GrowthReporter : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const std::string name = run.benchmark_name();
            if (!name.starts_with("adversarial/")) {
                continue;
            }
            const std::size_t slash = name.rfind('/');
            const std::string key = name.substr(0, slash);
            const std::string size = name.substr(slash + 1);
            if (!times_.contains(key)) {
                order_.push_back(key);
            }
            const double ms =
                run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
            for (std::size_t i = 0; i < std::size(kSizes); ++i) {
                if (size == kSizes[i].label) {
                    times_[key][i] = ms;
                }
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (order_.empty()) {
            return;
        }
        std::ostream& out = GetOutputStream();
        double slowest_1m = 0;
        double worst_growth = 0;
        out << "\nCPU ms per run of the whole chain, and growth with the input size\n"
            << std::left << std::setw(46) << "hostile input" << std::right << std::setw(9) << "64K"
            << std::setw(9) << "1M" << std::setw(9) << "4M" << std::setw(10) << "64K->1M"
            << std::setw(9) << "1M->4M"
            << "\n";
        for (const std::string& key : order_) {
            const std::array<double, 3>& t = times_[key];
            const double growth_1m = t[0] > 0 ? t[1] / t[0] : 0;
            const double growth_4m = t[1] > 0 ? t[2] / t[1] : 0;
            out << std::left << std::setw(46) << key.substr(std::string("adversarial/").size())
                << std::right << std::fixed << std::setprecision(2) << std::setw(9) << t[0]
                << std::setw(9) << t[1] << std::setw(9) << t[2] << std::setprecision(1)
                << std::setw(10) << growth_1m << std::setw(9) << growth_4m << "\n";
            slowest_1m = std::max(slowest_1m, t[1]);
            worst_growth = std::max(worst_growth, growth_4m);
        }
        out << "slowest input at 1M: " << std::setprecision(2) << slowest_1m
            << " ms; largest growth from 1M to 4M: " << std::setprecision(1) << worst_growth
            << "x (4x is linear)\n";
    }

  private:
    std::vector<std::string> order_;
    std::map<std::string, std::array<double, 3>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    register_adversarial();
    GrowthReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
