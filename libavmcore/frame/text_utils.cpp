/*
 * Finds a needle in a string ignoring ASCII case, and copies one file to another byte by byte. The
 * copy writes through a WholeFile, whose Finish gets the read and write error states, so a copy
 * that fails in any step returns 0.
 */
#include "frame/text_utils.h"
#include "frame/log.h"
#include "frame/whole_file.h"
#include "frame/read_open.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

const char* StrCaseStr(const char* haystack, const char* needle) {
  // A null or empty needle or haystack gives null, never a match at the start.
  if (haystack == nullptr || needle == nullptr || needle[0] == '\0' || haystack[0] == '\0') return nullptr;
  size_t n = strlen(needle);
  for (const char* p = haystack; *p != '\0'; ++p) {
    size_t i = 0;
    while (i < n && p[i] != '\0' &&
           tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(needle[i])))
      ++i;
    if (i == n) return p;
    // A haystack ending mid-match cannot hold the needle at any later start, so the search stops.
    if (p[i] == '\0') return nullptr;  // the rest of the haystack is shorter than the needle
  }
  return nullptr;
}

int copyFile(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) {
    AvmLog("copyFile src or dest file null ! ");
    return 0;
  }
  FILE* in = ReadOpen_FileLogged(src, "rb");
  // The WholeFile is made only once the source opened.
  std::unique_ptr<WholeFile> copy(in != nullptr ? new WholeFile(dst) : nullptr);
  FILE* out = copy != nullptr ? copy->file() : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    AvmLog("copyFile fopen failed ! ");
    return 0;
  }
  int ch;
  while ((ch = fgetc(in)) != EOF) fputc(ch, out);
  const bool readFailed = ferror(in) != 0;
  fclose(in);
  // A full disk shows only in the write error state or at close.
  const bool writeFailed = ferror(out) != 0;
  // Finish(false) also reports failure, so 1 means reading, writing and finishing all succeeded.
  if (!copy->Finish(!writeFailed && !readFailed)) {
    AvmLog("copyFile write failed ! ");
    return 0;
  }
  return 1;
}
