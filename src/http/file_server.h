// File: file_server.h
//
// Static files over a directory. The file server maps a request's decoded
// path onto the tree under its root and answers with the file (whole, one
// range or several, after the conditional checks), a directory listing, a
// relative redirect to the canonical form of the path, or an error.
//
// Guarantees: the path is cleaned as a rooted path before it touches the
// file system, so no request path, however escaped, names anything outside
// the root (symbolic links inside the tree are followed as ordinary files);
// paths holding NUL, ":" or "\" and reserved device names are refused; a
// file body goes from the file to the writer by sendFile, never read whole
// into memory; each request opens and closes its own descriptors and keeps
// nothing. Every answer for a file carries an exact Content-Length.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace http {

class MediaTypes;

struct FileServerOptions {
    // Draws the boundary of a multipart/byteranges answer; randomBoundary()
    // when empty. Tests set it to get byte-exact bodies.
    std::function<std::string()> boundary;
    // The media-type table; the process table mediaTypes() when null. Must
    // outlive the handler.
    const MediaTypes* mediaTypes = nullptr;
};

// Serves the tree under `root` (a path, relative to the working directory
// unless absolute). The root is looked up afresh on every request.
Handler fileServer(std::string root);
Handler fileServer(std::string root, FileServerOptions options);

// Removes `prefix` from the front of the request's decoded path and of its
// raw path (when there is one) and calls `next` with the request so
// shortened; both paths are restored before returning. Answers 404 itself
// when the decoded path does not start with `prefix`, or the raw path exists
// and does not (the prefix was sent percent-escaped).
Handler stripPrefix(std::string prefix, Handler next);

// Writes the HTML listing of the open directory `dirFd` (entries in byte
// order, directories with a trailing "/"), status 200. When the directory
// cannot be read, logs "http: error reading directory: ..." and answers 500
// "Error reading directory". `path` names the directory in that line.
// Does not close `dirFd`.
void serveDirectoryListing(ResponseWriter& w, int dirFd, std::string_view path);

// True when the path segment `segment` names a reserved device (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, COM or LPT with a superscript
// 1, 2 or 3), ignoring ASCII letter case. A name with an extension or
// trailing spaces ("con.txt") is an ordinary file here.
bool isDeviceName(std::string_view segment);

} // namespace http
