/*
 * Names the pictures of a report while its page is built and packs page and pictures into a zip
 * archive or a MIME message. Cells add file or memory parts and put the returned name into the
 * page; the output kind decides whether that name is a path, a folder entry or a content id.
 * Painted charts are encoded on other threads into parts reserved in advance, so both package
 * writers collect the pending pictures before they take the part list. Taking the list empties it,
 * so a report can be packed with its pictures only once.
 */
#include "reporting/render/report_package.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/bitq.h"
#include "base/logger.h"
#include "base/strutil.h"
#include "base/zip.h"
#include "platform/canvas.h"
#include "platform/machine_facts.h"

namespace {

// Shared by all reports of the process for content ids and MIME boundaries. Only uniqueness
// matters, not ordering with other memory, so relaxed order is enough.
std::atomic<uint32_t> part_counter{0};
// Tells content ids of this run from those of an earlier one, as the counter starts again at 1.
const int64_t program_start_time = static_cast<int64_t>(std::time(nullptr));

uint32_t next_part_number() { return part_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

// Returns the extension without its dot. A dot before the last separator belongs to a folder, so
// "a.b/c" has none.
std::string extension_of(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// The part must already be in image_parts, because the list's size is its number: the first part
// is 1. For the third picture with folder "x/", the web page refers to "x/3.png" while the archive
// entry is "3.png".
void name_part(report_render& r, report_image_part& part, const std::string& extension) {
  std::string n = std::to_string(r.image_parts.size());
  std::string suffix = extension.empty() ? "" : "." + extension;
  switch (r.job.output_kind) {
    case report_output_web:
    case report_output_preview:
      // Web pages refer to files by their own path, and write_zip_package does not pack them, so
      // they get no package name.
      part.page_name = part.is_file ? part.source : r.folder + n + suffix;
      if (!part.is_file) part.package_name = n + suffix;
      break;
    case report_output_mime: {
      char cid[64];
      std::snprintf(cid, sizeof cid, "cid:part%u.%u", next_part_number(), static_cast<uint32_t>(program_start_time));
      part.page_name = cid;
      part.package_name = r.folder + n + suffix;
      break;
    }
    default:
      part.page_name = r.folder + n + suffix;
      break;
  }
}

// The limit is exclusive: a file of exactly that size is refused, as is anything but a regular
// file.
bool read_file_text(const std::string& path, std::string& out, uint64_t limit) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) >= limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string normalise_separators(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace

// Gives the absolute path of an existing file below the web root, or an empty string. The
// comparison runs on real paths, after ".." and symbolic links are resolved.
std::string resolve_in_web_root(const std::string& web_root, const std::string& relative) {
  if (web_root.empty() || relative.empty()) return {};
  char root[PATH_MAX], full[PATH_MAX];
  if (!realpath(normalise_separators(web_root).c_str(), root)) return {};
  std::string joined = std::string(root) + "/" + normalise_separators(relative);
  if (!realpath(joined.c_str(), full)) return {};
  std::string r(root), f(full);
  // The closing slash makes the prefix end at a folder name: root "/srv/web" must not match
  // "/srv/web2/a.png". A root of "/" already has it, and a second one would match nothing.
  if (r != "/") r += "/";
  if (f.compare(0, r.size(), r) != 0) return {};
  return f;
}

std::string add_file_part(report_render& r, const char* path) {
  if (!path || !*path) return {};
  std::string p = path;
  std::string ext = extension_of(p);
  // For GIF reports a PNG or JPG is replaced by the GIF of the same name, provided that one exists
  // under the web root.
  if (r.job.gif && !r.web_root.empty() && (strcasecmp(ext.c_str(), "png") == 0 || strcasecmp(ext.c_str(), "jpg") == 0)) {
    std::string g = p.substr(0, p.size() - ext.size()) + "gif";
    if (!resolve_in_web_root(r.web_root, g).empty()) p = g;
  }
  // A file used by many cells is stored once, and they all get the same page name.
  for (const auto& part : r.image_parts)
    if (part.is_file && strcasecmp(part.source.c_str(), p.c_str()) == 0) return part.page_name;
  // Packages that carry their files name only files they can carry, so no reference dangles.
  if (r.job.output_kind != report_output_web && r.job.output_kind != report_output_preview) {
    std::string path = resolve_in_web_root(r.web_root, p);
    struct stat st{};
    // These limits match the ones the package writers pass to read_file_text; they must change
    // together, or the page would name a picture that is then left out.
    uint64_t limit = r.job.output_kind == report_output_mime ? 8388608 : 0xFFFFFFFFull;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) >= limit)
      return {};
  }
  r.image_parts.push_back({});
  report_image_part& part = r.image_parts.back();
  part.is_file = true;
  part.source = p;
  name_part(r, part, extension_of(p));
  return part.page_name;
}

// Null bytes are refused, but a length of 0 is accepted: add_png_part reserves its part that way.
std::string add_memory_part(report_render& r, const void* bytes, size_t length, const char* extension) {
  if (!bytes) return {};
  r.image_parts.push_back({});
  report_image_part& part = r.image_parts.back();
  part.source.assign(static_cast<const char*>(bytes), length);
  name_part(r, part, extension ? extension : "");
  return part.page_name;
}

namespace {

// Puts the oldest pending picture's bytes into its part; false when it could not be encoded.
bool take_oldest_picture(report_render& r) {
  // The caller must make sure that a picture is pending.
  report_pending_picture p = std::move(r.pending_pictures.front());
  r.pending_pictures.erase(r.pending_pictures.begin());
  // Blocks until the encoding has finished; an empty result stands for a failure.
  const std::vector<uint8_t> bytes = p.bytes.get();
  // The part is found by index because image_parts may have moved its elements while the picture
  // was being encoded.
  r.image_parts[p.part].source.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return !bytes.empty();
}

}  // namespace

// Returns the page name at once while the bytes follow later. At most one picture per processor is
// pending: with 4 processors the fifth waits for the first. The minimum of 1 keeps
// take_oldest_picture from being called on an empty list.
std::string add_png_part(report_render& r, platform::canvas&& painted) {
  // The encoding (libpng and zlib) costs several times the painting: encoded beside the next
  // pictures' painting, a report's charts take about a core's share of the time.
  bool kept = true;
  while (kept && r.pending_pictures.size() >= std::max(1u, platform::cpu_count())) kept = take_oldest_picture(r);
  // The failure belongs to an earlier picture; the new one is not added either, and the flag makes
  // finish_pictures report false at the end.
  if (!kept) {
    service_logger()->warn("a chart picture of the report could not be encoded as PNG");
    r.pictures_failed = true;
    return {};
  }
  // Shared, so that the picture stays here when no thread starts.
  const auto picture = std::make_shared<platform::canvas>(std::move(painted));
  const auto encode = [picture] {
    std::vector<uint8_t> png;
    if (!picture->encode_png(png)) png.clear();
    return png;
  };
  report_pending_picture p;
  try {
    // The explicit policy demands a thread; the default one could put the work off until get is
    // called. When no thread can start, the picture is encoded here and handed over through the
    // same kind of future.
    p.bytes = std::async(std::launch::async, encode);
  } catch (const std::system_error&) {
    std::promise<std::vector<uint8_t>> now;
    now.set_value(encode());
    p.bytes = now.get_future();
  }
  // Taken before the part is appended, so it is the index of the new part; the number in its name
  // is one higher.
  p.part = r.image_parts.size();
  std::string name = add_memory_part(r, "", 0, "png");
  r.pending_pictures.push_back(std::move(p));
  return name;
}

// Waits for all pending pictures, even after one has failed, and keeps the result, so a repeated
// call gives the same answer without a second warning.
bool finish_pictures(report_render& r) {
  bool ok = !r.pictures_failed;
  while (!r.pending_pictures.empty()) ok = take_oldest_picture(r) && ok;
  if (!ok && !r.pictures_failed) service_logger()->warn("a chart picture of the report could not be encoded as PNG");
  r.pictures_failed = !ok;
  return ok;
}

// Copies the queues without consuming them, so the report's own content stays available
// afterwards. Style and script elements are written only when they have content.
void report_html_document(const report_render& r, MemQ& out) {
  out.append("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n<html><head>"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");

  r.head.for_each_piece([&](std::span<const char> p) { out.append(p.data(), p.size()); });
  if (!r.job.style.empty()) {
    out.append("<style type=\"text/css\">\r\n");
    r.job.style.for_each_piece([&](std::span<const char> p) { out.append(p.data(), p.size()); });
    out.append("</style>\r\n");
  }
  if (!r.job.script.empty()) {
    out.append("<script type=\"text/javascript\">\r\n");
    // The report's scripts extend one namespace object and test it with "if( !KX )", which throws
    // on a page that has not declared it yet (a report opened on its own).
    out.append("var KX = window.KX || {};\r\n");
    r.job.script.for_each_piece([&](std::span<const char> p) { out.append(p.data(), p.size()); });
    out.append("</script>\r\n");
  }
  out.append("</head><body>");
  r.job.body.for_each_piece([&](std::span<const char> p) { out.append(p.data(), p.size()); });
  out.append("</body></html>");
}

// Empties in while writing it as quoted-printable: "a=b" becomes "a=3Db". Lines hold about 74
// characters before their ending, which stays within the format's limit of 76.
void qp_encode(MemQ& out, MemQ& in) {
  static const char hex[] = "0123456789ABCDEF";
  while (!in.empty()) {
    uint32_t look = std::min<uint32_t>(74, in.count());
    char buf[74];
    in.peek(buf, look, 0);
    std::string line;
    uint32_t used = 0;
    bool hard = false;
    bool trailing_ws = false;
    while (used < look && line.size() < 74) {
      auto c = static_cast<unsigned char>(buf[used]);
      // A line end in the text remains a real line end; a CR or LF on its own is escaped like
      // other control characters.
      if (c == '\r' && used + 1 < look && buf[used + 1] == '\n') {
        used += 2;
        hard = true;
        break;
      }
      if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
        line += static_cast<char>(c);
        trailing_ws = c == ' ' || c == '\t';
        ++used;
        continue;
      }
      // An escape takes three characters and must not be split. This also keeps CR and LF
      // together: a CR in the last of 74 peeked bytes has at least 73 characters before it, so it
      // is left for the next line.
      if (line.size() > 71) break;
      line += '=';
      line += hex[c >> 4];
      line += hex[c & 15];
      trailing_ws = false;
      ++used;
    }
    if (trailing_ws) {
      // Blanks may not end an encoded line. Before a soft break they are handed back to the input
      // until the line has room for an escape; after a real line end this is impossible, since
      // used already covers the CR and LF.
      if (!hard)
        while (line.size() > 72 && !line.empty() && (line.back() == ' ' || line.back() == '\t')) {
          line.pop_back();
          --used;
        }
      // The blank that still ends the line is escaped: "a " before a line end becomes "a=20".
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        auto c = static_cast<unsigned char>(line.back());
        line.pop_back();
        line += '=';
        line += hex[c >> 4];
        line += hex[c & 15];
      }
    }
    in.discard(used);
    out.append(line);
    // The trailing equals sign marks a break that the reader removes again. The test for empty
    // input relies on the discard above.
    out.append(hard || in.empty() ? "\r\n" : "=\r\n");
  }
}

