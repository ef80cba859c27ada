// The physical limit for a libcurl-based client: one easy handle, its options
// set once, posting the benchmark request back to back on one connection.
//
//     curl_loop URL BODY AUTHORIZATION SECONDS RUNS
//
// Prints one JSON object: the calls per second of each run, and the context
// switches and CPU microseconds per call over all runs (getrusage deltas).
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

double cpu_us(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: curl_loop URL BODY AUTHORIZATION SECONDS RUNS\n");
    return 2;
  }
  const std::string body = argv[2];
  const std::string auth = std::string("Authorization: ") + argv[3];
  const double seconds = std::atof(argv[4]);
  const int runs = std::atoi(argv[5]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* e = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, auth.c_str());
  std::string answer;
  curl_easy_setopt(e, CURLOPT_URL, argv[1]);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");

  auto call = [&] {
    answer.clear();
    long status = 0;
    if (curl_easy_perform(e) != CURLE_OK || curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200 || answer.empty()) {
      std::fprintf(stderr, "request failed (status %ld)\n", status);
      std::exit(1);
    }
  };
  for (int i = 0; i < 20; ++i) call();  // warm-up: connection open

  std::vector<double> rates;
  long calls = 0;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (int r = 0; r < runs; ++r) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    long count = 0;
    clock::time_point now;
    do {
      call();
      ++count;
      now = clock::now();
    } while (now < deadline);
    rates.push_back(count / std::chrono::duration<double>(now - start).count());
    calls += count;
  }
  getrusage(RUSAGE_SELF, &after);
  const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
  std::printf("{\"runs\": [");
  for (std::size_t i = 0; i < rates.size(); ++i) std::printf("%s%.3f", i ? ", " : "", rates[i]);
  std::printf("], \"switches_per_call\": %.3f, \"cpu_us_per_call\": %.3f}\n", double(switches) / calls,
              (cpu_us(after) - cpu_us(before)) / calls);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  curl_global_cleanup();
  return 0;
}
