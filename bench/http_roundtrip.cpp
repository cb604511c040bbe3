// Request round-trips through the HTTP client against the local fake server over
// TLS on 127.0.0.1: requests per second with one client, and with eight clients
// (each thread its own client, or all threads on one shared client).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/http.h"

namespace {

using kiru::fakes::FakeHttpsServer;
using kiru::fakes::FakeResponse;
using kiru::platform::http::HttpClient;

FakeHttpsServer* g_server = nullptr;
std::string g_url;

HttpClient new_client() {
  auto c = HttpClient::create();
  if (!c) {
    std::fprintf(stderr, "client: %s\n", c.error().c_str());
    std::abort();
  }
  return *c;
}

void run(benchmark::State& state, const HttpClient& client) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto resp = client.get(g_url);
    if (!resp || resp->status() != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += resp->raw_body().size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Each thread its own client (its own connection).
void BM_RoundTripOwnClient(benchmark::State& state) {
  HttpClient client = new_client();
  run(state, client);
}
BENCHMARK(BM_RoundTripOwnClient)->Threads(1)->Threads(8)->UseRealTime();

// Every thread on one client (its pool keeps one connection per concurrent request).
void BM_RoundTripSharedClient(benchmark::State& state) {
  static HttpClient shared = new_client();
  run(state, shared);
}
BENCHMARK(BM_RoundTripSharedClient)->Threads(1)->Threads(8)->UseRealTime();

// A fresh client per request: connection and TLS handshake every time.
void BM_RoundTripNewConnection(benchmark::State& state) {
  for (auto _ : state) {
    HttpClient client = new_client();
    auto resp = client.get(g_url);
    if (!resp || resp->status() != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripNewConnection)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  kiru::fakes::TrustTestCa trust;
  FakeHttpsServer server;
  server.on("GET", "/accounts", FakeResponse::json(200, std::string(R"([{"id":"acc_1","name":"Checking"}])")));
  g_server = &server;
  g_url = server.base_url() + "/accounts";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
