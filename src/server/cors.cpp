#include "server/cors.h"

namespace server {

http::Handler corsMiddleware(http::Handler next) { return next; }

}  // namespace server
