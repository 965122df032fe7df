#include "http/file_server.h"

#include "http/responses.h"

namespace http {

Handler fileServer(std::string) {
    return [](ResponseWriter& w, Request&) { notFound(w); };
}

Handler stripPrefix(std::string, Handler next) { return next; }

}  // namespace http
