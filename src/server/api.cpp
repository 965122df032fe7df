#include "server/api.h"

namespace server {

// placeholders until the API lands
void writeJSONError(http::ResponseWriter& w, int status, std::string_view msg) {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(status);
    w.write("{\"error\":\"" + std::string(msg) + "\"}\n");
}
void apiInfoHandler(http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.write("{\"artists\":\"/api/artists\",\"base\":\"/api\"}\n");
}
void artistsCollectionHandler(http::ResponseWriter& w, http::Request&) { writeJSONError(w, 405, "method not allowed"); }
void artistsItemHandler(http::ResponseWriter& w, http::Request&) { writeJSONError(w, 405, "method not allowed"); }

}  // namespace server
