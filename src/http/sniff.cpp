#include "http/sniff.h"

namespace http {

// placeholder until the signature tables land
std::string_view sniffContentType(std::string_view data) {
    return data.find("<!doctype html") == 0 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
}

}  // namespace http