const char* report_content_type(const std::string& name) {
  static const struct {
    const char* ext;
    const char* type;
  } types[] = {{"htm", "text/html"}, {"html", "text/html"}, {"png", "image/png"}, {"gif", "image/gif"},
               {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"js", "application/x-javascript"},
               {"csv", "application/text"}, {"class", "application/java"}, {"pdf", "application/pdf"},
               {"xml", "text/xml"}, {"css", "text/css"}};
  std::string ext = extension_of(name);
  for (const auto& t : types)
    if (strcasecmp(ext.c_str(), t.ext) == 0) return t.type;
  return "application/octet-stream";
}

// The archive reaches out only at the very end, so a false result leaves out unchanged.
bool write_zip_package(report_render& r, MemQ& out, const std::string& page_name) {
  if (!finish_pictures(r)) return false;
  zip_archive zip;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  MemQ page;
  report_html_document(r, page);
  if (zip.add_queue(page, page_name.empty() ? "report.htm" : page_name.c_str(), now) != zip_ok) return false;
  bool web = r.job.output_kind == report_output_web || r.job.output_kind == report_output_preview;
  // The web kind alone gets the cell script as a file; the function around it keeps _cells out of
  // the page's global names.
  if (r.job.output_kind == report_output_web) {
    MemQ js;
    js.append("(function(){var _cells=[];");
    r.cell_script.for_each_piece([&](std::span<const char> p) { js.append(p.data(), p.size()); });
    js.append("KX.aux.dashboardrecv('reportdata',_cells);})();");
    if (zip.add_queue(js, "report.js", now) != zip_ok) return false;
  }
  std::vector<report_image_part> parts = std::move(r.image_parts);
  r.image_parts.clear();
  for (auto& part : parts) {
    MemQ data;
    std::string name;
    if (part.is_file) {
      if (web) continue;
      std::string path = resolve_in_web_root(r.web_root, part.source), text;
      // A file that has become unreadable since it was added is left out instead of failing the
      // whole package.
      if (path.empty() || !read_file_text(path, text, 0xFFFFFFFFull)) continue;
      data.append(text);
      name = part.page_name;
    } else {
      data.append(part.source);
      name = web ? part.package_name : part.page_name;
    }
    if (zip.add_queue(data, name.c_str(), now) != zip_ok) return false;
  }
  zip.take_memory_archive(out);
  return true;
}

