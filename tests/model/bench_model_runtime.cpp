// Figures of the model runtime's HTTP work on loopback: a health probe, one model request
// with its body and answer handling, the download to disk, and the process-table scan of
// a start.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "model/process.h"
#include "model/runtime.h"
#include "server/llm_anonymizer.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace {

using namespace vl;

void BM_HealthProbe(benchmark::State& state) {
    test::LoopbackServer server([](int fd, const test::HttpRequest&) {
        test::write_all(fd, test::http_answer(200, R"({"status":"ok"})"));
    });
    const model::Settings settings = test::test_settings("/nonexistent", server.port());
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::check_llama(settings));
    }
}
BENCHMARK(BM_HealthProbe)->UseRealTime();

// A model request for a text of state.range(0) bytes, answered with a text of that size.
void BM_ModelRequest(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    const std::string reply = R"({"choices":[{"message":{"content":"  )" + text + R"(\n"}}]})";
    test::LoopbackServer server([&](int fd, const test::HttpRequest&) {
        test::write_all(fd, test::http_answer(200, reply));
    });
    const model::Settings settings = test::test_settings("/nonexistent", server.port());
    for (auto _ : state) {
        benchmark::DoNotOptimize(server::llama_anonymize(settings, text, std::nullopt));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ModelRequest)->Arg(256)->Arg(64 * 1024)->UseRealTime();

// A whole download of state.range(0) bytes into a temporary program directory.
void BM_Download(benchmark::State& state) {
    const std::string payload(static_cast<std::size_t>(state.range(0)), 'g');
    test::LoopbackServer server([&](int fd, const test::HttpRequest&) {
        test::write_all(fd, test::http_answer(200, payload));
    });
    const test::ScopedTempDir dir;
    model::Settings settings = test::test_settings(dir.path(), 1);
    settings.download_url = server.url("/model.gguf");
    for (auto _ : state) {
        auto finished = std::make_shared<std::promise<bool>>();
        model::download_model(settings, [finished](const model::DownloadEvent& event) {
            if (event.kind != model::DownloadEvent::Kind::Progress) {
                finished->set_value(event.kind == model::DownloadEvent::Kind::Done);
            }
        });
        if (!finished->get_future().get()) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Download)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessScan(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::platform::kill_own_processes_named("no-such-program-vl"));
    }
}
BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
