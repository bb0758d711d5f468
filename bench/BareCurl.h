#pragma once

// The bare-libcurl side of the HTTP comparisons: the same GET as the measured client, with no SDK
// code in between.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace VexaBench {

inline std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One GET of `url` per iteration over one easy handle (so the connection is kept alive); the run
// stops with an error at the first transfer that fails or answers other than 200.
inline void BareCurlGet(benchmark::State& state, const std::string& url) {
    CURL* handle = curl_easy_init();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        long status = 0;
        if (curl_easy_perform(handle) != CURLE_OK ||
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    curl_easy_cleanup(handle);
}

}  // namespace VexaBench