namespace {

// Breaks the text after 76 characters, that is 57 bytes: 100 bytes give 136 characters in lines of
// 76 and 60. The last line gets no break; the caller adds it.
void append_base64_lines(MemQ& out, const std::string& bytes) {
  BitQ in;
  in.append(bytes);
  MemQ encoded;
  base64_encode_to(encoded, in);
  std::string text = encoded.to_string();
  for (size_t i = 0; i < text.size(); i += 76) {
    out.append(std::string_view(text).substr(i, 76));
    if (i + 76 < text.size()) out.append("\r\n");
  }
}

}  // namespace

void write_mime_package(report_render& r, MemQ& out) {
  // Must come before the part list is moved away, because pending pictures are written into it by
  // index.
  finish_pictures(r);
  MemQ page;
  report_html_document(r, page);
  char boundary[64];
  // The sequence "=-" cannot occur in quoted-printable text, nor "[" in base64, so the boundary
  // never matches encoded content. These characters are also why it is quoted in the header.
  std::snprintf(boundary, sizeof boundary, "[=-msgb_%u.%ld]", static_cast<uint32_t>(std::time(nullptr)), static_cast<long>(next_part_number()));
  out.append("MIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\tboundary=\"");
  out.append_str(boundary);
  out.append("\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n");
  out.append("--");
  out.append_str(boundary);
  out.append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
             "Content-Disposition: inline\r\n\r\n");
  qp_encode(out, page);
  out.append("\r\n\r\n");
  std::vector<report_image_part> parts = std::move(r.image_parts);
  r.image_parts.clear();
  for (auto& part : parts) {
    std::string file_name = part.package_name.empty() ? part.page_name : part.package_name;
    std::string cid;
    if (!part.package_name.empty()) {
      // The page refers to "cid:part5.99" while the Content-ID header carries "part5.99" in angle
      // brackets, so the prefix is removed.
      cid = part.page_name;
      if (cid.size() >= 4 && strncasecmp(cid.c_str(), "cid:", 4) == 0) cid.erase(0, 4);
    }
    std::string bytes;
    if (part.is_file) {
      std::string path = resolve_in_web_root(r.web_root, part.source);
      if (path.empty() || !read_file_text(path, bytes, 8388608)) continue;
    } else {
      bytes = std::move(part.source);
    }
    out.append("--");
    out.append_str(boundary);
    out.append("\r\nContent-Type: ");
    out.append_str(report_content_type(file_name));
    out.append("\r\n");
    if (!cid.empty()) {
      out.append("Content-ID: <");
      out.append(cid);
      out.append(">\r\n");
    }
    out.append("Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=\"");
    out.append(file_name);
    out.append("\"\r\n\r\n");
    append_base64_lines(out, bytes);
    // The next boundary has to start on a line of its own.
    out.append("\r\n");
  }
  // The two dashes after the boundary close the message; they are written even when there are no
  // pictures.
  out.append("--");
  out.append_str(boundary);
  out.append("--\r\n");
}
