// Reading a large service reply with the strict reader (repeated keys refused), beside the
// reader it replaced (nlohmann's callback parser, which looks through the whole parent container
// each time an object ends) and nlohmann's plain parser, which checks nothing. The reply holds
// 300,000 entities in about 15 MB, as a long document's anonymisation may.
//
// Then a failed reply with many members, as a hostile service may send ({"error":"quota", "k0":
// "v", ...}): how the program maps it, the linear reader over the whole body, and the reader that
// mapping used before (nlohmann's parser into an ordered_json, which looks through an object's
// members at each insert: quadratic in their number).
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "core/json.hpp"

namespace velamark {
namespace {

constexpr int kEntities = 300'000;

const std::string& large_reply() {
  static const std::string text = [] {
    const char* types[] = {"PERSON", "EMAIL", "PHONE", "IBAN", "ADDRESS", "FISCAL_CODE"};
    std::string out = R"({"safe":true,"anonymized_text":")" + std::string(1'000'000, 'x') +
                      R"(","entity_count":)" + std::to_string(kEntities) + R"(,"entities":[)";
    for (int i = 0; i < kEntities; ++i) {
      if (i > 0)
        out += ',';
      out += R"({"type":")" + std::string(types[i % 6]) + R"(","start":)" + std::to_string(i * 40) +
             R"(,"end":)" + std::to_string(i * 40 + 11) + "}";
    }
    return out + "]}";
  }();
  return text;
}

// The replaced reader: a callback on nlohmann's parser that tracks the keys of each open object.
Json parse_with_callback(const std::string& text, bool& repeated) {
  std::vector<std::set<std::string>> open;
  repeated = false;
  return Json::parse(
      text.begin(), text.end(),
      [&](int depth, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::object_start) {
          open.resize(static_cast<std::size_t>(depth) + 1);
          open.back().clear();
        } else if (event == Json::parse_event_t::key) {
          auto index = static_cast<std::size_t>(depth) - 1;
          if (index >= open.size())
            open.resize(index + 1);
          if (!open[index].insert(value.get<std::string>()).second)
            repeated = true;
        }
        return true;
      },
      /*allow_exceptions=*/false);
}

void count_reply(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large_reply().size()));
  state.counters["MB"] = static_cast<double>(large_reply().size()) / 1e6;
  state.counters["entities"] = kEntities;
}

void BM_StrictReader(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = parse_json_strict(large_reply());
    if (!parsed.ok() || parsed->at("entities").size() != kEntities)
      state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(parsed);
  }
  count_reply(state);
}

void BM_ReplacedCallbackReader(benchmark::State& state) {
  for (auto _ : state) {
    bool repeated = false;
    Json parsed = parse_with_callback(large_reply(), repeated);
    if (parsed.is_discarded() || repeated || parsed.at("entities").size() != kEntities)
      state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(parsed);
  }
  count_reply(state);
}

void BM_Baseline_PlainParser(benchmark::State& state) {
  for (auto _ : state) {
    Json parsed;
    if (!parse_json_lenient(large_reply(), parsed))
      state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(parsed);
  }
  count_reply(state);
}

const std::string& error_with_members(int keys) {
  static std::map<int, std::string> bodies;
  std::string& body = bodies[keys];
  if (body.empty()) {
    body = R"({"error":"quota")";
    for (int i = 0; i < keys; ++i)
      body += R"(,"k)" + std::to_string(i) + R"(":"v")";
    body += "}";
  }
  return body;
}

void count_error_reply(benchmark::State& state, const std::string& body) {
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["keys"] = static_cast<double>(state.range(0));
}

void BM_ErrorReply_MapServerError(benchmark::State& state) {
  const std::string& body = error_with_members(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(map_server_error(500, body));
  count_error_reply(state, body);
}

void BM_ErrorReply_StrictReader(benchmark::State& state) {
  const std::string& body = error_with_members(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_json_strict(body);
    if (!parsed.ok() || parsed->size() != static_cast<std::size_t>(state.range(0)) + 1)
      state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(parsed);
  }
  count_error_reply(state, body);
}

void BM_ErrorReply_ReplacedLenientReader(benchmark::State& state) {
  const std::string& body = error_with_members(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json parsed;
    if (!parse_json_lenient(body, parsed))
      state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(parsed);
  }
  count_error_reply(state, body);
}

}  // namespace

BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond)->UseRealTime();
// Tens of seconds a run: once is enough to see the difference.
BENCHMARK(BM_ReplacedCallbackReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Baseline_PlainParser)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ErrorReply_MapServerError)->Arg(4'000)->Arg(100'000)->Arg(400'000)->UseRealTime();
BENCHMARK(BM_ErrorReply_StrictReader)
    ->Arg(4'000)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Seconds a run at 100,000 members: once is enough.
BENCHMARK(BM_ErrorReply_ReplacedLenientReader)
    ->Arg(4'000)
    ->Arg(25'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace velamark
