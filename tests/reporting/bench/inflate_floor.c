/* The render's floor: every data block of the statistics files in a folder inflated once with
 * libdeflate on one thread, its length and CRC-32 checked, as the reporting service's reader does.
 * Prints "cpu_seconds blocks inflated_bytes bad_blocks"; the files are read before the clock runs.
 *   inflate_floor FOLDER */
#include <dirent.h>
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Loads each file whose name contains ".tlog" whole into memory, in name order, then walks it from
   byte 56 and inflates each block whose first byte is 6. One decompressor and one growing output
   buffer serve all files. The exit code is 2 for wrong usage and 1 when a file can't be read or a
   block is bad. */
static uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static double cpu_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct file { uint8_t* data; size_t size; };

static int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

int main(int argc, char** argv) {
  if (argc != 2) { fprintf(stderr, "usage: inflate_floor FOLDER\n"); return 2; }
  DIR* d = opendir(argv[1]);
  if (!d) { perror(argv[1]); return 1; }
  char* names[4096];
  size_t n = 0;
  for (struct dirent* e; (e = readdir(d)) && n < 4096;)
    if (strstr(e->d_name, ".tlog")) names[n++] = strdup(e->d_name);
  closedir(d);
  qsort(names, n, sizeof names[0], by_name);
  /* calloc and malloc may return null for size 0, so an empty folder or file still asks for one
     element. */
  struct file* files = calloc(n ? n : 1, sizeof *files);
  for (size_t i = 0; i < n; ++i) {
    char path[8192];
    snprintf(path, sizeof path, "%s/%s", argv[1], names[i]);
    FILE* f = fopen(path, "rb");
    if (!f) { perror(path); return 1; }
    fseek(f, 0, SEEK_END);
    files[i].size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    files[i].data = malloc(files[i].size ? files[i].size : 1);
    if (fread(files[i].data, 1, files[i].size, f) != files[i].size) { perror(path); return 1; }
    fclose(f);
  }
  struct libdeflate_decompressor* z = libdeflate_alloc_decompressor();
  size_t out_size = 1 << 20;
  uint8_t* out = malloc(out_size);
  unsigned long long blocks = 0, inflated = 0, bad = 0;
  const double c0 = cpu_now();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = files[i].data;
    const size_t size = files[i].size;
    for (size_t at = 56; at + 16 <= size;) {
      /* Other records are stepped over 16 bytes at a time; a block moves on by its own length,
         units * 8. */
      if (p[at] != 6) { at += 16; continue; }
      const uint64_t units = get32(p + at + 4);
      const uint32_t length = get32(p + at + 8), crc = get32(p + at + 12) ^ 0xFFFFFFFFu;
      const unsigned pad = p[at + 1] & 7;
      /* Without a believable length the next record can't be found, so the rest of this file is
         dropped. The minimum of 4 also keeps the size below from wrapping: 4 * 8 - 24 - 7 leaves 1
         byte. */
      if (units < 4 || at + units * 8 > size) { ++bad; break; }
      if (length > out_size) {
        while (length > out_size) out_size *= 2;
        /* Doubling keeps reallocations rare: a length of 3,000,000 takes the buffer from 1 MiB to
           4 MiB. */
        out = realloc(out, out_size);
      }
      size_t used = 0, made = 0;
      const size_t in = units * 8 - 24 - pad;
      /* The CRC is stored inverted, hence the XOR above. Requiring used == in also catches a
         stream that ends before its padding. */
      if (libdeflate_deflate_decompress_ex(z, p + at + 24, in, out, length, &used, &made) != LIBDEFLATE_SUCCESS ||
          used != in || made != length || libdeflate_crc32(0, out, length) != crc)
        ++bad;
      ++blocks;
      inflated += made;
      at += units * 8;
    }
  }
  const double cpu = cpu_now() - c0;
  printf("%.6f %llu %llu %llu\n", cpu, blocks, inflated, bad);
  libdeflate_free_decompressor(z);
  return bad ? 1 : 0;
}
