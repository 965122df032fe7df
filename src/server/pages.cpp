#include "server/pages.h"

namespace server {

// placeholder until the template engine lands
void homeHandler(http::ResponseWriter& w, http::Request&) { w.write("<!doctype html>\n<title>bandstand</title>\n"); }

}  // namespace server
