// File: bench_support.h
//
// Pieces the benchmark programs share: a response writer and a template
// sink that only count the bytes they are given, and a whole-file read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/response_writer.h"
#include "tmpl/render.h"

namespace bench {

// A response writer that keeps nothing but the number of body bytes.
class CountingWriter : public http::ResponseWriter {
  public:
    http::Headers& header() override { return headers_; }
    void writeHeader(int, http::CallSite) override {}
    bool write(std::string_view data) override {
        bytes += data.size();
        return true;
    }
    bool sendFile(int, int64_t, int64_t) override { return true; }
    size_t bytes = 0;

  private:
    http::Headers headers_;
};

// A template sink that keeps nothing but the number of bytes.
class CountingSink : public tmpl::Sink {
  public:
    bool write(std::string_view data) override {
        bytes += data.size();
        return true;
    }
    size_t bytes = 0;
};

// The whole file at `path` ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace bench
