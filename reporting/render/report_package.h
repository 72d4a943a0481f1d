// Packing a finished page: the parts it refers to (files below the web root, bytes made while
// rendering) and their names, the HTML document, and the two answers of a render: a zip archive
// or a MIME multipart/related message with a quoted-printable page.
//
// A file part is read only when its path, links followed, resolves inside the web root; other
// paths are left out like missing files, so a template cannot pack files from elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "base/memq.h"
#include "reporting/render/report_render.h"

namespace platform {
class canvas;
}

// Output kinds of a render.
inline constexpr int report_output_zip = 0;
inline constexpr int report_output_mime = 1;
inline constexpr int report_output_file = 2;
inline constexpr int report_output_preview = 4;

// The name under which the page refers to the file / the bytes ("" for no path / no bytes).
std::string add_file_part(report_render& r, const char* path);
std::string add_memory_part(report_render& r, const void* bytes, size_t length, const char* extension);
// The name of a PNG part of the painted picture, encoded on a thread of its own while the job goes
// on (as many at once as the process has cores; at once on the job's thread when no thread starts).
std::string add_png_part(report_render& r, platform::canvas&& painted);
// Waits for the pictures still being encoded and puts their bytes into their parts; false when one
// could not be encoded (its part stays empty).
bool finish_pictures(report_render& r);

// The full path of `relative` below the web root, or "" when it is missing or resolves outside.
std::string resolve_in_web_root(const std::string& web_root, const std::string& relative);

// The page as one HTML document.
void report_html_document(const report_render& r, MemQ& out);
// Quoted-printable lines of at most 76 characters; consumes `in`.
void qp_encode(MemQ& out, MemQ& in);
// The MIME content type of a file name, by its extension.
const char* report_content_type(const std::string& name);

// The answers; both finish the pictures first and consume the job's image parts.
bool write_zip_package(report_render& r, MemQ& out, const std::string& page_name);
void write_mime_package(report_render& r, MemQ& out);
