#pragma once
// The embedded static files of the browser client.
//
// Every httpfile registers itself in `staticFilesRoot` when it is constructed
// (the generated registrations of src/web are static objects, so the tree is
// complete before main runs) and leaves it when destroyed. Registering a name
// that is already in the tree logs a warning and replaces the older entry.
//
// Contract for the handler that serves a file:
// - Look a file up with httpfile::find(key): the key is the file name relative
//   to the app's web path, without a leading "/"; it ends at its NUL or at the
//   first "?", so a query string does not prevent a match. Null when absent.
// - `content` and `length` are the bytes exactly as they are to be sent. When
//   `gzip` is set they are gzip data (send them with the compressed transfer
//   flag; the web server does not compress again).
// - `etag` is the MD5 of those bytes as 32 lowercase hexadecimal digits.
// - `type` is the response type taken from the name's extension.
// - Everything is read-only and lives until the end of the process for the
//   generated files; a handler may keep pointers into a file while it sends.
// - Define httpfile objects without const: registering links them into the
//   tree, which changes the tree links inside every registered object.

#include "util/btree.h"
#include "webserver/webserver_wire.h"  // wsr_type_t

// Registration flag: the content is gzip-compressed.
enum : unsigned { HTTPFILE_GZIP = 0x200 };

class httpfile : public btree {
public:
    // `name` and `content` are borrowed and must outlive the object; `etag`
    // (32 hexadecimal digits) is copied. `flags` is HTTPFILE_GZIP or 0.
    httpfile(char const* name, unsigned char const* content, unsigned length, unsigned flags, char const* etag);
    ~httpfile() override;
    httpfile(httpfile const&) = delete;
    httpfile& operator=(httpfile const&) = delete;

    static httpfile* find(char const* key);

    bool const gzip;
    char const* const name;
    char etag[33];
    unsigned char const* const content;
    unsigned const length;
    wsr_type_t const type;

private:
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;
};

// The root of the tree of all registered files (null when there is none).
// Ordered by byte-wise comparison of the names.
extern btree* staticFilesRoot;
